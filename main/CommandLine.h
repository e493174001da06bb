#pragma once

#include <QString>
#include <QStringList>

class VoipLangText;

// What the program was started with: "--help", "--version", or at most one number or
// "tel:"/"sip:" link to put into the number box. Read before any window exists, so that
// "--help" and "--version" work without a display.
struct CommandLine
{
    enum class Action
    {
        Run,     // start (or hand over to the running copy)
        Help,    // print `output` and end
        Version, // print `output` and end
        Error,   // print `output` to the error stream and end with a failure
    };

    Action action = Action::Run;
    // The cleaned number of the link (NumberLink); empty when none was given or nothing was left.
    QString number;
    QString output;

    // `arguments` as main() got them, the program's name first. `texts` describes the argument
    // in the help.
    static CommandLine parse(const QStringList& arguments, const VoipLangText& texts);
};
