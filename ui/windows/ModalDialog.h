#pragma once

#include <QDialog>
#include <functional>

// Every modal dialog and message box of the program runs through execModal(), so that a test can
// answer it without showing it: a modal shown for real would block a test forever.
//
// Without an answerer the dialog runs modally as usual. With one, the answerer receives the
// dialog fully set up (but not shown) and returns its result instead; it may also work the
// dialog's controls first, which can open further modals that reach the answerer in turn.
using ModalAnswerer = std::function<int(QDialog& dialog)>;

int execModal(QDialog& dialog);

// For tests only. An empty answerer restores real modal runs.
void setModalAnswerer(ModalAnswerer answerer);
