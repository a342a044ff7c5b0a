// orvane-engineer: the engineer's terminal for an Orvane desktop, through the relay.

#include "engineer_console.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("orvane-engineer");
    QCoreApplication::setApplicationVersion(ORVANE_VERSION);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Opens the shell of the Orvane desktop that shows ACCESS_CODE, through the relay.\n"
        "Ctrl-] opens a prompt: push FILE [REMOTE_PATH], abort, say TEXT, quit.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({"relay", "The relay's address (default ws://127.0.0.1:8765/).", "URL", "ws://127.0.0.1:8765/"});
    parser.addPositionalArgument("ACCESS_CODE", "The desktop's 8-digit access code.");
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1 || !orvane::tools::isEightDigitCode(args[0])) {
        std::fprintf(stderr, "orvane-engineer: give the desktop's 8-digit access code; see --help\n");
        return 2;
    }
    const QUrl endpoint = orvane::tools::relayEndpoint(parser.value("relay"), "engineer");
    if (!endpoint.isValid()) {
        std::fprintf(stderr, "orvane-engineer: --relay must be a ws://, wss://, http:// or https:// address\n");
        return 2;
    }
    EngineerConsole console(endpoint, args[0]);
    QObject::connect(&console, &EngineerConsole::finished, &app, [&app](int code) {
        // Let the close frame go out before the event loop ends.
        QTimer::singleShot(100, &app, [&app, code] { app.exit(code); });
    });
    console.start();
    return app.exec();
}
