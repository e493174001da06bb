#include "DialogWorld.h"
#include "UiTestSupport.h"
#include "engine/NetworkChangeWatch.h"
#include "support/ModalAnswers.h"
#include "support/SimControl.h"
#include "support/TestProcess.h"
#include "support/UiStallProbe.h"
#include "ui/controls/CHyperLink.h"
#include "ui/windows/CLoginDlg.h"
#include "ui/windows/ModalDialog.h"

#include <BuildSettings.h>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// An account service that is not there yet, as at a start before the network: its port is held
// closed (every connection is refused) until start() runs the operator simulator on it.
class LateService
{
public:
    LateService(QString dataFile, QString reportsFolder)
        : m_dataFile(std::move(dataFile))
        , m_reportsFolder(std::move(reportsFolder))
    {}

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    bool start()
    {
        m_closed.reset();
        m_sim = std::make_unique<TestProcess>(QStringLiteral(KAVREN_OPERATOR_SIM),
                                              QStringList{QStringLiteral("--port"), QString::number(m_port),
                                                          QStringLiteral("--data"), m_dataFile,
                                                          QStringLiteral("--reports"), m_reportsFolder});
        return m_sim->waitUntil([this] { return m_sim->output().contains("listening on"); },
                                std::chrono::seconds(10));
    }

private:
    QString m_dataFile;
    QString m_reportsFolder;
    std::unique_ptr<ClosedPort> m_closed = std::make_unique<ClosedPort>();
    quint16 m_port = m_closed->port();
    std::unique_ptr<TestProcess> m_sim;
};

// The login dialog of a program that starts against the operator simulator.
class LoginDialogTest : public DialogWorld
{
protected:
    std::unique_ptr<CLoginDlg> makeDialog()
    {
        auto dialog = std::make_unique<CLoginDlg>(nullptr, *config, texts);
        dialog->setUrlOpener([this](const QString& url) {
            opened << url;
            return 42;
        });
        return dialog;
    }
    std::unique_ptr<CLoginDlg> openDialog()
    {
        auto dialog = makeDialog();
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    static QLineEdit* pinEdit(QDialog& d) { return d.findChild<QLineEdit*>("pinEdit"); }

    // Types a PIN into the box, presses Enter (the login button is the default) and lets the
    // service's answer arrive.
    static void enterPin(CLoginDlg& d, const QString& pin)
    {
        pinEdit(d)->clear();
        pinEdit(d)->setFocus();
        QTest::keyClicks(pinEdit(d), pin);
        QTest::keyClick(pinEdit(d), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isAuthorizing(); }, 20000));
    }

    // A data file, in `folder`, for a service that knows no account.
    static QString noAccountsData(const QTemporaryDir& folder)
    {
        QFile data(folder.filePath(QStringLiteral("no-accounts.json")));
        EXPECT_TRUE(data.open(QIODevice::WriteOnly));
        data.write(R"({"accounts": [], "numbers": []})");
        return data.fileName();
    }

    // Stores the PIN as the settings dialog does, then starts the program again.
    void storeAndRestart(const QString& pin, const QString& serviceUrl)
    {
        config->storePin(pin);
        restart(serviceUrl);
    }

    QStringList opened;
};

// A stored PIN whose first login finds no service: the waits are test-sized.
class NetworkWaitTest : public LoginDialogTest
{
protected:
    static CLoginDlg::Options fastOptions()
    {
        CLoginDlg::Options options;
        options.autoLoginDelay = std::chrono::milliseconds(50);
        options.firstRetry = std::chrono::milliseconds(50);
        options.longestRetry = std::chrono::milliseconds(400);
        options.useNetworkInformation = false;
        return options;
    }

    // The stored PIN, then a start whose service is `late`; the dialog shown and waiting.
    std::unique_ptr<CLoginDlg> waitingDialog(const LateService& late,
                                             CLoginDlg::Options options = fastOptions())
    {
        restart(sim().baseUrl()); // the PIN is checked when it is stored
        storeAndRestart(knownPin, late.baseUrl());
        auto dialog = std::make_unique<CLoginDlg>(nullptr, *config, texts, nullptr, options);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->isWaitingForNetwork(); }, 5000));
        EXPECT_TRUE(dialog->isVisible());
        return dialog;
    }

    static bool inputsEnabled(QDialog& d)
    {
        return pinEdit(d)->isEnabled() && d.findChild<QComboBox*>("languageBox")->isEnabled() &&
               d.findChild<QPushButton*>("loginButton")->isEnabled();
    }
};

} // namespace

