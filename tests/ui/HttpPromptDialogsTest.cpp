/*
 * Checks the certificate and credentials prompts by showing them without a modal loop, sending
 * keys and clicks, and reading result() afterwards. Child widgets are found by object name, so
 * renaming one in a dialog breaks these tests.
 */
#include "UiTestSupport.h"
#include "ui/windows/CertificatePromptDlg.h"
#include "ui/windows/CredentialsPromptDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The values fill Facts by position, so their order must follow its fields. Just the problem
// varies between callers.
CertificatePromptDlg::Facts sampleFacts(CertificatePromptDlg::Problem problem)
{
    return {problem, QStringLiteral("service.kavren.example"), QStringLiteral("CN=Kavren Test CA"),
            QStringLiteral("CN=service.kavren.example"),
            QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:"
                           "01:23:45:67:89")};
}

} // namespace

TEST(CertificatePromptDlg, ShowsTheCertificateAndRefusesByDefault)
{
    struct Case
    {
        const char* how;
        std::function<void(QDialog&)> act;
        int result;
    };
    // Enter and Esc go to the dialog itself, not to a button, so Enter takes effect through the
    // default button, which must be the refusing one. Accepting needs a click on the yes button.
    const Case cases[] = {
        {"Enter", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, QDialog::Rejected},
        {"Esc", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected},
        {"close box", [](QDialog& d) { d.close(); }, QDialog::Rejected},
        {"yes", [](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("yesButton"), Qt::LeftButton); },
         QDialog::Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const auto facts = sampleFacts(CertificatePromptDlg::Problem::UnknownIssuer);
        // Each case ends its dialog, so the next one needs a new one.
        CertificatePromptDlg dialog(nullptr, facts);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        saveScreenshot(dialog, QStringLiteral("certificate-prompt"));
        EXPECT_EQ(dialog.findChild<QLabel*>("issuerText")->text(), facts.issuer);
        EXPECT_EQ(dialog.findChild<QLabel*>("subjectText")->text(), facts.subject);
        EXPECT_EQ(dialog.findChild<QLabel*>("fingerprintText")->text(), facts.fingerprint);
        EXPECT_TRUE(dialog.findChild<QLabel*>("problemText")->text().contains(facts.host));
        EXPECT_TRUE(dialog.findChild<QPushButton*>("noButton")->isDefault());
        c.act(dialog);
        EXPECT_EQ(dialog.result(), c.result);
    }
    // With the same host in both, the two texts can differ only by the problem they describe.
    EXPECT_NE(CertificatePromptDlg::problemText(CertificatePromptDlg::Problem::NameMismatch, "h"),
              CertificatePromptDlg::problemText(CertificatePromptDlg::Problem::UnknownIssuer, "h"));
}

TEST(CredentialsPromptDlg, TakesUserAndHiddenPassword)
{
    CredentialsPromptDlg dialog(nullptr, QStringLiteral("127.0.0.1"), QStringLiteral("Kavren service"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    saveScreenshot(dialog, QStringLiteral("credentials-prompt"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>("passwordEdit")->echoMode(), QLineEdit::Password);
    // Typing goes to whichever widget has the focus, so this also checks the keyboard path: the
    // user field first, Tab to the password, Return to accept.
    QTest::keyClicks(dialog.focusWidget(), QStringLiteral("zakaznik"));
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(dialog.focusWidget(), QStringLiteral("tajne%heslo"));
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.user(), QStringLiteral("zakaznik"));
    EXPECT_EQ(dialog.password(), QStringLiteral("tajne%heslo"));
}
