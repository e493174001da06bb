/*
 * Remembers the main window in a function-local QPointer and uses it as parent for error dialogs,
 * which run through execModal(); with no window set, the dialog has no parent.
 */
#include "ui/windows/ShowError.h"

#include "ui/windows/ModalDialog.h"
#include "ui/windows/VoipErrorDlg.h"

#include <QPointer>
#include <QWidget>

namespace {

QPointer<QWidget>& mainWindowPointer()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace

void setApplicationMainWindow(QWidget* window)
{
    mainWindowPointer() = window;
}

QWidget* applicationMainWindow()
{
    return mainWindowPointer().data();
}

void showErrorText(const VoipLangText& texts, const QString& text)
{
    VoipErrorDlg dialog(applicationMainWindow(), text, texts);
    execModal(dialog);
}
