/*
 * Lays out an error dialog around one text and decides from that text alone whether a help button
 * is visible. The decision is made once, in the constructor, and kept for isHelpOffered(). A click
 * on help goes through a replaceable opener, so the page can be opened by something other than the
 * default.
 */
#include "ui/windows/VoipErrorDlg.h"

#include "app/VoipLangText.h"
#include "ui/controls/DialogUnits.h"
#include "ui/controls/Images.h"

#include <BuildSettings.h>
#include <QLabel>
#include <QPushButton>
#include <utility>

VoipErrorDlg::VoipErrorDlg(QWidget* parent, const QString& text, const VoipLangText& texts)
    : QDialog(parent)
    , m_text(text)
    , m_helpOffered(offersHelp(text))
    , m_opener(defaultUrlOpener())
{
    setObjectName(QStringLiteral("errorDialog"));
    setWindowTitle(QStringLiteral("Kavren error"));
    const DialogUnits du(font());
    setFixedSize(du.size(290, 237));

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("errorSymbol"));
    symbol->setGeometry(du.rect(7, 14, 22, 22));
    symbol->setPixmap(imagePixmap(Image::ErrorSymbol, symbol->size(), devicePixelRatioF()));

    auto* message = new QLabel(m_text, this);
    message->setObjectName(QStringLiteral("errorText"));
    message->setGeometry(du.rect(43, 17, 234, 130));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets the customer select the text with the mouse, to copy it into a message for example.
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* help = new QPushButton(texts.getText("IDS_HELP_ERROR"), this);
    help->setObjectName(QStringLiteral("helpButton"));
    help->setGeometry(du.rect(54, 186, 177, 14));
    // Without auto-default, Enter goes to the OK button even while the help button has the focus.
    help->setAutoDefault(false);
    // The button exists either way and is only hidden, so it can be found by its object name in
    // both cases.
    help->setVisible(m_helpOffered);
    connect(help, &QPushButton::clicked, this, &VoipErrorDlg::openHelp);

    auto* ok = new QPushButton(texts.getText("IDS_OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setGeometry(du.rect(54, 216, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The template's send-error button is not offered: a report without any description helps
    // nobody, and the settings dialog has the full report.
    auto* sendError = new QPushButton(texts.getText("IDS_SEND_ERROR"), this);
    sendError->setObjectName(QStringLiteral("sendErrorButton"));
    sendError->setGeometry(du.rect(175, 216, 56, 14));
    sendError->setVisible(false);

    ok->setFocus();
    setTabOrder(ok, help);
}

// Both matches are case-sensitive and the second one vetoes the first. "408 Request Timeout" gets
// help, "HttpSendRequest failed: Request Timeout" does not, and neither does "request timeout".
bool VoipErrorDlg::offersHelp(const QString& text)
{
    return text.contains(QStringLiteral("Request Timeout"), Qt::CaseSensitive) &&
           !text.contains(QStringLiteral("HttpSendRequest failed"), Qt::CaseSensitive);
}

// Takes effect from the next click on help; with an empty opener the click does nothing.
void VoipErrorDlg::setUrlOpener(UrlOpener opener)
{
    m_opener = std::move(opener);
}

QString VoipErrorDlg::helpUrl()
{
    return QString::fromUtf8(BuildSettings::manualBaseUrl) + QStringLiteral("/kerio_problemy");
}

void VoipErrorDlg::openHelp()
{
    // The browser start reports nothing the customer could act on here.
    if (m_opener)
        m_opener(helpUrl());
}
