#include "ui/windows/ModalDialog.h"

#include <utility>

namespace {

ModalAnswerer& modalAnswerer()
{
    static ModalAnswerer answerer;
    return answerer;
}

} // namespace

int execModal(QDialog& dialog)
{
    // A copy, so an answerer may replace itself while it runs.
    const ModalAnswerer answerer = modalAnswerer();
    if (answerer)
        return answerer(dialog);
    return dialog.exec();
}

void setModalAnswerer(ModalAnswerer answerer)
{
    modalAnswerer() = std::move(answerer);
}
