/*
 * Takes one shared application object through its start-up three times: a start abandoned at the
 * login dialog, a language that cannot be loaded, and a lock already held by another copy. The
 * answerer installed before each test sorts what the modals show into three lists, and the tests
 * judge InitInstance by those lists, its false result and the absence of a log.
 */
#include "main/CRudeZudizApp.h"

#include "ui/windows/ModalDialog.h"
#include "ui/windows/VoipErrorDlg.h"

#include <QDir>
#include <QMessageBox>
#include <QRegularExpression>
#include <gtest/gtest.h>

// Runs InitInstance with every modal answered at once; remembers what they showed.
class CRudeZudizAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = CRudeZudizApp::instance();
        ASSERT_NE(app, nullptr);
        // The app object outlives each test, so the language 999 set by one of them must be
        // replaced here.
        app->startLanguage = makeLanguageList().first();
        setModalAnswerer([this](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                messages << box->text();
            else if (auto* error = qobject_cast<VoipErrorDlg*>(&dialog))
                errors << error->text();
            else
                others << dialog.objectName();
            // The login is abandoned: no main window.
            if (dialog.objectName() == QStringLiteral("loginDialog"))
                return static_cast<int>(QDialog::Rejected);
            return static_cast<int>(QDialog::Accepted);
        });
    }
    // The answerer captures this fixture, which is destroyed after its test.
    void TearDown() override { setModalAnswerer({}); }

    static bool logExists()
    {
        return QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/kavren/pjsip.log"));
    }

    CRudeZudizApp* app = nullptr;
    QStringList messages;
    QStringList errors;
    QStringList others; // every other modal, by name
};

TEST_F(CRudeZudizAppTest, TheFirstCopyLoadsTheFirstLanguageAndRemovesItsLogAtTheEnd)
{
    EXPECT_FALSE(app->InitInstance());
    EXPECT_EQ(app->langText.getText("IDS_LOGIN"), u"Přihlásit");
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(others, QStringList{QStringLiteral("loginDialog")});
    EXPECT_FALSE(logExists());
    // A lock still held here would make running.tryLock() fail in the second-copy test.
    EXPECT_FALSE(app->singleInstance.isLocked());
}

TEST_F(CRudeZudizAppTest, AnExceptionAtStartUpIsShownUnchanged)
{
    // The %d would be mangled if the finished message were used as a format string again.
    app->startLanguage = LanguageEntry{QStringLiteral("50%d"), QStringLiteral("Missing"), 999, 1};
    EXPECT_FALSE(app->InitInstance());
    ASSERT_EQ(errors.size(), 1);
    const QRegularExpression text(
        QStringLiteral(R"(^\[VoipLangText::init\] LockResource error = \d+, lang = 50%d, resID = 999$)"));
    EXPECT_TRUE(text.match(errors[0]).hasMatch()) << errors[0].toStdString();
    EXPECT_FALSE(logExists());
}

TEST_F(CRudeZudizAppTest, ASecondCopyWithNoWindowToRaiseSaysThatTheApplicationRuns)
{
    // Takes the lock but never calls listen(), so the raise request finds nobody and the message
    // box appears instead.
    SingleInstance running;
    ASSERT_TRUE(running.tryLock());
    EXPECT_FALSE(app->InitInstance());
    EXPECT_EQ(messages, QStringList{QStringLiteral("Application already running")});
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_FALSE(logExists());
}
