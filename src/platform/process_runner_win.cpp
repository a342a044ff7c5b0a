// Windows: `cmd.exe /c "command"` from the system folder, its two output
// streams read through overlapped pipes by one worker thread, decoded from the
// system's default code page. The child runs in a job object, so that its
// exit, the time limit or the end of its owner ends every process the command
// started.

#include "platform/process_runner.h"

#include "platform/code_page_win.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <windows.h>

namespace {

// After cmd.exe has exited, output still in its pipes gets this long to arrive;
// a process outside the job that keeps a pipe open cannot hold the answer longer.
constexpr DWORD kLingerLimitMs = 1000;

struct KeptOutput {
    QByteArray head;
    qint64 discarded = 0;

    void add(const char* data, qint64 size)
    {
        const qint64 room = std::max<qint64>(0, ProcessRunner::kMaxKeptBytesPerStream - head.size());
        const qint64 taken = std::min<qint64>(room, size);
        if (taken > 0)
            head.append(data, taken);
        discarded += size - taken;
    }
};

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset(HANDLE handle = nullptr)
    {
        if (m_handle)
            ::CloseHandle(m_handle);
        m_handle = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }
    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HANDLE m_handle = nullptr;
};

// One output stream of the child: our overlapped end and the child's end.
struct OutputPipe {
    Handle ours;
    Handle childs;
    Handle event;
    OVERLAPPED overlapped{};
    std::unique_ptr<char[]> buffer{new char[64 * 1024]};
    bool open = true;
    bool pending = false;
    KeptOutput kept;

    bool create()
    {
        static std::atomic<unsigned> serial{0};
        const std::wstring name =
            QStringLiteral("\\\\.\\pipe\\orvane-run-%1-%2").arg(::GetCurrentProcessId()).arg(++serial).toStdWString();
        ours.reset(
            ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
        if (!ours)
            return false;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        childs.reset(
            ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped.hEvent = event.get();
        return childs && event;
    }

    // Reads until a read has to wait or the stream has ended.
    void readOn()
    {
        while (open && !pending) {
            DWORD got = 0;
            ::ResetEvent(event.get());
            if (::ReadFile(ours.get(), buffer.get(), 64 * 1024, &got, &overlapped)) {
                kept.add(buffer.get(), got);
                continue;
            }
            if (::GetLastError() == ERROR_IO_PENDING)
                pending = true;
            else
                open = false;  // ERROR_BROKEN_PIPE: every writer has closed its end
        }
    }

    void completeRead()
    {
        DWORD got = 0;
        pending = false;
        if (::GetOverlappedResult(ours.get(), &overlapped, &got, FALSE)) {
            kept.add(buffer.get(), got);
            readOn();
        } else if (::GetLastError() == ERROR_IO_INCOMPLETE) {
            pending = true;
        } else {
            open = false;
        }
    }

    void stop()
    {
        if (pending) {
            DWORD got = 0;
            ::CancelIoEx(ours.get(), &overlapped);
            ::GetOverlappedResult(ours.get(), &overlapped, &got, TRUE);
            pending = false;
        }
        open = false;
    }
};

// What the caller's side keeps: the job, so that the time limit and the owner's
// end can end the process tree, and whether the answer was given.
struct RunState {
    std::function<void(ShellCommandOutcome)> done;
    QElapsedTimer stopwatch;
    bool answered = false;
    Handle job;
};

void answer(const std::shared_ptr<RunState>& state, ShellCommandOutcome outcome)
{
    if (state->answered)
        return;
    state->answered = true;
    outcome.elapsedMs = state->stopwatch.elapsed();
    state->done(std::move(outcome));
}

// The command line of cmd.exe. The command travels as the one argument after
// /c, in a pair of double quotes that cmd.exe itself takes off again (the rule
// of "cmd /?"): what the user typed reaches the interpreter unchanged, quotes
// and all. The C runtime's backslash escapes would mean nothing to cmd.exe.
std::wstring commandLineFor(const QString& command)
{
    return (QStringLiteral("cmd.exe /c \"") + command + QLatin1Char('"')).toStdWString();
}

std::wstring systemCmdPath()
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return L"cmd.exe";
    return std::wstring(folder, length) + L"\\cmd.exe";
}

QString lastErrorText()
{
    const DWORD code = ::GetLastError();
    wchar_t* message = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    QString text = message ? QString::fromWCharArray(message).trimmed() : QStringLiteral("error %1").arg(code);
    ::LocalFree(message);
    return text;
}

// Runs on the worker: reads both streams until they end and the process has
// exited, then gives the outcome. Once cmd.exe has exited the rest of its tree
// (background jobs) is ended with the job; what is still in the pipes gets the
// linger to arrive.
ShellCommandOutcome collect(HANDLE process, HANDLE job, OutputPipe& out, OutputPipe& err)
{
    out.readOn();
    err.readOn();
    bool exited = false;
    ULONGLONG lingerEnd = 0;
    while (!exited || out.open || err.open) {
        HANDLE waits[3];
        OutputPipe* pipes[3] = {};
        DWORD count = 0;
        if (!exited)
            waits[count++] = process;
        for (OutputPipe* pipe : {&out, &err}) {
            if (pipe->pending) {
                pipes[count] = pipe;
                waits[count++] = pipe->event.get();
            }
        }
        if (count == 0)
            break;
        DWORD timeout = INFINITE;
        if (exited) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= lingerEnd)
                break;
            timeout = static_cast<DWORD>(lingerEnd - now);
        }
        const DWORD result = ::WaitForMultipleObjects(count, waits, FALSE, timeout);
        if (result == WAIT_TIMEOUT || result == WAIT_FAILED)
            break;
        const DWORD index = result - WAIT_OBJECT_0;
        if (index >= count)
            break;
        if (pipes[index]) {
            pipes[index]->completeRead();
        } else {
            exited = true;
            if (job)
                ::TerminateJobObject(job, 0);
            lingerEnd = ::GetTickCount64() + kLingerLimitMs;
        }
    }
    out.stop();
    err.stop();
    if (!exited)
        ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ShellCommandOutcome outcome;
    outcome.end = ShellCommandOutcome::End::Exited;
    outcome.exitCode = ::GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
    const unsigned codePage = systemCodePage();
    outcome.stdoutText = decodeCodePage(out.kept.head, codePage);
    outcome.stderrText = decodeCodePage(err.kept.head, codePage);
    outcome.stdoutDiscardedBytes = out.kept.discarded;
    outcome.stderrDiscardedBytes = err.kept.discarded;
    return outcome;
}

