// Start-up: name the application (its per-user folders follow the name), parse the
// command line, print help, the version or a parse error and stop, switch on the
// insecure mode before any network client exists, then open the main window.
// ORVANE_VERSION and ORVANE_APP_ID come from the build (the project's version and
// the name of the installed desktop entry).
#include "app/command_line.h"
#include "app/orvane_app.h"
#include "platform/allocator_tuning.h"
#include "platform/console.h"
#include "platform/insecure_http_overrides.h"

#include <QApplication>

namespace {

void printCalls(const QStringList& calls)
{
    QString text;
    for (const QString& call : calls)
        text += call + QLatin1Char('\n');
    writeStandardOutput(text);
}

}  // namespace

int main(int argc, char** argv)
{
    tuneAllocatorForLargeBuffers();
    QCoreApplication::setApplicationName(QStringLiteral("Orvane"));
    // Wayland compositors find the desktop entry, and so the icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVANE_APP_ID));

    const QStringList arguments = programArguments(argc, argv);
    const CommandLineOutcome outcome = parseCommandLine(arguments);
    switch (outcome.kind) {
    case CommandLineOutcome::Kind::Error: printCalls(parseErrorOutput(outcome.problem)); return kExitParseError;
    case CommandLineOutcome::Kind::Help: printCalls(helpOutput()); return 0;
    case CommandLineOutcome::Kind::Version: printCalls(versionOutput(QStringLiteral(ORVANE_VERSION))); return 0;
    case CommandLineOutcome::Kind::Run: break;
    }
    if (outcome.commandLine.insecure)
        InsecureHttpOverrides::install();

    QApplication app(argc, argv);
    OrvaneApp orvane(outcome.commandLine.values);
    orvane.start();
    return app.exec();
}