TEST_F(LoginDialogTest, WrongLengthIsRefusedWithoutUsingAnAttempt)
{
    auto dialog = openDialog();
    saveScreenshot(*dialog, QStringLiteral("login-dialog"));
    for (const QString& pin : {QStringLiteral("123456789"), QStringLiteral("12345678901"), QString()}) {
        SCOPED_TRACE(pin.toStdString());
        ModalAnswers modals;
        modals.answer(QMessageBox::Ok);
        enterPin(*dialog, pin);
        EXPECT_EQ(modals.seen(0).text, texts.getText("IDS_NOTVALID_PIN"));
        EXPECT_EQ(dialog->attemptsLeft(), 3);
        EXPECT_TRUE(dialog->isVisible());
    }
    EXPECT_EQ(sim().requestCount(QStringLiteral("auth")), 0);
    // Only digits get into the box.
    pinEdit(*dialog)->clear();
    QTest::keyClicks(pinEdit(*dialog), QStringLiteral("12a3-4 5"));
    EXPECT_EQ(pinEdit(*dialog)->text(), QStringLiteral("12345"));
}

TEST_F(LoginDialogTest, ThirdRefusalEndsTheDialog)
{
    auto dialog = openDialog();
    ModalAnswers modals;
    for (int i = 0; i < 4; ++i)
        modals.answer(QMessageBox::Ok);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        enterPin(*dialog, unknownPin);
        EXPECT_EQ(dialog->attemptsLeft(), 3 - attempt);
    }
    ASSERT_EQ(modals.seen().size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(modals.seen(i).text, texts.getText("IDS_BADENTER_PIN"));
    EXPECT_EQ(modals.seen(3).text, texts.getText("IDS_MAXNUM_LOGIN"));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(sim().requestCount(QStringLiteral("auth")), 3);
}

TEST_F(LoginDialogTest, AcceptedPinEndsWithOkInTheChosenLanguage)
{
    auto dialog = openDialog();
    auto* languages = dialog->findChild<QComboBox*>("languageBox");
    ASSERT_EQ(languages->count(), 5);
    EXPECT_EQ(languages->currentText(), QStringLiteral("Výchozí"));
    {
        ModalAnswers modals; // a refused PIN first: one attempt used, the dialog stays
        modals.answer(QMessageBox::Ok);
        enterPin(*dialog, unknownPin);
    }
    languages->setCurrentIndex(english);
    enterPin(*dialog, knownPin);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(texts.getText("IDS_OK"), QStringLiteral("Close"));
    EXPECT_EQ(config->pin(), knownPin);
    EXPECT_FALSE(config->sipAccount().userName.isEmpty());
}

TEST_F(LoginDialogTest, ServiceOutOfReachEndsThroughTheLoginError)
{
    const ClosedPort closed;
    config->setServiceBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.port()));
    auto dialog = openDialog();
    ModalAnswers modals;
    modals.answer(QDialog::Accepted);
    enterPin(*dialog, knownPin);
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen(0).objectName, QStringLiteral("errorDialog"));
    const QString prefix = texts.getText("IDS_LOGIN_ERROR").section(u'%', 0, 0);
    EXPECT_TRUE(modals.seen(0).text.startsWith(prefix)) << modals.seen(0).text.toStdString();
    EXPECT_GT(modals.seen(0).text.size(), prefix.size());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(LoginDialogTest, AnotherLanguageRelabelsEverythingAtOnce)
{
    auto dialog = openDialog();
    const auto label = [&](const char* name) { return dialog->findChild<QLabel*>(name)->text(); };
    auto* manual = dialog->findChild<CHyperLink*>("manualLink");
    const QString manualBase = QString::fromUtf8(BuildSettings::manualBaseUrl);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Kavren ver. 1.2.25"));
    EXPECT_EQ(manual->url(), manualBase + "/kavrentelefon");

    dialog->findChild<QComboBox*>("languageBox")->setCurrentIndex(english);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Kavren phone ver. 1.2.25"));
    EXPECT_EQ(label("pinLabel"), QStringLiteral("Enter PIN"));
    EXPECT_EQ(label("languageLabel"), QStringLiteral("Language"));
    EXPECT_EQ(label("aboutText"), QStringLiteral("- Registration, Price list"));
    EXPECT_EQ(label("manualText"), QStringLiteral("- Instructions - adjust the microphone."));
    EXPECT_EQ(dialog->findChild<QCheckBox*>("hidePinCheck")->text(), QStringLiteral("Hide PIN numbers"));
    EXPECT_EQ(dialog->findChild<QPushButton*>("loginButton")->text(), QStringLiteral("Login"));
    EXPECT_EQ(manual->url(), manualBase + "/");
    EXPECT_EQ(manual->text(), manualBase + "/");
    saveScreenshot(*dialog, QStringLiteral("login-dialog-english"));

    dialog->findChild<QComboBox*>("languageBox")->setCurrentIndex(3);
    EXPECT_EQ(dialog->findChild<QPushButton*>("loginButton")->text(), texts.getText("IDS_LOGIN"));
    saveScreenshot(*dialog, QStringLiteral("login-dialog-russian"));
    dialog->findChild<QComboBox*>("languageBox")->setCurrentIndex(1);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Kavren ver. 1.2.25"));
    // The link refits to its longer Czech text, but stays in its box: it ends before the text
    // beside it and shows the address shortened.
    const QWidget* manualText = dialog->findChild<QLabel*>("manualText");
    EXPECT_GT(manual->width(), manual->fontMetrics().horizontalAdvance(manualBase + "/"));
    EXPECT_LE(manual->geometry().right(), manualText->geometry().left());
    EXPECT_EQ(manual->shownText().front(), manual->text().front());
    EXPECT_EQ(manual->shownText().back(), manual->text().back());

    QTest::mouseClick(manual, Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{manualBase + "/kavrentelefon"});
}

