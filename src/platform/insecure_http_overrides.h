#pragma once
// The command line's insecure mode: one process-wide switch, installed at start-up
// before any network client exists. Every WebSocket, HTTP client and TLS socket the
// program creates passes through applyTlsPolicy() right after construction, so the
// switch reaches all of them; without it certificates are checked as usual.

class QNetworkAccessManager;
class QSslSocket;
class QWebSocket;

class InsecureHttpOverrides {
public:
    // Accept every server certificate, for every host and port, from now on.
    static void install();
    static bool isInstalled();
    // Back to normal certificate checks (tests switch the mode both ways).
    static void uninstall();
};

// Apply the current mode to a freshly created client.
void applyTlsPolicy(QWebSocket& socket);
void applyTlsPolicy(QNetworkAccessManager& manager);
void applyTlsPolicy(QSslSocket& socket);
