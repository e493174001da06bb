/*
 * Turns the arguments into an action, a text to print and a number. The checks run in a fixed
 * order and the first match decides: parse error, help, version, too many arguments, then a normal
 * run.
 */
#include "main/CommandLine.h"

#include "BuildSettings.h"
#include "app/NumberLink.h"
#include "app/VoipLangText.h"

#include <QCommandLineParser>

namespace {

constexpr const char* programName = "kavren";

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments, const VoipLangText& texts)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kavren"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("number"), texts.getText("IDS_CMDLINE_NUMBER"),
                                 QStringLiteral("[tel:number|sip:number@host|number]"));

    const auto helpText = [&parser] {
        // Without an application object the parser cannot know the program's name.
        return parser.helpText().replace(QStringLiteral("<executable_name>"),
                                         QString::fromLatin1(programName));
    };

    CommandLine result;
    // parse() only reports a failure, where process() would print and exit by itself; the caller
    // so keeps the choice of stream and exit code. An unknown option wins over "--help" beside it.
    if (!parser.parse(arguments)) {
        result.action = Action::Error;
        result.output = parser.errorText() + u'\n' + helpText();
        return result;
    }
    if (parser.isSet(help)) {
        result.action = Action::Help;
        result.output = helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = Action::Version;
        result.output = QString::fromLatin1(programName) + u' ' +
                        QString::fromLatin1(BuildSettings::programVersion) + u'\n';
        return result;
    }
    const QStringList links = parser.positionalArguments();
    // An unquoted number with a space, such as 420 910, arrives as two arguments and ends here.
    if (links.size() > 1) {
        result.action = Action::Error;
        result.output = helpText();
        return result;
    }
    // The action stays Run even if cleaning leaves an empty number.
    if (!links.isEmpty())
        result.number = NumberLink::numberOf(links.first());
    return result;
}
