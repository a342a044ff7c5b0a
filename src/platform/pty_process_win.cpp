// Windows: the pseudo console. The child runs attached to a console made by
// CreatePseudoConsole; its input and output are two pipes. A reader thread
// keeps the output flowing into a bounded buffer that the event loop takes
// from, and a watcher thread waits for the child to exit, then closes the
// console, which delivers what it still holds and ends the output.

#include "platform/pty_process.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

constexpr qsizetype kMaxChunk = 128 * 1024;
constexpr qsizetype kBufferLimit = 1024 * 1024;

COORD consoleSize(int columns, int rows)
{
    return COORD{static_cast<SHORT>(std::clamp(columns, 1, 0x7FFF)), static_cast<SHORT>(std::clamp(rows, 1, 0x7FFF))};
}

QString errorText(DWORD code)
{
    wchar_t* message = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    QString text = message ? QString::fromWCharArray(message).trimmed() : QStringLiteral("error %1").arg(code);
    ::LocalFree(message);
    return text;
}

// The child's environment block: "NAME=value" entries, each ended by a NUL,
// the block by another, sorted without regard to case as the system expects.
std::wstring environmentBlock(QStringList entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    std::wstring block;
    for (const QString& entry : std::as_const(entries)) {
        block += entry.toStdWString();
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// One argument on a command line, by the rules the C runtime parses it back with.
QString quotedArgument(const QString& argument)
{
    if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[\\s\"]"))))
        return argument;
    QString quoted = QStringLiteral("\"");
    int backslashes = 0;
    for (QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            quoted += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        quoted += c;
    }
    quoted += QString(backslashes * 2, QLatin1Char('\\')) + QLatin1Char('"');
    return quoted;
}

class WinPtyProcess final : public PtyProcess {
public:
    ~WinPtyProcess() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_room.notify_all();
        if (m_process && !m_exited.load())
            ::TerminateProcess(m_process, 1);
        if (m_stopEvent)
            ::SetEvent(m_stopEvent);
        if (m_watcher.joinable())
            m_watcher.join();  // it closes the console, which ends the reader's pipe
        closeConsole();
        if (m_reader.joinable())
            m_reader.join();
        for (HANDLE handle : {m_process, m_input, m_output, m_stopEvent}) {
            if (handle)
                ::CloseHandle(handle);
        }
    }

    Status start(const StartOptions& options) override
    {
        if (m_process)
            return Error{QStringLiteral("already started")};
        HANDLE inputRead = nullptr;
        HANDLE outputWrite = nullptr;
        if (!::CreatePipe(&inputRead, &m_input, nullptr, 64 * 1024)
            || !::CreatePipe(&m_output, &outputWrite, nullptr, 64 * 1024))
            return Error{QStringLiteral("cannot create pseudo console pipes: ") + errorText(::GetLastError())};
        const HRESULT made =
            ::CreatePseudoConsole(consoleSize(options.columns, options.rows), inputRead, outputWrite, 0, &m_console);
        // The console holds its own copies of its ends.
        ::CloseHandle(inputRead);
        ::CloseHandle(outputWrite);
        if (FAILED(made))
            return Error{QStringLiteral("cannot create pseudo console: ") + errorText(DWORD(made))};

        SIZE_T attributeSize = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
        std::vector<char> attributeStorage(attributeSize);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)
            || !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, m_console,
                                            sizeof m_console, nullptr, nullptr))
            return Error{QStringLiteral("cannot attach pseudo console: ") + errorText(::GetLastError())};

        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        // No inherited standard handles: the child's console is the pseudo console.
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.lpAttributeList = attributes;
        QString line = quotedArgument(options.program);
        for (const QString& argument : options.arguments)
            line += QLatin1Char(' ') + quotedArgument(argument);
        std::wstring commandLine = line.toStdWString();
        std::wstring environment = environmentBlock(options.environment);
        PROCESS_INFORMATION info{};
        const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                              EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                              environment.data(), nullptr, &startup.StartupInfo, &info);
        const DWORD startError = ::GetLastError();
        ::DeleteProcThreadAttributeList(attributes);
        if (!started) {
            closeConsole();
            return Error{QStringLiteral("cannot start shell: ") + errorText(startError)};
        }
        ::CloseHandle(info.hThread);
        m_process = info.hProcess;
        m_pid = info.dwProcessId;
        m_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_reader = std::thread([this] { readOutput(); });
        m_watcher = std::thread([this] { watchExit(); });
        return Status::success();
    }

    void write(const QByteArray& data) override
    {
        if (!m_input || m_ended || data.isEmpty())
            return;
        const char* at = data.constData();
        qint64 left = data.size();
        while (left > 0) {
            DWORD written = 0;
            if (!::WriteFile(m_input, at, static_cast<DWORD>(left), &written, nullptr))
                return;  // the console is gone
            at += written;
            left -= written;
        }
    }

    void resize(int columns, int rows) override
    {
        std::lock_guard lock(m_consoleMutex);
        if (m_console)
            ::ResizePseudoConsole(m_console, consoleSize(columns, rows));
    }

    void setReadingPaused(bool paused) override
    {
        if (paused == m_readingPaused)
            return;
        m_readingPaused = paused;
        if (!paused)
            takeSoon();
    }

    void kill() override
    {
        if (m_process && !m_exited.load())
            ::TerminateProcess(m_process, 1);
    }

    qint64 processId() const override { return m_pid; }
    std::optional<int> exitCode() const override { return m_ended ? m_exitCode : std::nullopt; }

