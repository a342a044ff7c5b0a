#pragma once
// Pairs desktops, registered under their access code on the desktop endpoint,
// with engineer consoles that join by that code, and relays the engineer
// session between the two. One engineer per desktop at a time.

#include "tool_support.h"

#include <QHash>
#include <QObject>

class PeerLink;

class EngineerRelay : public QObject {
    Q_OBJECT

public:
    explicit EngineerRelay(int helloTimeoutMs, QObject* parent = nullptr);

    void addDesktop(PeerLink* desktop);
    void addEngineer(PeerLink* engineer);

private:
    struct Desk {
        PeerLink* desktop = nullptr;
        PeerLink* engineer = nullptr;
        QString deviceId;
        orvane::tools::Json systemInfo;
    };

    void onDesktopText(PeerLink* desktop, const QString& text);
    void registerDesktop(PeerLink* desktop, const orvane::tools::Json& message);
    void onDesktopClosed(PeerLink* desktop);
    void dropDesktop(const QString& code, const QString& why);

    void onEngineerText(PeerLink* engineer, const QString& text);
    void onEngineerBinary(PeerLink* engineer, const QByteArray& data);
    void joinEngineer(PeerLink* engineer, const orvane::tools::Json& message);
    void refuseJoin(PeerLink* engineer, int closeCode, const QString& error);
    void onEngineerClosed(PeerLink* engineer);
    void endEngineer(Desk& desk, const QString& reason);

    Desk* deskOfEngineer(PeerLink* engineer);

    int helloTimeoutMs_;
    QHash<QString, Desk> desks_;  // by access code
};
