// Seeking from the emulators kept at points of a session: a recording that
// goes through the alternate screen, scroll regions, colours, wide characters,
// line-drawing charsets, saved cursors, resizes, sequences cut between two
// pieces of output and floods past the scroll-back, with points that fall in
// the middle of each. A seek from a point, in any order, leaves the view as a
// straight replay from the start leaves it: every cell of the screen and of
// the scroll-back, the cursor, the modes (seen in what the output after the
// seek does).

#include "services/audit/audit_entry_writer.h"
#include "services/audit/audit_session_file.h"
#include "ui/playback/session_checkpoints.h"
#include "ui/playback/session_replay.h"
#include "ui/terminal/terminal_panel_state.h"
#include "ui/terminal/terminal_panel_view.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>

namespace {

QByteArray entry(qint64 ms, const char* type, const QByteArray& tail = {})
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1717225200000 + ms, Qt::UTC);
    return "{\"timestamp\":\"" + AuditEntryWriter::timestamp(at).toUtf8()
        + "\",\"sessionId\":\"1717225200000\",\"deviceId\":\"d\",\"type\":\"" + type + '"' + tail + "}\n";
}

// Pieces of output, each its own event (100 ms apart), and grids between them.
class Recording {
public:
    void output(const QString& text)
    {
        QByteArray tail = ",\"data\":";
        AuditEntryWriter::appendString(tail, text);
        m_bytes += entry(m_ms += 100, "TERMINAL_OUTPUT", tail);
    }
    void grid(int columns, int rows)
    {
        m_bytes += entry(m_ms += 100, "TERMINAL_RESIZE",
                         ",\"columns\":" + QByteArray::number(columns) + ",\"rows\":" + QByteArray::number(rows));
    }
    QByteArray bytes() const { return entry(0, "SESSION_START") + m_bytes + entry(m_ms + 100, "SESSION_END"); }

private:
    QByteArray m_bytes;
    qint64 m_ms = 0;
};

QByteArray recording(int rounds)
{
    Recording r;
    std::mt19937 random(7);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    r.grid(100, 30);
    for (int round = 0; round < rounds; ++round) {
        // Coloured listing lines: 16, 256 and direct colours, wide and combining characters.
        QString listing;
        for (int i = 0; i < 25 + pick(20); ++i)
            listing +=
                QStringLiteral(
                    "\x1b[0%1;3%2mdir%3\x1b[0m \x1b[38;5;%4m中文字\x1b[48;2;%5;40;90m e\u0301 🙂 \x1b[0m%6\r\n")
                    .arg(pick(2))
                    .arg(pick(8))
                    .arg(round)
                    .arg(pick(256))
                    .arg(pick(256))
                    .arg(i);
        r.output(listing);
        // A colour sequence cut between two pieces, and one with more than 16 parameters.
        r.output(QStringLiteral("\x1b[1;38;5;"));
        r.output(QStringLiteral("196mred on \x1b[1;2;3;4;5;7;9;22;23;24;25;27;29;31;41;38;5;82;48;2;1;2;3mmany"));
        // A line that fills the row ends one piece: the next character wraps it.
        r.output(QString(100, QLatin1Char('=')).left(round % 2 ? 100 : 120));
        r.output(QStringLiteral("W\x1b[0m\r\n"));
        // The alternate screen, drawn over several pieces, with a scroll region inside.
        r.output(QStringLiteral("\x1b[?1049h\x1b[H\x1b[2J\x1b[44m status %1 \x1b[0m").arg(round));
        for (int row = 2; row < 20; ++row)
            r.output(QStringLiteral("\x1b[%1;1H\x1b[3%2m~ %3 行\x1b[K").arg(row).arg(pick(8)).arg(row * round));
        r.output(QStringLiteral("\x1b[5;15r\x1b[15;1H"));
        for (int i = 0; i < 8; ++i)
            r.output(QStringLiteral("\nregion %1 \x1b[7mrev\x1b[27m").arg(i));
        r.output(QStringLiteral("\x1b[r\x1b[?25l"));
        r.output(QStringLiteral("\x1b[?25h\x1b[?1049l"));
        // Line drawing, its charset left on between pieces; a saved cursor.
        r.output(QStringLiteral("\x1b[32m\x1b(0lqqqqk\r\n"));
        r.output(QStringLiteral("x    x\x1b"
                                "7\r\nmqqqqj\x1b(B"));
        r.output(QStringLiteral("\x1b"
                                "8 back\x1b[0m\r\n"));
        // Insert mode across pieces, tab stops.
        r.output(QStringLiteral("abcdef\x1b[4D\x1b[4h"));
        r.output(QStringLiteral("INS\x1b[4l\r\n\x1b[3g\x1b[10C\x1bH\r\tTAB\r\n"));
        // A scroll region on the main screen, left in place for a while.
        r.output(QStringLiteral("\x1b[3;12r\x1b[12;1H"));
        for (int i = 0; i < 6; ++i)
            r.output(QStringLiteral("scroll %1\r\n").arg(i));
        r.output(QStringLiteral("\x1b[r"));
        if (round % 3 == 2)
            r.grid(round % 2 ? 120 : 80, round % 2 ? 40 : 24);
        // Now and then a flood of plain lines past the scroll-back.
        if (round % 4 == 1) {
            QString flood;
            for (int i = 0; i < 6000; ++i)
                flood += QStringLiteral("%1\r\n").arg(i);
            r.output(flood);
        }
    }
    return r.bytes();
}