private:
    void closeConsole()
    {
        std::lock_guard lock(m_consoleMutex);
        if (m_console)
            ::ClosePseudoConsole(m_console);
        m_console = nullptr;
    }

    // Posts a turn of `take` to the event loop; safe from any thread.
    void takeSoon()
    {
        QMetaObject::invokeMethod(
            this, [this] { take(); }, Qt::QueuedConnection);
    }

    // Reader thread: the console's output into the buffer, pausing while full.
    void readOutput()
    {
        std::vector<char> chunk(64 * 1024);
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_room.wait(lock, [this] { return m_stopping || m_buffer.size() < kBufferLimit; });
            }
            DWORD got = 0;
            const BOOL ok = ::ReadFile(m_output, chunk.data(), DWORD(chunk.size()), &got, nullptr);
            bool announce = false;
            {
                std::lock_guard lock(m_mutex);
                if (!ok || got == 0) {
                    const DWORD error = ok ? 0 : ::GetLastError();
                    m_readError = error == ERROR_BROKEN_PIPE || error == 0 ? 0 : error;
                    m_outputDone = true;
                } else if (!m_stopping) {
                    m_buffer.append(chunk.data(), got);
                }
                announce = !m_announced;
                m_announced = true;
            }
            if (announce)
                takeSoon();
            if (!ok || got == 0)
                return;
        }
    }

    // Watcher thread: the child's exit, then the console's end.
    void watchExit()
    {
        HANDLE waits[] = {m_process, m_stopEvent};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
            DWORD code = 0;
            m_exitCodeRaw.store(::GetExitCodeProcess(m_process, &code) ? static_cast<int>(code) : -1);
            m_exited.store(true);
        }
        // Closing delivers what the console still holds, then breaks its output pipe.
        closeConsole();
        takeSoon();
    }

    void take()
    {
        if (m_ended || m_readingPaused)
            return;
        QByteArray bytes;
        bool done = false;
        DWORD error = 0;
        {
            std::lock_guard lock(m_mutex);
            bytes = m_buffer.left(kMaxChunk);
            m_buffer.remove(0, bytes.size());
            // The end waits for the exit too: the console is closed only after it.
            done = m_outputDone && m_buffer.isEmpty() && m_exited.load();
            error = m_readError;
            m_announced = !m_buffer.isEmpty();
        }
        m_room.notify_all();
        if (!bytes.isEmpty())
            Q_EMIT outputReady(bytes);
        if (m_ended)
            return;
        if (done) {
            if (error != 0 && !m_failureReported) {
                m_failureReported = true;
                Q_EMIT outputFailed(errorText(error));
            }
            finish();
            return;
        }
        if (m_announced)
            takeSoon();
    }

    void finish()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_exitCode = m_exitCodeRaw.load();
        Q_EMIT outputEnded(*m_exitCode);
    }

    HANDLE m_process = nullptr;
    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    HANDLE m_stopEvent = nullptr;
    HPCON m_console = nullptr;
    std::mutex m_consoleMutex;
    qint64 m_pid = 0;
    std::atomic<bool> m_exited{false};
    std::atomic<int> m_exitCodeRaw{-1};
    bool m_ended = false;
    bool m_readingPaused = false;
    bool m_failureReported = false;
    std::optional<int> m_exitCode;

    std::mutex m_mutex;
    std::condition_variable m_room;
    QByteArray m_buffer;
    bool m_announced = false;
    bool m_outputDone = false;
    DWORD m_readError = 0;
    bool m_stopping = false;
    std::thread m_reader;
    std::thread m_watcher;
};

}  // namespace

std::unique_ptr<PtyProcess> PtyProcess::create() { return std::make_unique<WinPtyProcess>(); }

QString PtyProcess::defaultShell() { return QStringLiteral("cmd.exe"); }