// Every language's texts are shown whole, however wide the desktop's font draws them.
TEST_F(LoginDialogTest, EveryLanguagesTextsFitTheirControls)
{
    auto dialog = openDialog();
    auto* languages = dialog->findChild<QComboBox*>("languageBox");
    const auto* waitText = dialog->findChild<QLabel*>("networkWaitText");
    for (int language = 0; language < languages->count(); ++language) {
        languages->setCurrentIndex(language);
        EXPECT_EQ(clippedTexts(*dialog), QStringList()) << languages->currentText().toStdString();
        // Shown only while a stored PIN waits for the network.
        EXPECT_FALSE(waitText->text().isEmpty());
        EXPECT_LE(waitText->fontMetrics().horizontalAdvance(waitText->text()), waitText->width())
            << languages->currentText().toStdString();
        saveScreenshot(*dialog, QStringLiteral("login-dialog-%1").arg(language));
    }
}

TEST_F(LoginDialogTest, MaskCheckBoxHidesTheDigits)
{
    auto dialog = openDialog();
    auto* mask = dialog->findChild<QCheckBox*>("hidePinCheck");
    EXPECT_EQ(pinEdit(*dialog)->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(mask, Qt::LeftButton);
    EXPECT_EQ(pinEdit(*dialog)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(pinEdit(*dialog)->hasFocus());
    QTest::mouseClick(mask, Qt::LeftButton);
    EXPECT_EQ(pinEdit(*dialog)->echoMode(), QLineEdit::Normal);
}

TEST_F(LoginDialogTest, EscCancels)
{
    auto dialog = openDialog();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(sim().requestCount(QStringLiteral("auth")), 0);
}

TEST_F(LoginDialogTest, StoredPinLogsInByItselfAfterASecond)
{
    storeAndRestart(knownPin, sim().baseUrl());
    const int storedLanguage = config->readStoredLanguageIndex();
    EXPECT_EQ(storedLanguage, 1) << "the account's language, Czech";
    const int requestsBefore = sim().requestCount(QStringLiteral("auth"));

    auto dialog = openDialog();
    EXPECT_EQ(pinEdit(*dialog)->text(), knownPin);
    EXPECT_EQ(pinEdit(*dialog)->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->findChild<QCheckBox*>("hidePinCheck")->isChecked());
    EXPECT_EQ(dialog->findChild<QComboBox*>("languageBox")->currentIndex(), storedLanguage);
    EXPECT_TRUE(dialog->isAutoLoginPending());
    // Out of sight while the service is asked on the account worker, then ended accepted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->result() == QDialog::Accepted; }, 10000));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(sim().requestCount(QStringLiteral("auth")), requestsBefore + 1);
    EXPECT_EQ(config->pin(), knownPin);
}

TEST_F(LoginDialogTest, RefusedStoredPinIsForgottenAndTheDialogComesBack)
{
    // The service no longer knows the stored PIN.
    QTemporaryDir otherFolder;
    OperatorSimProcess otherSim(QStringLiteral(KAVREN_OPERATOR_SIM), noAccountsData(otherFolder),
                                otherFolder.path());
    ASSERT_TRUE(otherSim.isListening());
    storeAndRestart(knownPin, otherSim.baseUrl());

    auto dialog = makeDialog();
    bool checkedAfterRefusal = false;
    ModalAnswers modals;
    // The dialog runs modally, as start-up runs it; the refusal must not end its modal run.
    modals.handle([&](QDialog& d) {
        QTimer::singleShot(3000, &d, [&] {
            checkedAfterRefusal = true;
            EXPECT_TRUE(d.isVisible());
            EXPECT_TRUE(pinEdit(d)->text().isEmpty());
            EXPECT_EQ(pinEdit(d)->echoMode(), QLineEdit::Normal);
            EXPECT_EQ(dialog->attemptsLeft(), 2);
            d.reject();
        });
        return d.exec();
    });
    modals.answer(QMessageBox::Ok);
    EXPECT_EQ(execModal(*dialog), QDialog::Rejected);
    EXPECT_TRUE(checkedAfterRefusal);
    ASSERT_EQ(modals.seen().size(), 2u);
    EXPECT_EQ(modals.seen(1).text, texts.getText("IDS_BADENTER_PIN2"));
    EXPECT_TRUE(config->readStoredPin().isEmpty());
    EXPECT_EQ(otherSim.requestCount(QStringLiteral("auth")), 1);
}

// A service that drips its answer a byte a second: the dialog keeps answering while it waits,
// with its inputs resting and a busy cursor; Esc gives up on the request (the try does not
// count) and leaves the dialog ready, and a second try gets through.
TEST_F(LoginDialogTest, ADrippingServiceLeavesTheDialogAnsweringAndEscGivesUp)
{
    ASSERT_TRUE(SimControl::setSlow(sim().baseUrl(), QStringLiteral("auth"), 0, 1));
    auto dialog = openDialog();
    auto* languages = dialog->findChild<QComboBox*>("languageBox");
    auto* loginButton = dialog->findChild<QPushButton*>("loginButton");
    QTest::keyClicks(pinEdit(*dialog), knownPin);
    QTest::keyClick(pinEdit(*dialog), Qt::Key_Return);
    ASSERT_TRUE(dialog->isAuthorizing());
    EXPECT_EQ(dialog->attemptsLeft(), 2);
    EXPECT_FALSE(pinEdit(*dialog)->isEnabled());
    EXPECT_FALSE(languages->isEnabled());
    EXPECT_FALSE(loginButton->isEnabled());
    EXPECT_EQ(dialog->cursor().shape(), Qt::WaitCursor);
    EXPECT_TRUE(QTest::qWaitFor([&] { return SimControl::arrivals(sim().baseUrl(), "auth") == 1; }, 5000));

    // Three seconds into the answer the dialog still takes every event in its turn: a blocked
    // dialog would have held them all that time.
    UiStallProbe probe;
    QTest::qWait(3000); // the time is the test
    EXPECT_TRUE(dialog->isAuthorizing());
    EXPECT_LT(probe.worstStallMs(), 1000);
    std::printf("worst stall of the login dialog during a dripping login: %lld ms\n",
                static_cast<long long>(probe.worstStallMs()));

    {
        ModalAnswers noModal;
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isAuthorizing());
    EXPECT_EQ(dialog->attemptsLeft(), 3);
    EXPECT_TRUE(pinEdit(*dialog)->isEnabled());
    EXPECT_TRUE(languages->isEnabled());
    EXPECT_TRUE(loginButton->isEnabled());
    EXPECT_EQ(dialog->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(dialog->accountWorker().waitForThreads(5000)) << "the cancelled request let go";
    EXPECT_TRUE(config->sipAccount().userName.isEmpty());

    ASSERT_TRUE(SimControl::setSlow(sim().baseUrl(), QStringLiteral("auth"), 0, 0));
    enterPin(*dialog, knownPin);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(config->sipAccount().userName.isEmpty());
    EXPECT_EQ(SimControl::arrivals(sim().baseUrl(), "auth"), 2);
}

// Nobody to ask yet: the dialog stays, says it waits for the network and tries again by itself,
// on its growing waits or at once when the system reports the network back; the tries that got
// no answer use no attempt, and the login goes through without a click once the service is
// there.
TEST_F(NetworkWaitTest, StoredPinLogsInByItselfOnceTheServiceCanBeReached)
{
    for (const bool networkNews : {false, true}) {
        SCOPED_TRACE(networkNews ? "the system reports the network" : "the waits run out");
        CLoginDlg::Options options = fastOptions();
        if (networkNews)
            options.firstRetry = options.longestRetry = std::chrono::minutes(10);
        LateService late(QStringLiteral(KAVREN_UI_SIM_DATA), folder.path());
        ModalAnswers noModal;
        auto dialog = waitingDialog(late, options);
        auto* waitText = dialog->findChild<QLabel*>("networkWaitText");
        EXPECT_TRUE(waitText->isVisible());
        EXPECT_EQ(waitText->text(), texts.getText("IDS_LOGIN_WAIT_NETWORK"));
        EXPECT_FALSE(inputsEnabled(*dialog));
        EXPECT_EQ(dialog->attemptsLeft() + (dialog->isAuthorizing() ? 1 : 0), CLoginDlg::maxAttempts);
        if (!networkNews) {
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return countLines("HttpSendRequest failed, le: 7") >= 3; }, 5000));
        }
        EXPECT_TRUE(dialog->isWaitingForNetwork());
        // A try counts while it is under way (the next one may have started by now); the tries
        // that got no answer gave theirs back.
        EXPECT_EQ(dialog->attemptsLeft() + (dialog->isAuthorizing() ? 1 : 0), CLoginDlg::maxAttempts);

        ASSERT_TRUE(late.start());
        if (networkNews) {
            ASSERT_NE(dialog->networkWatch(), nullptr);
            dialog->networkWatch()->networkChanged(true, QStringLiteral("Ethernet"));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->result() == QDialog::Accepted; }, 10000));
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->isWaitingForNetwork());
        EXPECT_EQ(dialog->attemptsLeft(), CLoginDlg::maxAttempts - 1);
        EXPECT_EQ(config->pin(), knownPin);
        EXPECT_FALSE(config->sipAccount().userName.isEmpty());
        // The contacts of the answer reach the log with their names whole, in UTF-8.
        EXPECT_TRUE(logBytes().contains(QStringLiteral("420910000002;Kancelář;Žofie Nováková\r\n").toUtf8()))
            << logBytes().toStdString();
    }
}