// Every cell of every line, the cursor and the modes, as one digest.
QByteArray digest(const TerminalPanelState& state)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](qint64 value) { hash.addData(QByteArrayView(reinterpret_cast<const char*>(&value), 8)); };
    const auto addColour = [&add](const VTermColor& colour) {
        add(colour.type);
        add(VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx
                                            : (colour.rgb.red << 16 | colour.rgb.green << 8 | colour.rgb.blue));
    };
    add(state.columns());
    add(state.rows());
    add(state.cursor().row);
    add(state.cursor().col);
    add(state.cursorVisible());
    add(state.lineFeedsReachScrollback());
    add(state.scrollbackSize());
    for (int i = 0; i < state.lineCount(); ++i) {
        const TerminalLine line = state.line(i);
        add(qint64(line.size()));
        for (const TerminalCell& cell : line) {
            add(cell.ch);
            add(cell.combining);
            add(cell.width);
            add(cell.flags);
            addColour(cell.fg);
            addColour(cell.bg);
        }
    }
    return hash.result().toHex();
}

QString screenText(const TerminalPanelState& state)
{
    return state.text(state.scrollbackSize(), state.lineCount() - 1);
}

struct SpacingCase {
    const char* name;
    int rounds;  // of the recording
    SessionCheckpoints::Spacing spacing;
    bool budgetBinds;  // the budget is too small for every planned point
};

void PrintTo(const SpacingCase& c, std::ostream* os) { *os << c.name; }

const SpacingCase kCases[] = {
    // Every piece of output ends where a point is kept: a point in the middle
    // of every sequence, every mode and every screen.
    {"PointAfterEveryPiece", 1, {1, 1000, qint64(1) << 40}, false},
    {"PointsEvery4KiB", 8, {4096, 64, qint64(1) << 40}, false},
    {"EightPointsAtMost", 8, {1024, 8, qint64(1) << 40}, false},
    {"BudgetForAFew", 8, {4096, 64, 24 << 20}, true},
};

// A recording, and its straight replay at the moments a test seeks to.
struct Played {
    struct Moment {
        qint64 replayMs;
        QByteArray digest;
        QString screen;
    };
    QTemporaryDir dir;
    AuditSessionIndex index;
    std::vector<Moment> moments;
};

