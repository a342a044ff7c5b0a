// A real shell session (a coloured ls, vim through a resize, top) recorded
// into the audit log while a live mirror shows it, then played back: the
// replay ends on the mirror's screen cell for cell, a seek to any moment shows
// that moment's screen, and the asciicast export fed to a bare libvterm ends
// on the same characters.

#include "services/audit/asciicast_writer.h"
#include "services/audit/audit_logger.h"
#include "services/audit/audit_session_file.h"
#include "services/engineer/pty_bridge_service.h"
#include "services/engineer/zmodem_monitor.h"
#include "shell/shell_test_support.h"
#include "ui/playback/session_replay.h"
#include "ui/terminal/csi_parameter_bound.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_feeder.h"
#include "ui/terminal/terminal_panel_state.h"
#include "ui/terminal/terminal_panel_view.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vterm.h>

namespace {

using shell_test::waitUntil;

// The screen of a view: every cell with its attributes, and the cursor.
struct Screen {
    int columns = 0;
    int rows = 0;
    VTermPos cursor{0, 0};
    std::vector<TerminalLine> lines;
    QStringList text;
};

Screen capture(const TerminalPanelState& state)
{
    Screen screen{state.columns(), state.rows(), state.cursor(), {}, {}};
    for (int row = 0; row < state.rows(); ++row) {
        screen.lines.push_back(state.line(state.scrollbackSize() + row));
        screen.text << state.lineText(state.scrollbackSize() + row);
    }
    return screen;
}

bool sameCell(const TerminalCell& a, const TerminalCell& b)
{
    VTermColor afg = a.fg, bfg = b.fg, abg = a.bg, bbg = b.bg;
    return a.ch == b.ch && a.combining == b.combining && a.width == b.width && a.flags == b.flags
        && vterm_color_is_equal(&afg, &bfg) && vterm_color_is_equal(&abg, &bbg);
}

// Empty when equal; else the first cells that differ.
std::string difference(const Screen& expected, const Screen& actual)
{
    if (expected.columns != actual.columns || expected.rows != actual.rows)
        return "grid " + std::to_string(actual.columns) + "x" + std::to_string(actual.rows) + " instead of "
            + std::to_string(expected.columns) + "x" + std::to_string(expected.rows);
    if (expected.cursor.row != actual.cursor.row || expected.cursor.col != actual.cursor.col)
        return "cursor differs";
    for (int row = 0; row < expected.rows; ++row) {
        const TerminalLine& a = expected.lines[size_t(row)];
        const TerminalLine& b = actual.lines[size_t(row)];
        const size_t cells = std::max(a.size(), b.size());
        for (size_t column = 0; column < cells; ++column) {
            const TerminalCell blank;
            if (!sameCell(column < a.size() ? a[column] : blank, column < b.size() ? b[column] : blank))
                return "row " + std::to_string(row) + " column " + std::to_string(column) + ":\n"
                    + expected.text.join('\n').toStdString() + "\n--- replayed ---\n"
                    + actual.text.join('\n').toStdString();
        }
    }
    return {};
}

// A bare libvterm with a scroll-back of its own, as a terminal player has.
class BareTerminal {
public:
    BareTerminal(int rows, int columns) : m_vterm(vterm_new(rows, columns))
    {
        vterm_set_utf8(m_vterm, 1);
        // Answers to the programs' queries go nowhere, as in a player.
        vterm_output_set_callback(
            m_vterm, [](const char*, size_t, void*) {}, nullptr);
        m_screen = vterm_obtain_screen(m_vterm);
        static const VTermScreenCallbacks callbacks = [] {
            VTermScreenCallbacks c{};
            c.sb_pushline = [](int cols, const VTermScreenCell* cells, void* user) {
                static_cast<BareTerminal*>(user)->m_scrollback.emplace_back(cells, cells + cols);
                return 1;
            };
            c.sb_popline = [](int cols, VTermScreenCell* cells, void* user) {
                auto& back = static_cast<BareTerminal*>(user)->m_scrollback;
                if (back.empty())
                    return 0;
                VTermScreenCell blank{};
                blank.width = 1;  // a cell of width 0 would hold libvterm's loops
                for (int i = 0; i < cols; ++i)
                    cells[i] = i < int(back.back().size()) ? back.back()[size_t(i)] : blank;
                back.pop_back();
                return 1;
            };
            return c;
        }();
        vterm_screen_set_callbacks(m_screen, &callbacks, this);
        vterm_screen_reset(m_screen, 1);
        // libvterm 0.1.4 loops forever on a repeat before the first character
        // it printed, as the views know: print one and erase it.
        write(" \r\x1b[K");
    }
    ~BareTerminal() { vterm_free(m_vterm); }

