/*
 * Checks what the message dialogs show, which buttons they offer and what answer they give. The
 * VoipErrorDlg tests show a dialog themselves and drive it with simulated clicks and keys.
 * showError, ask and showMessage wait for a modal answer, so their tests first queue handlers on a
 * ModalAnswers object, which act in place of the user, and afterwards read from seen(n) what the
 * nth dialog showed.
 */
#include "UiTestSupport.h"
#include "support/ModalAnswers.h"
#include "ui/windows/QueryMessageBox.h"
#include "ui/windows/ShowError.h"
#include "ui/windows/ShowMessage.h"
#include "ui/windows/VoipErrorDlg.h"

#include <BuildSettings.h>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

TEST(VoipErrorDlg, OffersHelpOnlyForTimeOutsThatAreNotHttpFailures)
{
    const VoipLangText texts = languageTexts(czech);
    struct Case
    {
        const char* text;
        bool help;
    };
    // Help depends on the words "Request Timeout" as written: lower case or a missing last letter
    // does not count. The HttpInet text does contain them, yet gets no help because it reports an
    // HTTP failure.
    const Case cases[] = {
        {"Registration: 408 Request Timeout", true},
        {"[HttpInet] HttpSendRequest failed, le: 28\nRequest Timeout", false},
        {"Nastala chyba\n\nChyba: 403 Forbidden", false},
        {"request timeout", false},
        {"Request Timeou", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VoipErrorDlg dialog(nullptr, QString::fromUtf8(c.text), texts);
        // A child widget counts as visible only once its window is shown. Without this the help
        // button would read as hidden in each case.
        dialog.show();
        EXPECT_EQ(dialog.isHelpOffered(), c.help);
        EXPECT_EQ(dialog.findChild<QPushButton*>("helpButton")->isVisible(), c.help);
        EXPECT_FALSE(dialog.findChild<QPushButton*>("sendErrorButton")->isVisible());
        EXPECT_EQ(dialog.findChild<QLabel*>("errorText")->text(), QString::fromUtf8(c.text));
    }
}

TEST(VoipErrorDlg, HelpOpensTheManualPageAndEnterCloses)
{
    const VoipLangText texts = languageTexts(english);
    VoipErrorDlg dialog(nullptr, QStringLiteral("Registration: 408 Request Timeout"), texts);
    QStringList opened;
    dialog.setUrlOpener([&](const QString& url) {
        opened << url;
        return 2; // the browser could not start: the dialog says nothing about it
    });
    dialog.show();
    // The screenshot and the mouse click need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    saveScreenshot(dialog, QStringLiteral("error-dialog-help"));
    auto* help = dialog.findChild<QPushButton*>("helpButton");
    EXPECT_EQ(help->text(), QStringLiteral("For help with your problem."));
    QTest::mouseClick(help, Qt::LeftButton);
    // Comparing the whole list also proves that one click opens the page just once.
    EXPECT_EQ(opened, QStringList{QString::fromUtf8(BuildSettings::manualBaseUrl) + "/kerio_problemy"});
    // Opening the manual leaves the dialog up, even though the opener reported a failure.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.findChild<QPushButton*>("okButton")->text(), QStringLiteral("Close"));
    // QDialog hands Return to its default button, and a focused auto-default button can take over
    // that role. The key therefore has to close the dialog even right after a click on help.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(VoipErrorDlg, ShowsALongMultiLineTextInFull)
{
    const VoipLangText texts = languageTexts(czech);
    const QString text =
        formatText(texts.getText("IDS_LOGIN_ERROR"),
                   QStringLiteral("[HttpInet::HttpInetSendRequest] HttpSendRequest failed, le: 7"));
    VoipErrorDlg dialog(nullptr, text, texts);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    saveScreenshot(dialog, QStringLiteral("error-dialog-login"));
    auto* label = dialog.findChild<QLabel*>("errorText");
    EXPECT_EQ(label->text(), text);
    // heightForWidth is the height the wrapped text needs at the label's present width. If the
    // text needs 60 pixels, a label 60 high passes and one 59 high would cut it off.
    EXPECT_LE(label->heightForWidth(label->width()), label->height());
}

TEST(ShowError, ShowsTheTextUnchangedOverTheMainWindowWhileItExists)
{
    const VoipLangText texts = languageTexts(czech);
    ModalAnswers modals;
    // A marker that is never dereferenced. Had it started as null, the first check for a null
    // parent would pass even if the handler had not run.
    QWidget* parentSeen = reinterpret_cast<QWidget*>(1);
    const auto recordParent = [&](QDialog& dialog) {
        parentSeen = dialog.parentWidget();
        return int(QDialog::Accepted);
    };
    // One handler for each of the three showError calls below.
    modals.handle(recordParent).handle(recordParent).handle(recordParent);

    // The percent signs belong to the argument, not the format, so they must come through as they
    // are: inserted text is not scanned for placeholders again.
    showError(texts, u"%s", QStringLiteral("100% done, %s %d left"));
    EXPECT_EQ(modals.seen(0).text, QStringLiteral("100% done, %s %d left"));
    EXPECT_EQ(modals.seen(0).objectName, QStringLiteral("errorDialog"));
    EXPECT_EQ(modals.seen(0).title, QStringLiteral("Kavren error"));
    EXPECT_EQ(parentSeen, nullptr);

    {
        // The block limits the widget's life. Nothing resets the main window by hand, so the last
        // call proves that showError does not use the address of a destroyed widget as parent.
        QWidget mainWindow;
        setApplicationMainWindow(&mainWindow);
        showError(texts, texts.getText("IDS_CALL_ERROR"), QStringLiteral("Bad number 50%"));
        EXPECT_EQ(parentSeen, &mainWindow);
        EXPECT_EQ(modals.seen(1).text,
                  QStringLiteral("Nastala chyba během navazování hovoru\n\nBad number 50%"));
    }
    // The main window is gone: the dialog stands on its own again.
    showError(texts, u"%s", QStringLiteral("x"));
    EXPECT_EQ(parentSeen, nullptr);
}

TEST(QueryMessageBox, OnlyYesAnswersYes)
{
    const VoipLangText texts = languageTexts(czech);
    struct Case
    {
        const char* how;
        std::function<void(QDialog&)> act;
        bool yes;
    };
    // Each way to leave the dialog is tried once. Enter counts as yes; Esc and the close box end
    // in QDialog's reject and so count as no.
    const Case cases[] = {
        {"yes button",
         [](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("yesButton"), Qt::LeftButton); }, true},
        {"Enter", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, true},
        {"no button",
         [](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("noButton"), Qt::LeftButton); }, false},
        {"Esc", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"close box", [](QDialog& d) { d.close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A fresh object for each case, so seen(0) is that case's own dialog.
        ModalAnswers modals;
        modals.handle([&](QDialog& dialog) {
            // The handler shows the dialog itself, because the simulated clicks and keys need a
            // visible window.
            dialog.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            EXPECT_EQ(dialog.findChild<QPushButton*>("yesButton")->text(), QStringLiteral("Ano"));
            EXPECT_EQ(dialog.findChild<QPushButton*>("noButton")->text(), QStringLiteral("Ne"));
            saveScreenshot(dialog, QStringLiteral("query-dialog"));
            c.act(dialog);
            EXPECT_FALSE(dialog.isVisible());
            // Returns the result the dialog reached through the act, not a fixed code, so ask is
            // judged on what the button or key really did.
            return dialog.result();
        });
        EXPECT_EQ(QueryMessageBox::ask(nullptr, texts.getText("IDS_QUIT_APP"), texts), c.yes);
        EXPECT_EQ(modals.seen(0).text, texts.getText("IDS_QUIT_APP"));
    }
}

TEST(ShowMessage, PlainBoxWithTheFormattedText)
{
    ModalAnswers modals;
    modals.handle([](QDialog& dialog) {
        // The cast is unchecked and relies on showMessage using a QMessageBox.
        auto& box = static_cast<QMessageBox&>(dialog);
        EXPECT_EQ(box.icon(), QMessageBox::Warning);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        // With plain text the tags in the message below appear literally instead of turning the
        // number bold.
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        return int(QMessageBox::Ok);
    });
    // Here the tags stand in the format itself: %s takes the text and %d the 3, which gives "Wrong
    // PIN <b>3</b>".
    showMessage(u"%s <b>%d</b>", QStringLiteral("Wrong PIN"), 3);
    EXPECT_EQ(modals.seen(0).objectName, QStringLiteral("messageBox"));
    EXPECT_EQ(modals.seen(0).text, QStringLiteral("Wrong PIN <b>3</b>"));
    EXPECT_FALSE(modals.seen(0).title.isEmpty());
}
