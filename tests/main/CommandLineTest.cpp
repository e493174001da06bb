#include "main/CommandLine.h"

#include "BuildSettings.h"
#include "app/LanguageEntry.h"
#include "app/NumberLink.h"
#include "app/VoipLangText.h"

#include <gtest/gtest.h>

// What reaches the number box from a link or a typed number: a plain number, or nothing.
TEST(NumberLink, OnlyAPlainNumberGetsThrough)
{
    const struct
    {
        QString link;
        QString number;
    } cases[] = {
        // The links desktops hand over.
        {u"tel:+420 5000"_qs, u"+4205000"_qs},
        {u"tel:+420-910-000-002"_qs, u"+420910000002"_qs},
        {u"TEL:(420) 910.000.002"_qs, u"420910000002"_qs},
        {u"tel:+4205000;phone-context=example.com"_qs, u"+4205000"_qs},
        {u"tel:*123%23"_qs, u"*123#"_qs},
        {u"tel:%2B420%205000"_qs, u"+4205000"_qs},
        {u"sip:420910000002@sip.kavren.example"_qs, u"420910000002"_qs},
        {u"sips:+4205000@host;user=phone"_qs, u"+4205000"_qs},
        {u"sip:+4205000;user=phone@host"_qs, u"+4205000"_qs},
        {u"  420 910 000 002 "_qs, u"420910000002"_qs},
        {u"*22#"_qs, u"*22#"_qs},
        // Anything that is not a plain number yields nothing, never another number.
        {u"tel:1-800-FLOWERS"_qs, {}},
        {u"sip:alice@example.com"_qs, {}},
        {u"tel:4205000$(reboot)"_qs, {}},
        {u"tel:`id`"_qs, {}},
        {u"4205000 && rm -rf ~"_qs, {}},
        {u"tel:420%0A5000"_qs, {}},
        {u"tel:420%005000"_qs, {}},
        {u"tel:%E2%80%AE5000"_qs, {}},
        {u"tel:+420+5000"_qs, {}},
        {u"tel:+"_qs, {}},
        {u"tel:"_qs, {}},
        {u"http://example.com/4205000"_qs, {}},
        {u"javascript:4205000"_qs, {}},
        {QStringLiteral("tel:") + QString(10000, u'5'), {}},
        {QString(10000, u'5'), {}},
        {QStringLiteral("tel:") + QString(NumberLink::maxLength, u'5'), QString(NumberLink::maxLength, u'5')},
        {QStringLiteral("tel:") + QString(NumberLink::maxLength + 1, u'5'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.left(80).toStdString());
        EXPECT_EQ(NumberLink::numberOf(c.link), c.number);
    }
    // The parameters are dropped before anything else is looked at.
    EXPECT_EQ(NumberLink::numberOf(u"tel:4205000;rm -rf ~"), u"4205000"_qs);
}

TEST(CommandLine, HelpVersionAndOneLink)
{
    VoipLangText texts;
    texts.init(makeLanguageList().first());
    const auto parse = [&texts](QStringList arguments) {
        arguments.prepend(u"/usr/bin/kavren"_qs);
        return CommandLine::parse(arguments, texts);
    };

    const CommandLine plain = parse({});
    EXPECT_EQ(plain.action, CommandLine::Action::Run);
    EXPECT_TRUE(plain.number.isEmpty());

    const CommandLine version = parse({u"--version"_qs});
    EXPECT_EQ(version.action, CommandLine::Action::Version);
    EXPECT_EQ(version.output, u"kavren "_qs + QString::fromLatin1(BuildSettings::programVersion) + u'\n');

    const CommandLine help = parse({u"--help"_qs});
    EXPECT_EQ(help.action, CommandLine::Action::Help);
    // The description of the argument, in the start-up language (the help wraps long lines).
    EXPECT_TRUE(help.output.contains(texts.getText("IDS_CMDLINE_NUMBER").section(u' ', 0, 2)));
    EXPECT_TRUE(help.output.contains(u"kavren"));
    EXPECT_FALSE(help.output.contains(u"<executable_name>"));

    const CommandLine link = parse({u"tel:+420 5000"_qs});
    EXPECT_EQ(link.action, CommandLine::Action::Run);
    EXPECT_EQ(link.number, u"+4205000"_qs);
    // A bad link starts the program all the same, with an empty number box.
    const CommandLine bad = parse({u"tel:$(reboot)"_qs});
    EXPECT_EQ(bad.action, CommandLine::Action::Run);
    EXPECT_TRUE(bad.number.isEmpty());

    for (const QStringList& wrong : {QStringList{u"--no-such-option"_qs}, QStringList{u"1"_qs, u"2"_qs}}) {
        const CommandLine error = parse(wrong);
        EXPECT_EQ(error.action, CommandLine::Action::Error);
        EXPECT_FALSE(error.output.isEmpty());
    }
}
