#include "platform/console.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
// windows.h first: shellapi.h builds on its types.
#include <windows.h>

#include <shellapi.h>

QStringList programArguments(int, char**)
{
    QStringList arguments;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments << QString::fromWCharArray(wide[i]);
    ::LocalFree(wide);
    return arguments;
}

namespace {

// The window program has no console of its own; started from one (cmd.exe,
// PowerShell) it writes into that one.
HANDLE standardOutput()
{
    HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle && handle != INVALID_HANDLE_VALUE)
        return handle;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return nullptr;
    handle = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

}  // namespace

void useBinaryStandardOutput()
{
    std::fflush(stdout);
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

void writeStandardOutput(const QString& text)
{
    std::fflush(stdout);
    HANDLE handle = standardOutput();
    if (!handle)
        return;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        const std::wstring wide = text.toStdWString();
        DWORD written = 0;
        ::WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    const char* at = bytes.constData();
    DWORD left = DWORD(bytes.size());
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle, at, left, &written, nullptr))
            return;
        at += written;
        left -= written;
    }
}