// Lives as a child of the caller's context: its end ends the command's tree.
class RunGuard : public QObject {
public:
    RunGuard(QObject* context, std::shared_ptr<RunState> state) : QObject(context), m_state(std::move(state)) {}
    ~RunGuard() override { endTree(); }
    void endTree()
    {
        if (m_state->job)
            ::TerminateJobObject(m_state->job.get(), 1);
    }

private:
    std::shared_ptr<RunState> m_state;
};

ShellCommandOutcome failure(const QString& errorText)
{
    ShellCommandOutcome outcome;
    outcome.end = ShellCommandOutcome::End::Failed;
    outcome.errorText = errorText;
    return outcome;
}

}  // namespace

void ProcessRunner::runShellCommand(const QString& command, int timeoutMs, QObject* context,
                                    std::function<void(ShellCommandOutcome)> done)
{
    auto state = std::make_shared<RunState>();
    state->done = std::move(done);
    state->stopwatch.start();
    auto* guard = new RunGuard(context, state);
    QPointer<RunGuard> alive(guard);
    auto fail = [guard, alive, state](const QString& text) {
        QMetaObject::invokeMethod(
            guard,
            [alive, state, text] {
                answer(state, failure(text));
                if (alive)
                    alive->deleteLater();
            },
            Qt::QueuedConnection);
    };

    auto out = std::make_shared<OutputPipe>();
    auto err = std::make_shared<OutputPipe>();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    state->job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (!out->create() || !err->create() || !input || !state->job)
        return fail(lastErrorText());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = out->childs.get();
    startup.hStdError = err->childs.get();
    PROCESS_INFORMATION info{};
    const std::wstring program = systemCmdPath();
    std::wstring line = commandLineFor(command);
    // Started suspended, so that it is in the job before it can start anything.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &info))
        return fail(lastErrorText());
    auto process = std::make_shared<Handle>(info.hProcess);
    Handle thread(info.hThread);
    // Our copies of the child's ends go, so that the streams end with the child.
    out->childs.reset();
    err->childs.reset();
    input.reset();
    if (!::AssignProcessToJobObject(state->job.get(), process->get())) {
        // Without the job only cmd.exe itself can be ended; it still runs.
        state->job.reset();
    }
    ::ResumeThread(thread.get());
    thread.reset();

    auto* limit = new QTimer(guard);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, guard, [guard, state] {
        guard->endTree();
        ShellCommandOutcome outcome;
        outcome.end = ShellCommandOutcome::End::TimedOut;
        answer(state, outcome);
    });
    limit->start(timeoutMs);

    std::thread([alive, state, out, err, process] {
        ShellCommandOutcome outcome = collect(process->get(), state->job.get(), *out, *err);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, state, outcome = std::move(outcome)]() mutable {
                if (!alive)
                    return;  // the owner is gone; so is the command's tree
                answer(state, std::move(outcome));
                alive->deleteLater();
            },
            Qt::QueuedConnection);
    }).detach();
}
