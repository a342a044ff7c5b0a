#include "platform/insecure_http_overrides.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QWebSocket>
#include <atomic>

namespace {
std::atomic<bool> g_insecure{false};
}

void InsecureHttpOverrides::install() { g_insecure = true; }
bool InsecureHttpOverrides::isInstalled() { return g_insecure; }
void InsecureHttpOverrides::uninstall() { g_insecure = false; }

void applyTlsPolicy(QWebSocket& socket)
{
    if (!InsecureHttpOverrides::isInstalled())
        return;
    QSslConfiguration config = socket.sslConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(config);
    QObject::connect(&socket, &QWebSocket::sslErrors, &socket, [&socket] { socket.ignoreSslErrors(); });
}

void applyTlsPolicy(QNetworkAccessManager& manager)
{
    if (!InsecureHttpOverrides::isInstalled())
        return;
    QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &manager,
                     [](QNetworkReply* reply, const QList<QSslError>&) { reply->ignoreSslErrors(); });
}

void applyTlsPolicy(QSslSocket& socket)
{
    if (!InsecureHttpOverrides::isInstalled())
        return;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&socket] { socket.ignoreSslErrors(); });
}