    // Through the bound on control sequences that any player of libvterm needs.
    void write(const std::string& text)
    {
        const QByteArray bound = m_bound.pass(QByteArrayView(text.data(), qsizetype(text.size())));
        const std::string bytes = bound.toStdString();
        for (size_t at = 0; at < bytes.size(); at += 4096)
            vterm_input_write(m_vterm, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
    }
    void resize(int rows, int columns) { vterm_set_size(m_vterm, rows, columns); }

    QStringList text() const
    {
        int rows = 0, columns = 0;
        vterm_get_size(m_vterm, &rows, &columns);
        QStringList lines;
        for (int row = 0; row < rows; ++row) {
            QString line;
            for (int column = 0; column < columns; ++column) {
                VTermScreenCell cell;
                vterm_screen_get_cell(m_screen, {row, column}, &cell);
                if (cell.chars[0] == 0xFFFFFFFF)
                    continue;
                line += cell.chars[0] ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&cell.chars[0]), 1)
                                      : QStringLiteral(" ");
                column += std::max(1, int(cell.width)) - 1;
            }
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            lines << line;
        }
        return lines;
    }

private:
    VTerm* m_vterm;
    VTermScreen* m_screen;
    std::deque<std::vector<VTermScreenCell>> m_scrollback;
    CsiParameterBound m_bound;
};

class RecordedSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_environment.set("TERM", QByteArray("xterm-256color"));
        m_environment.set("LANG", QByteArray("C.UTF-8"));
        m_logger.setClock([this] { return QDateTime::currentDateTimeUtc().addMSecs(m_offsetMs); });
        ASSERT_TRUE(m_logger.startSession(QStringLiteral("1709427907000"), QStringLiteral("d")).ok());
        m_path = *m_logger.logFilePath();
        m_bridge.attachMonitor(&m_monitor);
        QObject::connect(&m_bridge, &PtyBridgeService::terminalOutput, &m_live, &TerminalPanel::write);
        m_live.resize(900, 600);
        m_live.show();
    }

    // Everything so far is on the live screen and in the log: keep the screen,
    // and let what follows come ten seconds later on the log's clock.
    void checkpoint()
    {
        m_live.view()->feeder().flush();
        m_shots.push_back({capture(m_live.view()->state()), QDateTime::currentMSecsSinceEpoch() + m_offsetMs});
        m_offsetMs += 10000;
    }

    // As the engineer session does: the view, the log, then the shell.
    void setGrid(int columns, int rows, bool starts)
    {
        if (starts)
            m_live.startSession(columns, rows);
        else
            m_live.setGrid(columns, rows);
        m_logger.logTerminalResize(columns, rows);
    }

    ::testing::AssertionResult liveShows(const QString& text)
    {
        const TerminalPanelState& state = m_live.view()->state();
        if (waitUntil([&] {
                m_live.view()->feeder().flush();
                return state.text(0, state.lineCount() - 1).contains(text);
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << text.toStdString() << " not shown in:\n"
                                             << capture(state).text.join('\n').toStdString();
    }

    struct Shot {
        Screen screen;
        qint64 utcMs;
    };

    shell_test::ShellEnvironment m_environment;
    QTemporaryDir m_documents;
    qint64 m_offsetMs = 0;
    AuditLogger m_logger{m_documents.path()};
    ZmodemMonitor m_monitor;
    PtyBridgeService m_bridge{m_logger};
    TerminalPanel m_live;
    QString m_path;
    std::vector<Shot> m_shots;
};

TEST_F(RecordedSessionTest, ReplayShowsTheLiveScreensCellForCellAndSoDoesItsAsciicast)
{
    for (const char* program : {"vim", "top", "ls"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed";

    setGrid(100, 30, true);
    bool started = false;
    m_bridge.start(false, 100, 30, [&started](Status status) { started = status.ok(); });
    ASSERT_TRUE(waitUntil([&] { return started; }));
    QSignalSpy exited(&m_bridge, &PtyBridgeService::onExit);

    m_bridge.write("ls --color=always -la /usr/bin | head -40; echo MARK-$((40+1))\n");
    ASSERT_TRUE(liveShows(QStringLiteral("MARK-41")));
    checkpoint();

    m_bridge.write("vim -u NONE -N -i NONE -n /etc/passwd\n");
    ASSERT_TRUE(liveShows(QStringLiteral("\"/etc/passwd\"")));
    checkpoint();
    setGrid(120, 40, false);
    m_bridge.resize(120, 40);
    // vim draws its screen again for the new size, down to the last row of tildes.
    const TerminalPanelState& live = m_live.view()->state();
    ASSERT_TRUE(waitUntil([&] {
        m_live.view()->feeder().flush();
        return live.rows() == 40 && live.lineText(live.scrollbackSize() + 38) == QLatin1String("~");
    })) << capture(live).text.join('\n').toStdString();
    checkpoint();
    m_bridge.write("\x1b:q!\r");
    // Back at the prompt before typing on: what vim had not read yet it drops.
    ASSERT_TRUE(waitUntil([&] {
        m_live.view()->feeder().flush();
        const QStringList rows = capture(live).text;
        const qsizetype command = rows.indexOf(QStringLiteral("$ vim -u NONE -N -i NONE -n /etc/passwd"));
        return command >= 0 && command + 1 < rows.size() && rows[command + 1] == QLatin1String("$");
    })) << capture(live).text.join('\n').toStdString();

    m_bridge.write("top -d 0.2 -n 8\n");  // ends by itself: keys typed at its start are flushed
    ASSERT_TRUE(liveShows(QStringLiteral("Tasks:")));
    checkpoint();
    ASSERT_TRUE(waitUntil([&] {
        m_live.view()->feeder().flush();
        return live.lineText(live.scrollbackSize() + live.cursor().row) == QLatin1String("$");
    })) << capture(live).text.join('\n').toStdString();
    m_bridge.write("echo MARK-$((42+1))\n");
    ASSERT_TRUE(liveShows(QStringLiteral("MARK-43")));
    m_bridge.write("exit\n");
    ASSERT_TRUE(exited.wait(30000) || !exited.isEmpty());
    checkpoint();
    m_logger.endSession();

    Result<AuditSessionIndex> opened = AuditSessionFile::index(m_path);
    ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
    const AuditSessionIndex index = std::move(opened).value();
    EXPECT_EQ(index.skipped.total(), 0);
    EXPECT_EQ(index.replay, AuditReplayKind::Shell);

    TerminalPanel replayed;
    replayed.resize(900, 600);
    replayed.show();
    SessionReplay replay(index, *replayed.view());
    replay.seekNow(replay.duration());
    EXPECT_EQ(difference(m_shots.back().screen, capture(replayed.view()->state())), "") << "at the end";

    // Each moment lies in the pause after its last output: backwards and forwards.
    const auto momentOf = [&](const Shot& shot) {
        qint64 at = 0;
        for (const AuditTerminalEvent& event : index.events)
            if (event.atMs <= shot.utcMs - index.startUtcMs)
                at = event.replayMs;
        return at + AuditSessionFile::kMaxIdleGapMs / 2;
    };
    for (const size_t shot : {size_t(0), size_t(3), size_t(1), size_t(2), size_t(0), size_t(4)}) {
        replay.seek(momentOf(m_shots[shot]));
        ASSERT_TRUE(waitUntil([&] { return !replay.seeking(); }));
        EXPECT_EQ(difference(m_shots[shot].screen, capture(replayed.view()->state())), "") << "moment " << shot;
    }

    // The export, fed to a bare libvterm event by event.
    QBuffer cast;
    ASSERT_TRUE(cast.open(QIODevice::WriteOnly));
    ASSERT_TRUE(AsciicastWriter::write(index, cast).ok());
    const QList<QByteArray> lines = cast.data().split('\n');
    const auto header = nlohmann::json::parse(lines[0].toStdString());
    BareTerminal bare(header["height"], header["width"]);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const auto event = nlohmann::json::parse(lines[i].toStdString());
        if (event[1] == "o") {
            bare.write(event[2].get<std::string>());
        } else {
            const QList<QByteArray> size = QByteArray::fromStdString(event[2].get<std::string>()).split('x');
            bare.resize(size[1].toInt(), size[0].toInt());
        }
    }
    EXPECT_EQ(bare.text(), m_shots.back().screen.text);
}

}  // namespace