// The service that finally answers no longer knows the stored PIN: the usual refusal follows.
TEST_F(NetworkWaitTest, AStoredPinRefusedOnceTheServiceAnswersIsForgotten)
{
    QTemporaryDir otherFolder;
    LateService late(noAccountsData(otherFolder), otherFolder.path());
    auto dialog = waitingDialog(late);

    ModalAnswers modals;
    modals.answer(QMessageBox::Ok);
    ASSERT_TRUE(late.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !modals.seen().empty() && !dialog->isAuthorizing(); }, 10000));
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen(0).text, texts.getText("IDS_BADENTER_PIN2"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isWaitingForNetwork());
    EXPECT_FALSE(dialog->findChild<QLabel*>("networkWaitText")->isVisible());
    EXPECT_TRUE(inputsEnabled(*dialog));
    EXPECT_TRUE(pinEdit(*dialog)->text().isEmpty());
    EXPECT_EQ(dialog->attemptsLeft(), CLoginDlg::maxAttempts - 1);
    EXPECT_TRUE(config->readStoredPin().isEmpty());
}

// Esc and the close box end the waiting dialog, also while one of its tries is under way, and
// nothing is tried after that.
TEST_F(NetworkWaitTest, EscOrTheCloseBoxEndTheWait)
{
    for (const bool tryUnderWay : {false, true}) {
        SCOPED_TRACE(tryUnderWay ? "close box during a try" : "Esc between tries");
        LateService late(QStringLiteral(KAVREN_UI_SIM_DATA), folder.path());
        CLoginDlg::Options options = fastOptions();
        if (tryUnderWay)
            options.firstRetry = options.longestRetry = std::chrono::minutes(10);
        ModalAnswers noModal;
        auto dialog = waitingDialog(late, options);
        if (tryUnderWay) {
            // A service that answers a byte a second keeps the try going.
            ASSERT_TRUE(late.start());
            ASSERT_TRUE(SimControl::setSlow(late.baseUrl(), QStringLiteral("auth"), 0, 1));
            dialog->networkWatch()->networkChanged(true, QStringLiteral("Ethernet"));
            ASSERT_TRUE(dialog->isAuthorizing());
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return SimControl::arrivals(late.baseUrl(), QStringLiteral("auth")) == 1; }, 5000));
            dialog->close();
        } else {
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        }
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->isWaitingForNetwork());
        EXPECT_FALSE(dialog->isAuthorizing());
        // A try that finds nobody is refused at once (libcurl's 7).
        const int failures = countLines("HttpSendRequest failed, le: 7");
        QTest::qWait(300); // the time is the test: longer than the longest wait between tries
        EXPECT_EQ(countLines("HttpSendRequest failed, le: 7"), failures);
        if (tryUnderWay) {
            EXPECT_EQ(SimControl::arrivals(late.baseUrl(), QStringLiteral("auth")), 1);
        }
        EXPECT_TRUE(dialog->accountWorker().waitForThreads(5000)) << "the cancelled try let go";
        EXPECT_TRUE(config->sipAccount().userName.isEmpty());
    }
}
