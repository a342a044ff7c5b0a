#include "platform/owner_only_security_win.h"

#include <QDir>
#include <aclapi.h>
#include <sddl.h>

QString OwnerOnlySecurity::currentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
    QString text;
    if (size && ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        wchar_t* sid = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
            text = QString::fromWCharArray(sid);
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return text;
}

OwnerOnlySecurity::OwnerOnlySecurity(bool folder)
{
    const QString sid = currentUserSid();
    if (sid.isEmpty())
        return;
    // P: protected, nothing inherited from the parent; one ACE granting the
    // user all access, for folders inherited by files (OI) and folders (CI) below.
    const QString sddl = (folder ? QStringLiteral("D:P(A;OICI;FA;;;%1)") : QStringLiteral("D:P(A;;FA;;;%1)")).arg(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.toStdWString().c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return;
    m_descriptor.reset(descriptor);
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = descriptor;
    m_attributes.bInheritHandle = FALSE;
}

OwnerOnlySecurity OwnerOnlySecurity::forFile() { return OwnerOnlySecurity(false); }
OwnerOnlySecurity OwnerOnlySecurity::forFolder() { return OwnerOnlySecurity(true); }

bool OwnerOnlySecurity::applyTo(const QString& path) const
{
    if (!isValid())
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(m_descriptor.get(), &present, &dacl, &defaulted) || !present)
        return false;
    HANDLE handle = ::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), READ_CONTROL | WRITE_DAC,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD result =
        ::SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, dacl, nullptr);
    ::CloseHandle(handle);
    return result == ERROR_SUCCESS;
}
