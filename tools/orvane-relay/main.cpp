// orvane-relay: lets desktops, engineer consoles and agents meet on one machine.

#include "relay_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

bool parseOptions(QCoreApplication& app, RelayOptions& options)
{
    QCoreApplication::setApplicationName("orvane-relay");
    QCoreApplication::setApplicationVersion(ORVANE_VERSION);
    QCommandLineParser parser;
    parser.setApplicationDescription("Relays engineer sessions and agent tunnels between Orvane desktops, "
                                     "engineer consoles and agents.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {"port", "TCP port to listen on; 0 picks a free one (default 8765).", "N", "8765"},
        {"listen", "Address to listen on (default 127.0.0.1).", "ADDRESS", "127.0.0.1"},
        {"base", "Base path of the endpoints (default /).", "PATH", "/"},
        {"max-message-kib", "Largest incoming message in KiB (default 16384).", "KIB", "16384"},
        {"max-buffer-kib", "Outgoing buffer per connection in KiB before it is cut off (default 65536).", "KIB",
         "65536"},
    });
    parser.process(app);
    bool portOk = false, messageOk = false, bufferOk = false;
    const uint port = parser.value("port").toUInt(&portOk);
    const qint64 messageKib = parser.value("max-message-kib").toLongLong(&messageOk);
    const qint64 bufferKib = parser.value("max-buffer-kib").toLongLong(&bufferOk);
    options.address = QHostAddress(parser.value("listen"));
    if (!portOk || port > 65535 || options.address.isNull() || !messageOk || messageKib < 1 || !bufferOk
        || bufferKib < 1) {
        std::fprintf(stderr, "orvane-relay: invalid option value; see --help\n");
        return false;
    }
    options.port = static_cast<quint16>(port);
    options.basePath = parser.value("base");
    options.limits.maxMessageBytes = static_cast<quint64>(messageKib) * 1024;
    options.limits.maxPendingBytes = bufferKib * 1024;
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    RelayOptions options;
    if (!parseOptions(app, options))
        return 2;
    RelayServer relay(options);
    if (!relay.listen()) {
        std::fprintf(stderr, "orvane-relay: cannot listen on %s:%u: %s\n", qPrintable(options.address.toString()),
                     options.port, qPrintable(relay.errorString()));
        return 1;
    }
    std::printf("listening on %s\n", qPrintable(relay.url()));
    std::fflush(stdout);
    return app.exec();
}
