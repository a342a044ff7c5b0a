#pragma once
// The Windows form of the modes 0600 and 0700: a protected access list that
// grants the current user, and nobody else, full control; for folders it is
// inherited by everything created inside. Used by the platform's file code only.
// Thread: any; one value is used by one thread at a time.

#include <QString>
#include <memory>
#include <windows.h>

class OwnerOnlySecurity {
public:
    static OwnerOnlySecurity forFile();
    static OwnerOnlySecurity forFolder();

    // False when the user's identity or the access list could not be made.
    bool isValid() const { return m_descriptor != nullptr; }
    // For CreateFileW and CreateDirectoryW; the object must outlive the call.
    SECURITY_ATTRIBUTES* attributes() { return &m_attributes; }
    // Replaces the access list of an existing file or folder, links not followed.
    bool applyTo(const QString& path) const;

    // The current user's SID as text ("S-1-5-21-..."), empty when unknown.
    static QString currentUserSid();

private:
    explicit OwnerOnlySecurity(bool folder);
    struct FreeLocal {
        void operator()(void* memory) const { ::LocalFree(memory); }
    };
    std::unique_ptr<void, FreeLocal> m_descriptor;
    SECURITY_ATTRIBUTES m_attributes{};
};
