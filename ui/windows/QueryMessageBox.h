#pragma once

#include <QDialog>
#include <QString>

class VoipLangText;

// A yes/no question. Yes accepts the dialog; No, Esc and the close box reject it.
class QueryMessageBox : public QDialog
{
    Q_OBJECT

public:
    QueryMessageBox(QWidget* parent, const QString& question, const VoipLangText& texts);

    // Asks modally; true only for Yes.
    static bool ask(QWidget* parent, const QString& question, const VoipLangText& texts);
};
