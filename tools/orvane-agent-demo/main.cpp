// orvane-agent-demo: a scripted agent for trying Orvane's agent side on one machine.

#include "demo_agent.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("orvane-agent-demo");
    QCoreApplication::setApplicationVersion(ORVANE_VERSION);
    QCommandLineParser parser;
    parser.setApplicationDescription("A scripted agent (no AI) that desktops pair with by its agent code.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {"relay", "The relay's address (default ws://127.0.0.1:8765/).", "URL", "ws://127.0.0.1:8765/"},
        {"name", "The name shown on the desktop (default \"Demo agent\").", "NAME", "Demo agent"},
    });
    parser.addPositionalArgument("AGENT_CODE", "8 digits to register under; a random code when left out.",
                                 "[AGENT_CODE]");
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    QString code = args.value(0);
    if (code.isEmpty())
        code = QString::number(QRandomGenerator::system()->bounded(10000000, 100000000));
    if (args.size() > 1 || !orvane::tools::isEightDigitCode(code)) {
        std::fprintf(stderr, "orvane-agent-demo: the agent code must be 8 digits; see --help\n");
        return 2;
    }
    const QUrl endpoint = orvane::tools::relayEndpoint(parser.value("relay"), "agent");
    if (!endpoint.isValid()) {
        std::fprintf(stderr, "orvane-agent-demo: --relay must be a ws://, wss://, http:// or https:// address\n");
        return 2;
    }
    DemoAgent agent(endpoint, {code, parser.value("name")});
    QObject::connect(&agent, &DemoAgent::registered, [](const QString& registeredCode) {
        std::printf("agent code: %s\n", qPrintable(registeredCode));
        std::fflush(stdout);
    });
    QObject::connect(&agent, &DemoAgent::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    agent.start();
    return app.exec();
}
