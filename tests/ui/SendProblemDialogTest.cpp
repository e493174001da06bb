/*
 * Drives the problem report dialog by simulated keys and clicks against an operator simulator that
 * saves received reports as JSON files in a temporary folder. The fixture logs a customer in
 * first; each test then opens a dialog, types a description and presses Send or Cancel. Outcomes
 * are read from three sides: the message boxes recorded by ModalAnswers, the dialog's own state
 * and result, and the simulator's request count or saved files. Answers to message boxes have to
 * be queued before the click that opens them.
 */
#include "UiTestSupport.h"
#include "account/VoipConfig.h"
#include "support/LogFixture.h"
#include "support/ModalAnswers.h"
#include "support/OperatorSimProcess.h"
#include "support/SimControl.h"
#include "ui/controls/CHyperLink.h"
#include "ui/windows/SendProblemDlg.h"

#include <BuildSettings.h>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The report dialog of a customer logged in at the operator simulator.
class SendProblemDialogTest : public LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        // The order matters: the simulator must listen before its address is used, and authorize()
        // needs that address. A failed ASSERT here also keeps the test body from running.
        ASSERT_TRUE(sim.isListening()) << sim.output().toStdString();
        config.setServiceBaseUrl(sim.baseUrl());
        texts.init(config.languages().first());
        ASSERT_TRUE(config.authorize(QStringLiteral("1234567890"), config.languages().first()));
    }

    // The dialog has no parent, so the returned pointer is its only owner. Waiting for exposure
    // makes sure that keys and clicks reach a window that is really shown.
    std::unique_ptr<SendProblemDlg> openDialog()
    {
        auto dialog = std::make_unique<SendProblemDlg>(nullptr, config, texts);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }
    static void describe(QDialog& d, const QString& text)
    {
        auto* edit = d.findChild<QPlainTextEdit*>("descriptionEdit");
        // Drops what an earlier call or key press left, such as the extra "z" line in the first
        // test, so that the length is that of the new text alone.
        edit->clear();
        edit->setFocus();
        typeText(edit, text);
    }
    // Presses Send and lets the upload's answer arrive.
    static void pressSend(SendProblemDlg& d)
    {
        QTest::mouseClick(d.findChild<QPushButton*>("sendButton"), Qt::LeftButton);
        // isSending() is also false when the text was refused before an upload began, so this ends
        // at once for a short description and waits for the answer otherwise.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isSending(); }, 20000));
    }

    // The descriptions the simulator saved.
    QStringList savedReports() const
    {
        QStringList contents;
        const QDir folder(reports.path());
        for (const QString& name :
             folder.entryList({QStringLiteral("report-*.json")}, QDir::Files, QDir::Name)) {
            // A file that cannot be opened is left out, so it shows up as a smaller count in the
            // caller's check.
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                contents << QString::fromUtf8(file.readAll());
        }
        return contents;
    }

    // Declared before sim, whose initialiser needs the path. Members are destroyed in reverse
    // order, so the simulator goes before its folder is removed.
    QTemporaryDir reports;
    OperatorSimProcess sim{QStringLiteral(KAVREN_OPERATOR_SIM), QStringLiteral(KAVREN_UI_SIM_DATA),
                           reports.path()};
    VoipConfig config;
    VoipLangText texts;
};

} // namespace

TEST_F(SendProblemDialogTest, ShortDescriptionIsRefusedAndTwentyCharactersAreSent)
{
    auto dialog = openDialog();
    saveScreenshot(*dialog, QStringLiteral("send-problem-dialog"));
    EXPECT_EQ(dialog->windowTitle(), texts.getText("IDS_NAHLASIT_PROBLEM"));
    EXPECT_EQ(dialog->findChild<CHyperLink*>("faqLink")->url(),
              QString::fromUtf8(BuildSettings::manualBaseUrl) + "/kavrentelefon");
    EXPECT_EQ(dialog->findChild<CHyperLink*>("faqLink")->text(), texts.getText("IDS_REQ_FAQLINK"));

    ModalAnswers modals;
    // One answer for the refusal of the short text, one for the success message of the second
    // attempt.
    modals.answer(QMessageBox::Ok).answer(QMessageBox::Ok);
    const QString nineteen = QStringLiteral("Nejde mi mikrofon!!");
    ASSERT_EQ(nineteen.size(), 19);
    describe(*dialog, nineteen);
    pressSend(*dialog);
    EXPECT_EQ(modals.seen(0).text, texts.getText("IDS_CHECK_PROBLEM_LENGTH"));
    EXPECT_TRUE(dialog->isVisible());
    // The refusal happens in the dialog, before any request reaches the service.
    EXPECT_EQ(sim.requestCount(QStringLiteral("log")), 0);

    // Enter in the description makes a new line; it does not send.
    auto* edit = dialog->findChild<QPlainTextEdit*>("descriptionEdit");
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Z);
    EXPECT_EQ(edit->toPlainText(), nineteen + "\nz");
    EXPECT_TRUE(dialog->isVisible());
    // Still only the box from the refused attempt: the Return key opened no second one.
    EXPECT_EQ(modals.seen().size(), 1u);

    const QString twenty = QStringLiteral("Špatně slyším volané");
    // size() counts UTF-16 units, one for each accented letter here. In UTF-8 the same text takes
    // 25 bytes, so this also tells a limit in characters from one in bytes.
    ASSERT_EQ(twenty.size(), 20);
    describe(*dialog, twenty);
    pressSend(*dialog);
    EXPECT_EQ(modals.seen(1).text, texts.getText("IDS_LOG_SUCCESS_SEND"));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    const QStringList saved = savedReports();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved[0].contains(twenty)) << saved[0].toStdString();
}

