#include "services/audit/asciicast_writer.h"

#include "services/audit/audit_entry_writer.h"

#include <QSize>
#include <algorithm>

namespace {

using Kind = AuditTerminalEvent::Kind;

void appendText(QByteArray& line, const QByteArray& utf8)
{
    if (QByteArrayView(utf8).isValidUtf8())
        AuditEntryWriter::appendUtf8String(line, utf8);
    else
        AuditEntryWriter::appendString(line, QString::fromUtf8(utf8));
}

// The monitor's lines end in a bare line feed, which the view turns into a new
// line; a terminal also needs the carriage return.
QByteArray withCarriageReturns(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.count('\n'));
    char previous = 0;
    for (const char c : text) {
        if (c == '\n' && previous != '\r')
            out += '\r';
        out += c;
        previous = c;
    }
    return out;
}

QByteArray seconds(qint64 ms) { return QByteArray::number(double(ms) / 1000.0, 'f', 3); }

}  // namespace

QSize AsciicastWriter::initialGrid(const AuditSessionIndex& index)
{
    for (const AuditTerminalEvent& event : index.events) {
        if (event.kind == Kind::Resize)
            return {event.columns, event.rows};
        if (event.kind == Kind::Output)
            break;
    }
    return {AuditSessionIndex::kDefaultColumns, AuditSessionIndex::kDefaultRows};
}

Result<AsciicastWriter::Outcome> AsciicastWriter::write(const AuditSessionIndex& index, QIODevice& out)
{
    const QSize grid = initialGrid(index);
    QByteArray line = "{\"version\":2,\"width\":" + QByteArray::number(grid.width())
        + ",\"height\":" + QByteArray::number(grid.height())
        + ",\"timestamp\":" + QByteArray::number(std::max<qint64>(0, index.startUtcMs) / 1000)
        + ",\"idle_time_limit\":" + QByteArray::number(kIdleTimeLimitSeconds, 'f', 1) + ",\"title\":";
    AuditEntryWriter::appendString(line, QStringLiteral("Orvane ") + index.sessionId);
    line += ",\"env\":{\"TERM\":\"xterm-256color\"}}\n";

    Outcome outcome;
    AuditOutputReader reader(index);
    if (Status opened = reader.open(); !opened)
        return Error{opened.error()};
    QSize current = grid;
    qint64 lastMs = 0;
    for (const AuditTerminalEvent& event : index.events) {
        const qint64 at = std::max(lastMs, event.atMs);
        if (event.kind == Kind::Resize) {
            const QSize size(event.columns, event.rows);
            if (size == current)
                continue;
            current = size;
            line += '[' + seconds(at) + ",\"r\",\"" + QByteArray::number(size.width()) + 'x'
                + QByteArray::number(size.height()) + "\"]\n";
        } else {
            QByteArray text = reader.bytesOf(event);
            if (index.replay == AuditReplayKind::AgentMonitor)
                text = withCarriageReturns(text);
            if (text.isEmpty())
                continue;
            line += '[' + seconds(at) + ",\"o\",";
            appendText(line, text);
            line += "]\n";
        }
        lastMs = at;
        ++outcome.events;
        if (line.size() >= 1024 * 1024) {
            if (out.write(line) != line.size())
                return Error{QStringLiteral("写入失败：") + out.errorString()};
            line.resize(0);
        }
    }
    if (out.write(line) != line.size())
        return Error{QStringLiteral("写入失败：") + out.errorString()};
    outcome.skipped = index.skipped;
    outcome.skipped += reader.skipped();
    return outcome;
}
