#pragma once
// What a session takes from outside, fixed when the services are made: folders,
// the clock, every waiting time, the devices and the few platform answers that
// tests replace. A plain value owned by MainScreenController and read by both sessions.
// Thread: the window's event loop.
// Callbacks: `elevationCheck`'s answer as the platform check gives it (see pty_bridge_service.h).

#include "base/clock.h"
#include "base/timing.h"
#include "models/system_info.h"
#include "platform/paths.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AccessCodeService;
class AgentBackendConnectionService;
class AgentTunnelService;
class AudioPlayer;
class AudioRecorder;
class BackendConnectionService;
class HardwareIdReader;
class InboundUploadController;
class PtyBridgeService;

// The services inside the engineer session and the agent session, as a test
// drives or watches them.
struct EngineerParts {
    BackendConnectionService& link;
    PtyBridgeService& shell;
    AccessCodeService& accessCodes;
};
struct AgentParts {
    AgentBackendConnectionService& link;
    AgentTunnelService& tunnel;
};

// No hosted service exists yet: the built-in backend is a placeholder host that
// never resolves; users and scripts/run name the backend with --connect.
inline const QString kBuiltInBackendUrl = QStringLiteral("https://backend.orvane.invalid/morlet/");

struct ControllerEnvironment {
    Paths paths = Paths::standard();
    // The backend used when no URL is given (tests point it at a local server).
    // The backend URL field starts with it.
    QString defaultBackendUrl = kBuiltInBackendUrl;
    Clock clock;
    Timing timing;
    // The devices behind the identities and voice services; the platform's own
    // when unset.
    std::function<std::unique_ptr<HardwareIdReader>()> hardwareIdReader;
    std::function<std::unique_ptr<AudioRecorder>()> audioRecorder;
    std::function<std::unique_ptr<AudioPlayer>()> audioPlayer;
    // Where both links write their log lines; standard output when unset.
    std::function<void(const QString&)> linkLogSink;
    // Answers whether the program runs elevated (possibly later); the platform's
    // own check when unset.
    std::function<void(std::function<void(bool elevated)>)> elevationCheck;
    // Hand tests the services the sessions make, each once, as they are made (the
    // upload controller when the engineer session starts); nothing when unset.
    // The sessions own the services; a test's reference ends with the session.
    std::function<void(const EngineerParts&)> engineerPartsMade;
    std::function<void(InboundUploadController&)> uploadsMade;
    std::function<void(const AgentParts&)> agentPartsMade;
};

// Who this PC and its user are, loaded once at start-up and shared by both
// sessions.
struct SessionIdentity {
    QString deviceId;
    QString userUuid;
    std::optional<SystemInfo> systemInfo;
};
