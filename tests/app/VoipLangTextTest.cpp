/*
 * Tests the language tables in three layers. The parser is fed small byte strings that fix its
 * rules for lines, keys, escapes and encodings. VoipLangText is then loaded with real languages to
 * check lookup, replacement and the exception for a missing table. Finally the shipped tables are
 * read as raw bytes and compared with the Czech one, which serves as the reference for keys and
 * conversions.
 */
#include "app/VoipLangText.h"

#include "app/Exception.h"
#include "support/LogFixture.h"

#include <BuildSettings.h>
#include <QFile>
#include <QRegularExpression>

namespace {

// Returns no bytes when the table cannot be opened, so callers check for emptiness before trusting
// a loop over the contents.
QByteArray tableBytes(int resourceId)
{
    QFile file(VoipLangText::tablePath(resourceId));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const LanguageEntry& language(const QString& code)
{
    // Static because the function returns a reference into the list, which must outlive the call.
    static const QList<LanguageEntry> list = makeLanguageList();
    for (const auto& entry : list)
        if (entry.code == code)
            return entry;
    throw std::logic_error("no such language");
}

// The printf conversions of a text, in order ("%%" is no conversion).
QStringList conversions(const QString& text)
{
    // "%" is among the final characters so that "%%" is consumed whole and then skipped. Otherwise
    // the second sign of "100%% done" would start a match of its own, "% d", with the space taken
    // as a flag.
    static const QRegularExpression conversion(
        QStringLiteral(R"(%[-+ #0]*\d*(?:\.\d+)?(?:I64|ll|l|h)?[a-zA-Z%])"));
    QStringList found;
    for (auto it = conversion.globalMatch(text); it.hasNext();) {
        const QString c = it.next().captured();
        if (c != u"%%")
            found << c;
    }
    return found;
}

} // namespace

TEST(VoipLangTextParse, KeysAndValuesAreSplitAtTheFirstEqualsAndNeverTrimmed)
{
    // The flag tells whether values are UTF-8. In the ESC line the file holds a backslash and a
    // letter: "\n" becomes a line feed, while "\t" and the lone backslash at the end stay as
    // written. Of two equal keys the later one wins.
    const auto texts = VoipLangText::parseTable("# comment=ignored\r\n"
                                                "\r\n"
                                                "A=x=y\r\n"
                                                "EMPTY=\r\n"
                                                "no equals sign\r\n"
                                                " K = v \r\n"
                                                "ESC=line1\\nline2\\t\\\r\n"
                                                "DUP=first\r\n"
                                                "DUP=last\r\n"
                                                "LAST=no line end",
                                                true);
    const VoipLangText::Texts expected{
        {u"A"_qs, u"x=y"_qs},    {u"EMPTY"_qs, QString()},
        {u" K "_qs, u" v "_qs},  {u"ESC"_qs, u"line1\nline2\\t\\"_qs},
        {u"DUP"_qs, u"last"_qs}, {u"LAST"_qs, u"no line end"_qs},
    };
    EXPECT_EQ(texts, expected);
}

TEST(VoipLangTextParse, ShortLinesAndByteOrderMarksAreNotSpecial)
{
    // "=\n" has only two bytes and is skipped; a mark glued to a key stays part of that key.
    const auto texts = VoipLangText::parseTable("=\n\xEF\xBB\xBFK=v\r\nk=v", true);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_FALSE(texts.contains(QString()));
    EXPECT_FALSE(texts.contains(u"K"_qs));
    EXPECT_TRUE(texts.contains(u"\u010F\u00BB\u017CK"_qs)); // the mark's bytes read as Windows-1250
    // A last line of three bytes without its line end still counts.
    EXPECT_EQ(texts.at(u"k"_qs), u"v");
}

TEST(VoipLangTextParse, ALongLineIsCutAndItsRemainderReadAsTheNextLine)
{
    // "A=" and the filler together make exactly lineBufferBytes, so the cut falls right before
    // "B=tail". With one byte less, "B" would end up in the first piece and the next would begin
    // with "=".
    const QByteArray filler(VoipLangText::lineBufferBytes - 2, 'x');
    const auto texts = VoipLangText::parseTable("A=" + filler + "B=tail\r\n", true);
    ASSERT_EQ(texts.size(), 2u);
    // Values are converted through a buffer of 1024 wide characters.
    EXPECT_EQ(texts.at(u"A"_qs), QString(1023, u'x'));
    EXPECT_EQ(texts.at(u"B"_qs), u"tail");
}

TEST(VoipLangTextParse, ValuesAreUtf8OrAnsiAndKeysAlwaysAnsi)
{
    // Byte 8A is "Š" in Windows-1250 on both sides of the equals sign; in the second table the
    // value's C5 A0 is the same letter in UTF-8.
    EXPECT_EQ(VoipLangText::parseTable("\x8A=\x8A\xE9\r\n", false).at(u"Š"_qs), u"Šé");
    EXPECT_EQ(VoipLangText::parseTable("K=\xC5\xA0\xC3\xA9\r\n", true).at(u"K"_qs), u"Šé");
}

// Built on the log fixture because a failed init raises an Exception, which writes to the log.
// GoogleTest creates a new object for each test, so no texts carry over.
class VoipLangTextTest : public LogFixture
{
protected:
    VoipLangText lang;
};

TEST_F(VoipLangTextTest, LooksUpTextsOfTheLoadedLanguage)
{
    lang.init(language(u"en"_qs));
    EXPECT_EQ(lang.getText("IDS_CREDIT"), u"Kredit: %g CZK");
    // Keys are case-sensitive, and an unknown key gives an empty text instead of an exception.
    EXPECT_TRUE(lang.getText("ids_credit").isEmpty());
    EXPECT_TRUE(lang.getText("IDS_NO_SUCH_KEY").isEmpty());

    lang.init(language(u"default"_qs));
    EXPECT_EQ(lang.getText("IDS_CREDIT"), u"Kredit: %g Kč");
    EXPECT_EQ(lang.getText("IDS_HANGUP_CALL"), u" Spojení ukončeno");
    EXPECT_EQ(lang.getText("IDS_ERROR_SIP_INIT"), u"Chyba inicializace SIP\nChyba: %s");
    const QString defaultLogin = lang.getText("IDS_LOGIN");
    lang.init(language(u"cz"_qs));
    EXPECT_EQ(lang.getText("IDS_LOGIN"), defaultLogin);
    EXPECT_EQ(defaultLogin, u"Přihlásit");
}

TEST_F(VoipLangTextTest, ANewLanguageReplacesEveryText)
{
    lang.init(language(u"cz"_qs));
    EXPECT_FALSE(lang.getText("IDS_MISSED_CALL").isEmpty());
    lang.init(language(u"ru"_qs));
    // The Russian table lacks this key. If loading merged into the old texts, the Czech one would
    // still be found here.
    EXPECT_TRUE(lang.getText("IDS_MISSED_CALL").isEmpty());
    EXPECT_EQ(lang.getText("IDS_YES"), u"Да");
    lang.init(language(u"ve"_qs));
    EXPECT_EQ(lang.getText("IDS_YES"), u"Có");
}

TEST_F(VoipLangTextTest, AMissingTableRaisesAndKeepsTheOldTexts)
{
    lang.init(language(u"en"_qs));
    // No table exists for resource 999, so init has to fail.
    const LanguageEntry missing{u"xx"_qs, u"Nowhere"_qs, 999, 1};
    try {
        lang.init(missing);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        const QRegularExpression text(
            QStringLiteral(R"(^\[VoipLangText::init\] LockResource error = \d+, lang = xx, resID = 999$)"));
        EXPECT_TRUE(text.match(e.message()).hasMatch()) << e.message().toStdString();
    }
    // The English text must survive, so the old texts may not be dropped before the new table is
    // found.
    EXPECT_EQ(lang.getText("IDS_CREDIT"), u"Kredit: %g CZK");
    EXPECT_TRUE(logLines().constLast().endsWith("resID = 999"));
}

TEST(VoipLangTextTables, AddressesComeFromTheBuildSettings)
{
    const QString registration = QString::fromUtf8(BuildSettings::registrationUrl);
    const QString manual = QString::fromUtf8(BuildSettings::manualBaseUrl);
    const auto czech = VoipLangText::parseTable(tableBytes(160), true);
    const auto english = VoipLangText::parseTable(tableBytes(164), false);
    EXPECT_EQ(czech.at(u"IDS_REGISTRATION"_qs), registration);
    EXPECT_EQ(english.at(u"IDS_REGISTRATION"_qs), registration);
    EXPECT_EQ(czech.at(u"IDS_MANUAL"_qs), manual + u"/kavrentelefon"_qs);
    EXPECT_EQ(english.at(u"IDS_MANUAL"_qs), manual + u"/"_qs);
    EXPECT_EQ(czech.at(u"IDS_VOL_TITLE_LNK"_qs), manual + u"/kavrentelefon#kontrola_zvuku"_qs);
    // The volume link is the same in both languages, although the manual links above differ.
    EXPECT_EQ(english.at(u"IDS_VOL_TITLE_LNK"_qs), manual + u"/kavrentelefon#kontrola_zvuku"_qs);
}

TEST(VoipLangTextTables, BytesAreEncodedAsEachLanguageNeeds)
{
    const QByteArray czech = tableBytes(160);
    const QByteArray english = tableBytes(164);
    const QByteArray russian = tableBytes(169);
    const QByteArray vietnamese = tableBytes(172);
    // The byte order mark has a line to itself. Directly before the first entry it would become
    // part of that key, as the parser test above shows.
    EXPECT_TRUE(czech.startsWith("\xEF\xBB\xBF\r\n"));
    EXPECT_TRUE(vietnamese.startsWith("\xEF\xBB\xBF\r\n"));
    EXPECT_FALSE(russian.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(QString::fromUtf8(russian).contains(u"Язык"));
    // English: Windows-1250, ASCII but for the "í" and "ž" of one text.
    EXPECT_TRUE(english.contains("form n\xED\x9E"
                                 "e.Spolu"));
    qsizetype nonAscii = 0;
    // The cast is needed because char may be signed; byte ED would then be negative and never
    // exceed 0x7F.
    for (const char c : english)
        nonAscii += static_cast<unsigned char>(c) > 0x7F ? 1 : 0;
    EXPECT_EQ(nonAscii, 2);
    for (const QByteArray& table : {czech, english, russian, vietnamese, tableBytes(168), tableBytes(170)}) {
        EXPECT_FALSE(table.isEmpty());
        // Equal counts mean that no line feed stands without a carriage return before it.
        EXPECT_EQ(table.count('\n'), table.count("\r\n"));
    }
}

// Every table carries, for every key it has, the conversions of the Czech text in the same order;
// English carries every Czech key, Russian and Vietnamese all but three.
TEST(VoipLangTextTables, EveryTableMatchesTheCzechConversions)
{
    const auto czech = VoipLangText::parseTable(tableBytes(160), true);
    ASSERT_EQ(czech.size(), 118u);
    const QStringList notTranslated{u"IDS_ERROR_HTTP"_qs, u"IDS_ERROR_TIMEOUT"_qs, u"IDS_MISSED_CALL"_qs};
    struct Table
    {
        int id;
        bool utf8;
        bool complete;
    };
    for (const Table table : {Table{164, false, true}, Table{169, true, true}, Table{172, true, true},
                              Table{168, false, false}, Table{170, false, false}}) {
        SCOPED_TRACE(table.id);
        const auto texts = VoipLangText::parseTable(tableBytes(table.id), table.utf8);
        ASSERT_FALSE(texts.empty());
        // First direction: a table may hold no key that Czech lacks. The order of conversions
        // matters because formatText takes arguments by position, so a text that swapped %s and %d
        // would show markers.
        for (const auto& [key, text] : texts) {
            ASSERT_TRUE(czech.contains(key)) << key.toStdString();
            EXPECT_EQ(conversions(text), conversions(czech.at(key))) << key.toStdString();
        }
        // Tables 168 and 170 hold only part of the keys, so the reverse check does not apply to
        // them.
        if (!table.complete)
            continue;
        for (const auto& [key, text] : czech) {
            // This works both ways for 169 and 172: a missing key fails, and so does a translation
            // added for one of the three listed keys until the list is shortened.
            const bool expected = table.id == 164 || !notTranslated.contains(key);
            EXPECT_EQ(texts.contains(key), expected) << key.toStdString();
        }
    }
}