// Made once for each length of recording, for the cases that share it.
const Played& played(int rounds)
{
    static std::map<int, std::unique_ptr<Played>> made;
    std::unique_ptr<Played>& slot = made[rounds];
    if (slot)
        return *slot;
    slot = std::make_unique<Played>();
    Played& p = *slot;
    const QString path = p.dir.filePath(QStringLiteral("session_09-00-00_17172252.jsonl"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return p;
    file.write(recording(rounds));
    file.close();
    Result<AuditSessionIndex> index = AuditSessionFile::index(path);
    if (!index.ok())
        return p;
    p.index = std::move(index).value();

    // The moments to seek to: those around every point a case on this
    // recording plans, and a sample of the rest. A point at event e is fed
    // with the events before it.
    std::set<size_t> events;
    for (const SpacingCase& c : kCases) {
        if (c.rounds != rounds)
            continue;
        for (const size_t point : SessionCheckpoints(p.index, c.spacing).planned()) {
            for (size_t e = point > 2 ? point - 2 : 0; e <= point + 1 && e < p.index.events.size(); ++e)
                events.insert(e);
        }
    }
    for (size_t e = 0; e < p.index.events.size(); e += 17)
        events.insert(e);

    // The straight replay, forwards only from the start: at each event, and between it and the next.
    TerminalPanelView view;
    SessionReplay straight(p.index, view, nullptr, &SessionReplay::steadyMs, std::nullopt);
    for (const size_t e : events) {
        for (const qint64 at : {p.index.events[e].replayMs, p.index.events[e].replayMs + 50}) {
            straight.seekNow(at);
            p.moments.push_back({at, digest(view.state()), screenText(view.state())});
        }
    }
    return p;
}

class SessionCheckpointsTest : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(SessionCheckpointsTest, SeeksInAnyOrderShowWhatAStraightReplayShows)
{
    const SessionCheckpoints::Spacing spacing = GetParam().spacing;
    const Played& recorded = played(GetParam().rounds);
    ASSERT_FALSE(recorded.moments.empty());
    ASSERT_EQ(recorded.index.skipped.total(), 0);
    TerminalPanelView view;
    SessionReplay replay(recorded.index, view, nullptr, &SessionReplay::steadyMs, spacing);
    ASSERT_NE(replay.checkpoints(), nullptr);
    replay.checkpoints()->waitUntilBuilt();
    const std::vector<size_t> planned = replay.checkpoints()->planned();
    ASSERT_GE(planned.size(), 2u) << "points planned";
    if (GetParam().budgetBinds) {
        EXPECT_LT(planned.size(), size_t(spacing.mostPoints));
    }
    EXPECT_LE(replay.checkpoints()->mostBytes(), spacing.budgetBytes);

    // Every moment, in a shuffled order: seeks back and forth.
    std::vector<size_t> visits(recorded.moments.size());
    std::iota(visits.begin(), visits.end(), size_t(0));
    std::shuffle(visits.begin(), visits.end(), std::mt19937(11));
    // Each seek is followed by the next moment, fed on from there: what the
    // emulator holds beyond its cells (the pen, the charsets, a saved cursor, a
    // sequence begun) shows in what the next output does.
    const auto expectAt = [&](size_t i) {
        const Played::Moment& moment = recorded.moments[i];
        replay.seekNow(moment.replayMs);
        return digest(view.state()) == moment.digest ? ::testing::AssertionSuccess()
                                                     : ::testing::AssertionFailure()
                << "at " << moment.replayMs << " ms; expected:\n"
                << moment.screen.toStdString() << "\n--- after the seek ---\n"
                << screenText(view.state()).toStdString();
    };
    // Every seek back to a moment past the first point goes on from a point.
    const qint64 firstPointMs = recorded.index.events[planned.front() - 1].replayMs;
    int backPastAPoint = 0;
    qint64 lastMs = 0;
    for (const size_t i : visits) {
        replay.checkpoints()->waitUntilBuilt();  // a point taken is fed again meanwhile
        const int fromPoints = replay.seeksFromCheckpoints();
        const qint64 ms = recorded.moments[i].replayMs;
        const bool back = ms + 50 < lastMs && ms >= firstPointMs;
        ASSERT_TRUE(expectAt(i));
        if (back) {
            ++backPastAPoint;
            EXPECT_EQ(replay.seeksFromCheckpoints(), fromPoints + 1) << "back to " << ms << " ms";
        }
        size_t next = i + 1;  // past the pause after the same piece
        while (next < recorded.moments.size() && recorded.moments[next].replayMs <= recorded.moments[i].replayMs + 50)
            ++next;
        lastMs = ms;
        if (next < recorded.moments.size()) {
            ASSERT_TRUE(expectAt(next)) << "fed on from " << recorded.moments[i].replayMs << " ms";
            lastMs = recorded.moments[next].replayMs;
        }
    }
    EXPECT_GT(backPastAPoint, 0);
    EXPECT_LE(replay.checkpoints()->readyBytes(), spacing.budgetBytes);
    EXPECT_LE(replay.checkpoints()->mostBytes(), spacing.budgetBytes);
}

INSTANTIATE_TEST_SUITE_P(Spacings, SessionCheckpointsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SpacingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
