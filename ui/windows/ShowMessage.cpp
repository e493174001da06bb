/*
 * Shows a text in a warning message box, run through execModal() and captioned with the program's
 * name.
 */
#include "ui/windows/ShowMessage.h"

#include "ui/windows/ModalDialog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {

QString programName()
{
    const QString name = QCoreApplication::applicationName();
    // Without an application name the executable's file name serves, cut at its last dot:
    // "phone.2.bin" gives "phone.2".
    return name.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() : name;
}

} // namespace

void showMessageText(const QString& text, QWidget* parent)
{
    QMessageBox box(QMessageBox::Warning, programName(), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    // The text is data: never rich text, whatever it contains.
    box.setTextFormat(Qt::PlainText);
    execModal(box);
}