TEST_F(SendProblemDialogTest, FailedUploadShowsTheErrorAndCloses)
{
    const ClosedPort closed;
    // SetUp has already logged in at the simulator, so only the upload meets the closed port.
    config.setServiceBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.port()));
    auto dialog = openDialog();
    ModalAnswers modals;
    modals.answer(QDialog::Accepted);
    describe(*dialog, QStringLiteral("Volání padá po minutě, pokaždé."));
    pressSend(*dialog);
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen(0).objectName, QStringLiteral("errorDialog"));
    EXPECT_FALSE(modals.seen(0).text.isEmpty());
    // The dialog ends as Accepted after a failed upload too, so the result does not tell whether
    // the report arrived.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(SendProblemDialogTest, CancelSendsNothing)
{
    for (const bool esc : {true, false}) {
        auto dialog = openDialog();
        describe(*dialog, QStringLiteral("Dlouhý popis problému, který neodešlu."));
        if (esc)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
    }
    // Checked after both rounds, so it covers Esc and the Cancel button.
    EXPECT_EQ(sim.requestCount(QStringLiteral("log")), 0);
}

// The upload waits for a slow service: the dialog shows that it is sending, and Cancel gives up
// on it and leaves the description to send again.
TEST_F(SendProblemDialogTest, SendingShowsAndCancelGivesUp)
{
    // Without the delay the upload could end before the sending state is looked at.
    ASSERT_TRUE(SimControl::setSlow(sim.baseUrl(), QStringLiteral("log"), 5000, 0));
    auto dialog = openDialog();
    auto* send = dialog->findChild<QPushButton*>("sendButton");
    const QString description = QStringLiteral("Volání padá po minutě, pokaždé.");
    describe(*dialog, description);
    // A plain click, since pressSend() would wait until the sending is over.
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(dialog->isSending());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->text(), texts.getText("IDS_REPORT_SENDING"));
    EXPECT_TRUE(dialog->findChild<QPlainTextEdit*>("descriptionEdit")->isReadOnly());
    EXPECT_EQ(dialog->cursor().shape(), Qt::BusyCursor);
    // Cancel has to interrupt a request that already reached the service, not one still about to
    // leave.
    EXPECT_TRUE(QTest::qWaitFor([&] { return SimControl::arrivals(sim.baseUrl(), "log") == 1; }, 5000));

    {
        ModalAnswers noModal;
        QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
        EXPECT_TRUE(dialog->accountWorker().waitForThreads(5000)) << "the upload let go at once";
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isSending());
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(send->text(), texts.getText("IDS_BTN_SEND_LOG"));
    EXPECT_EQ(dialog->findChild<QPlainTextEdit*>("descriptionEdit")->toPlainText(), description);
    EXPECT_EQ(dialog->cursor().shape(), Qt::ArrowCursor);

    // The delay is taken away before the same dialog sends its kept description again.
    ASSERT_TRUE(SimControl::setSlow(sim.baseUrl(), QStringLiteral("log"), 0, 0));
    ModalAnswers modals;
    modals.answer(QMessageBox::Ok);
    pressSend(*dialog);
    EXPECT_EQ(modals.seen(0).text, texts.getText("IDS_LOG_SUCCESS_SEND"));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    // Closed while sending with the main window's worker: the upload ends with it.
    ASSERT_TRUE(SimControl::setSlow(sim.baseUrl(), QStringLiteral("log"), 5000, 0));
    // Declared before the dialog that borrows it, so it outlives the dialog and can still be asked
    // after closing.reset().
    AccountWorker shared;
    auto closing = std::make_unique<SendProblemDlg>(nullptr, config, texts, &shared);
    describe(*closing, description);
    QTest::mouseClick(closing->findChild<QPushButton*>("sendButton"), Qt::LeftButton);
    ASSERT_TRUE(shared.isBusy(AccountPurpose::ProblemReport));
    closing.reset();
    EXPECT_FALSE(shared.isBusy(AccountPurpose::ProblemReport));
    EXPECT_TRUE(shared.waitForThreads(5000));
}
