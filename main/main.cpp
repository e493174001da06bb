#include "app/Exception.h"
#include "app/LanguageEntry.h"
#include "app/SoundStreamProperties.h"
#include "app/VoipLangText.h"
#include "main/CRudeZudizApp.h"
#include "main/CommandLine.h"

#include <cstdio>

namespace {

// "--help" and "--version" are answered before any window (and display) exists.
CommandLine readCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    VoipLangText texts;
    try {
        texts.init(makeLanguageList().first());
    } catch (const Exception&) {
        // The help then goes without the argument's description.
    }
    return CommandLine::parse(arguments, texts);
}

} // namespace

int main(int argc, char** argv)
{
    const CommandLine command = readCommandLine(argc, argv);
    switch (command.action) {
    case CommandLine::Action::Run:
        break;
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::fputs(command.output.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fputs(command.output.toLocal8Bit().constData(), stderr);
        return 1;
    }
    // Before the first thread and the first connection to the sound server.
    nameSoundStreams();
    CRudeZudizApp app(argc, argv);
    app.startNumber = command.number;
    app.InitInstance();
    return 0;
}
