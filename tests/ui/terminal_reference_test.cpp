// The terminal views against an outside reference (tmux), with real programs in
// real pseudo-terminals, and the views' sizes, monitor lines and floods.
#include "services/audit/audit_logger.h"
#include "services/engineer/pty_bridge_service.h"
#include "shell/shell_test_support.h"
#include "tmux_screen.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_feeder.h"
#include "ui/terminal/terminal_panel_state.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/widgets/theme.h"

#include <QAccessible>
#include <QFile>
#include <QFontMetricsF>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Drives the terminal panel's state, view and feeder with byte streams and checks the screen they
// leave. The reference tests give tmux the same bytes or the same program and compare the rows as
// text. The size tests resize a mirror panel, whose grid must stay as the session set it, and a
// line-stream panel, whose rows must re-wrap without loss. The flood tests push numbered, coloured
// lines, so a kept row's text and colour follow from its position. Output can wait in the feeder,
// which is why several tests flush or drain it before reading the state.
QStringList screenRows(const TerminalPanelState& state)
{
    QStringList rows;
    for (int row = 0; row < state.rows(); ++row)
        rows << state.lineText(state.scrollbackSize() + row);
    return rows;
}

// Row and column count from 1, as the cursor position sequence does, while the state's own line
// numbers count from 0.
QByteArray at(int row, int column)
{
    return "\x1b[" + QByteArray::number(row) + ';' + QByteArray::number(column) + 'H';
}

struct ReferenceCase {
    const char* name;
    std::vector<TmuxScreen::Part> parts;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReferenceCase> referenceCases()
{
    QByteArray region = "\x1b[2J\x1b[H\x1b[1;44m top header \x1b[0m\r\n second line\x1b[3;20r" + at(20, 1);
    for (int i = 0; i < 30; ++i)
        region += "scrolled line " + QByteArray::number(i) + "\r\n";
    // With the region reset, rows 22 and 24 below it are written; had the scrolling leaked out of
    // the region, it would show around them.
    region += "\x1b[r" + at(24, 1) + "\x1b[7mstatus\x1b[0m" + at(22, 70) + "X";

    QByteArray alternate;
    for (int i = 0; i < 30; ++i)
        alternate += "main " + QByteArray::number(i) + "\r\n";
    // Leaving the alternate screen brings back the main one and its cursor. The 30 lines left
    // "main 7" to "main 29" on rows 1 to 23, so the last text lands on row 24 and nothing of the
    // full screen remains.
    alternate += "\x1b[?1049h\x1b[H\x1b[2Jfull screen" + at(12, 30) + "middle\x1b[?1049lback on main";

    // 2 + 190 + 3 columns make 195, which fills two rows of 80 and 35 columns of a third; "next
    // line" then starts the fourth.
    const QByteArray wrapped = "$ " + QByteArray(190, 'w') + "end\r\nnext line";

    QByteArray wide;
    // The indents are 1, 8, 15, 22, 29 and 36, so the double-width characters start on odd and
    // even columns in turn.
    for (int i = 0; i < 6; ++i)
        wide += QByteArray(static_cast<qsizetype>(i) * 7 + 1, '.') + "中文字符测试，日志文件" + "\r\n";
    // After 79 dashes one column is left, too few for a double-width character, so it must wrap
    // whole to the next row and leave column 80 blank.
    wide += QByteArray(79, '-') + "宽" + "\r\n" + "表格│列│" + at(10, 5) + "覆盖";

    QByteArray before;
    for (int i = 0; i < 24; ++i)
        before += "old row " + QByteArray::number(i) + " " + QByteArray(60, 'o') + "\r\n";
    // The redraw clears the screen first, so the comparison does not depend on which old rows
    // either terminal keeps when it grows from 24 to 30 rows.
    QByteArray redraw = "\x1b[H\x1b[2J" + at(1, 1) + "top redrawn for 100 x 30" + at(15, 40) + "centre";
    redraw += at(30, 1) + QByteArray(99, '=') + at(29, 1) + "row 29";

    // Each part is a grid size and the bytes written at that size; a second part means a resize
    // between the two.
    return {
        {"ScrollRegionDrawing", {{QSize(80, 24), region}}},
        {"AlternateScreenEnteredAndLeft", {{QSize(80, 24), alternate}}},
        {"LongWrappedLine", {{QSize(80, 24), wrapped}}},
        {"WideCharacters", {{QSize(80, 24), wide}}},
        {"ResizeInTheMiddle", {{QSize(80, 24), before}, {QSize(100, 30), redraw}}},
    };
}

class TmuxReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(TmuxReference, ScreenMatchesCellForCell)
{
    if (!TmuxScreen::available())
        GTEST_SKIP() << "tmux is not installed";
    const ReferenceCase& c = GetParam();
    // The state takes rows before columns, while QSize holds columns as its width, hence height
    // first here and in resize().
    TerminalPanelState state(c.parts.front().grid.height(), c.parts.front().grid.width());
    for (const TmuxScreen::Part& part : c.parts) {
        state.resize(part.grid.height(), part.grid.width());
        state.writeBytes(part.bytes);
    }
    TmuxScreen tmux;
    EXPECT_EQ(screenRows(state), tmux.show(c.parts));
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, TmuxReference, ::testing::ValuesIn(referenceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// `less` run by the engineer's shell through the bridge, drawn by the mirror,
// against `less` run by tmux at the same size.
TEST(TerminalMirror, FullScreenProgramMatchesTmux)
{
    if (!TmuxScreen::available())
        GTEST_SKIP() << "tmux is not installed";
    shell_test::ShellEnvironment environment;
    environment.set("TERM", QByteArray("xterm-256color"));
    environment.set("LESS", std::nullopt);
    const QString file = environment.home() + QStringLiteral("/notes.txt");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 200; ++i)
        out.write("line " + QByteArray::number(i) + (i % 17 == 0 ? " " + QByteArray(150, 'x') : "") + " 日志\n");
    out.close();
    const QSize grid(120, 40);

    TerminalPanel panel;
    panel.resize(700, 400);
    panel.show();
    panel.startSession(grid.width(), grid.height());
    AuditLogger audit(environment.home() + QStringLiteral("/documents"));  // no session: records nothing
    PtyBridgeService bridge(audit);
    QObject::connect(&bridge, &PtyBridgeService::terminalOutput, &panel, &TerminalPanel::write);
    bool started = false;
    bridge.start(false, grid.width(), grid.height(), [&started](Status status) { started = status.ok(); });
    ASSERT_TRUE(shell_test::waitUntil([&] { return started; }));
    bridge.write("exec less " + file.toUtf8() + "\n");

    TmuxScreen tmux;
    ASSERT_TRUE(tmux.run(QStringLiteral("less ") + file, grid));
    ASSERT_TRUE(tmux.waitFor(QStringLiteral("line 30 ")));
    const TerminalPanelState& state = panel.view()->state();
    const QStringList expected = tmux.screen();
    ASSERT_TRUE(shell_test::waitUntil([&] {
        panel.view()->feeder().flush();
        return screenRows(state) == expected;
    })) << screenRows(state).join(QLatin1Char('\n')).toStdString()
        << "\n---\n"
        << expected.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(state.columns(), grid.width());
    EXPECT_EQ(state.rows(), grid.height());
    bridge.kill();
}

class TerminalPanelSizes : public ::testing::Test {
protected:
    void show(TerminalPanel& panel, QSize size)
    {
        panel.resize(size);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }
    // Starts after the scroll-back, so the text covers just the rows of the current grid.
    static QString gridText(const TerminalPanelState& state)
    {
        return state.text(state.scrollbackSize(), state.lineCount() - 1);
    }
};

TEST_F(TerminalPanelSizes, MirrorKeepsThePseudoTerminalGridAtAnyWidgetSize)
{
    TerminalPanel panel;
    show(panel, QSize(1100, 700));
    panel.startSession(120, 40);
    // Each row is placed by cursor moves, so nothing scrolls. "right edge" fills columns 110 to
    // 119, so a grid cut to fit a narrower widget would lose it.
    QByteArray drawing = "\x1b[2J";
    for (int row = 1; row <= 40; ++row)
        drawing += at(row, 1) + "row " + QByteArray::number(row) + at(row, 110) + "right edge";
    panel.writeBytes(drawing);
    TerminalPanelView& view = *panel.view();
    view.feeder().flush();
    const QString before = gridText(view.state());
    ASSERT_TRUE(before.contains(QStringLiteral("right edge")));

    QAccessible::setActive(true);
    for (const QSize size : {QSize(550, 350), QSize(300, 200), QSize(1100, 700)}) {
        panel.resize(size);
        QApplication::processEvents();
        SCOPED_TRACE(size.width());
        EXPECT_EQ(view.state().columns(), 120);
        EXPECT_EQ(view.state().rows(), 40);
        EXPECT_EQ(gridText(view.state()), before);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
        ASSERT_NE(accessible, nullptr);
        // Assistive tools must get the whole grid even when the widget is too small to show all of
        // it.
        EXPECT_EQ(accessible->text(QAccessible::Value), before);
        EXPECT_GE(view.fontPixelSize(), TerminalPanelView::kMinimumFontPixelSize);
        // What the smallest font cannot show is reached by scrolling sideways.
        EXPECT_EQ(view.maximumHorizontalOffset() > 0, view.contentWidth() > view.width());
    }
    // The loop ends at the size the test began with, so the font must have grown back after
    // shrinking.
    EXPECT_EQ(view.fontPixelSize(), 13);
    QAccessible::setActive(false);
}

TEST_F(TerminalPanelSizes, MirrorShrinksTheFontBeforeScrollingSideways)
{
    TerminalPanel panel;
    show(panel, QSize(700, 400));
    // 120 columns in at most 700 pixels leave under 6 pixels a column, which is too narrow for the
    // 13 pixel font.
    panel.setGrid(120, 30);
    QApplication::processEvents();
    TerminalPanelView& view = *panel.view();
    EXPECT_LT(view.fontPixelSize(), 13);
    EXPECT_GE(view.fontPixelSize(), TerminalPanelView::kMinimumFontPixelSize);
    // Above the smallest size the font alone must have made the grid fit. At the smallest size
    // either outcome is allowed, as it depends on the width of the font in use.
    if (view.fontPixelSize() > TerminalPanelView::kMinimumFontPixelSize) {
        EXPECT_EQ(view.maximumHorizontalOffset(), 0);
    }
}

// A 220 x 60 grid at the smallest font in a view a little short of its 60
// spaced lines closes its lines up and shows every row, its top one too; in a
// view tall enough it keeps its spacing; in a much shorter one the lines close
// up only as far as the font's own height.
TEST_F(TerminalPanelSizes, ATallGridAtTheSmallestFontClosesItsLinesUpBeforeLosingRows)
{
    constexpr int kRows = 60;
    TerminalPanel panel;
    show(panel, QSize(1000, 800));
    panel.startSession(220, kRows);
    TerminalPanelView& view = *panel.view();
    for (const int height : {800, 690, 640, 610, 500, 800}) {
        panel.resize(1000, height);
        QApplication::processEvents();
        SCOPED_TRACE(view.height());
        ASSERT_EQ(view.fontPixelSize(), TerminalPanelView::kMinimumFontPixelSize);
        const int spaced = qRound(TerminalPanelView::kMinimumFontPixelSize * Theme::terminalLineHeight);
        const int least =
            static_cast<int>(std::floor(QFontMetricsF(Theme::monospaceFont(view.fontPixelSize())).height()));
        if (kRows * spaced <= view.height()) {
            EXPECT_EQ(view.cellHeight(), spaced);
        } else if (kRows * least <= view.height()) {
            EXPECT_LE(kRows * view.cellHeight(), view.height());  // the top row is on screen
            EXPECT_GE(view.cellHeight(), least);
        } else {
            EXPECT_EQ(view.cellHeight(), least);
        }
    }
}

TEST_F(TerminalPanelSizes, NewSessionBeginsOnAFreshLine)
{
    TerminalPanel panel;
    show(panel, QSize(700, 400));
    panel.write(QStringLiteral("$ exit"));
    panel.startSession(80, 24);
    panel.write(QStringLiteral("$ ls\r\n"));
    panel.startSession(80, 24);  // already at column 0: no empty line
    panel.write(QStringLiteral("# "));
    const TerminalPanelState& state = panel.view()->state();
    // The first new session finds the cursor after "$ exit" and moves to a new line; the second
    // finds it at column 0 and adds none. The blank after "#" is dropped as a trailing blank.
    EXPECT_EQ(state.text(0, 2), QStringLiteral("$ exit\n$ ls\n#"));
}

QByteArray monitorTranscript()
{
    QByteArray out;
    for (int i = 0; i < 30; ++i) {
        out += "\x1b[36m[AI] run:\x1b[0m uname -a # " + QByteArray::number(i) + "\n";
        // The text before the z's is 95 columns long, so these lines run from 135 to 164 columns
        // and their last rows end at different places when wrapped. The last one has the 69 z's
        // that the test looks for.
        out += "Linux host 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01) x86_64 GNU/Linux "
            + QByteArray(40 + i, 'z') + "\n";
        // The yellow is reset only after the line break, so the pen's colour carries over from one
        // line into the next.
        out += "\x1b[33mwarning on stderr\n\x1b[0m\x1b[36m[AI] exit: 0\x1b[0m\n";
    }
    return out;
}

TEST_F(TerminalPanelSizes, MonitorRewrapsWithoutLosingText)
{
    TerminalPanel panel(TerminalPanelView::Kind::LineStream);
    show(panel, QSize(1100, 500));
    const QByteArray transcript = monitorTranscript();
    panel.writeBytes(transcript);
    TerminalPanelView& view = *panel.view();
    view.feeder().flush();
    const TerminalPanelState& state = view.state();
    const QString wide = state.text(0, state.lineCount() - 1);

    // The panel is wider than its view by a fixed part, which is kept; the view gets 40 and a half
    // cells, so rounding to whole pixels cannot tip the grid to 39 or 41 columns.
    panel.resize(panel.width() - view.width() + qRound(40.5 * view.cellWidth()), 500);
    QApplication::processEvents();
    ASSERT_EQ(state.columns(), 40);
    QString narrow;
    for (int i = 0; i < state.lineCount(); ++i) {
        const QString line = state.lineText(i);
        // Joins the rows of a wrapped line again by adding a break only after exit lines and empty
        // rows, so text cut at column 40 can be found whole.
        if (line.startsWith(QStringLiteral("[AI] exit:")) || line.isEmpty())
            narrow += line + QLatin1Char('\n');
        else
            narrow += line;  // rows of one wrapped line
        EXPECT_FALSE(line.contains(QStringLiteral("[AI] run:")) && !line.startsWith(QStringLiteral("[AI] run:")))
            << line.toStdString();
    }
    // Row ends drop their trailing blanks, so compare without blanks.
    EXPECT_TRUE(QString(narrow)
                    .remove(QLatin1Char(' '))
                    .contains(QStringLiteral("x86_64GNU/Linux") + QString(69, QLatin1Char('z'))));
    EXPECT_EQ(narrow.count(QStringLiteral("[AI] exit: 0")), 30);

    panel.resize(1100, 500);
    QApplication::processEvents();
    // Equal text at the first width shows that the narrow layout dropped nothing and left no break
    // behind.
    EXPECT_EQ(state.text(0, state.lineCount() - 1), wide);
    for (int i = 0; i < state.lineCount(); ++i) {
        const QString line = state.lineText(i);
        EXPECT_TRUE(!line.contains(QStringLiteral("[AI]")) || line.startsWith(QStringLiteral("[AI]")))
            << line.toStdString();
    }
    const TerminalLine run = state.line(0);
    ASSERT_FALSE(run.empty());
    // The code 36 selects entry 6 of the palette, and the colour must have survived both re-wraps.
    EXPECT_EQ(TerminalPanelState::resolve(run[0].fg, true), Theme::terminalPalette()[6]);  // cyan
}

QByteArray floodLine(int number)
{
    return "\x1b[3" + QByteArray::number(number % 8) + "mflood " + QByteArray::number(number) + "\x1b[0m\r\n";
}

// Short coloured lines up to `bytes`; `lines` says how many there are.
QByteArray floodOf(qsizetype bytes, int& lines)
{
    QByteArray flood;
    flood.reserve(bytes + 64);
    lines = 0;
    // Stops at the first line that reaches the size, so the flood may pass it by part of a line.
    // Numbers start at 0, so the final count is also the first unused number.
    while (flood.size() < bytes)
        flood += floodLine(lines++);
    return flood;
}

// The scroll-back holds exactly the last 10,000 of `lines` flood lines, each in its own colour.
void expectLastFloodLines(const TerminalPanelState& state, int lines)
{
    ASSERT_EQ(state.scrollbackSize(), TerminalPanelState::kScrollbackLimit);
    // The cursor waits on the empty row below the last line.
    const int firstKept = lines - (state.rows() - 1) - TerminalPanelState::kScrollbackLimit;
    // With 24 rows and 50,000 lines, the first kept number is 50,000 - 23 - 10,000 = 39,977, and
    // the loop ends at 49,999. Consecutive numbers show that no line is missing or doubled.
    for (int i = 0; i < state.lineCount() - 1; ++i) {
        const int number = firstKept + i;
        ASSERT_EQ(state.lineText(i), QStringLiteral("flood %1").arg(number));
        const TerminalLine cells = state.line(i);
        ASSERT_EQ(TerminalPanelState::resolve(cells[0].fg, true), Theme::terminalPalette()[size_t(number % 8)])
            << number;
    }
}

// A flood far beyond what the view can draw leaves exactly the last 10,000 lines
// in the scroll-back, each with its own colour.
TEST(TerminalFlood, KeepsTheLastLinesWithTheirColours)
{
    int lines = 0;
    const QByteArray flood = floodOf(qsizetype(100) << 20, lines);
    TerminalPanel panel;
    panel.resize(700, 400);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    TerminalPanelView& view = *panel.view();
    constexpr qsizetype kPiece = 64 * 1024;
    // Pieces of a fixed size cut lines and escape sequences anywhere, and the events run between
    // them let the panel draw while the flood is still coming.
    for (qsizetype at = 0; at < flood.size(); at += kPiece) {
        panel.writeBytes(flood.mid(at, kPiece));
        QApplication::processEvents();
    }
    ASSERT_TRUE(shell_test::waitUntil([&] { return !view.feeder().hasBacklog(); }, 120000));
    expectLastFloodLines(view.state(), lines);
}

// A sustained flood, fed in the pieces a pseudo-terminal hands out and many
// times faster than the emulator draws, waits in a backlog no longer than the
// lines the view can still show, and no turn of the event loop draws more than
// one slice. The pacer's clock moves only when a frame goes by (once per MiB of
// flood) and when the emulator draws: each line pushed costs kLineNs.
TEST(TerminalFlood, BacklogStaysBoundedAndEachTurnDrawsOneSlice)
{
    constexpr qint64 kLineNs = 2000;
    constexpr qint64 kFrameNs = 16'000'000;
    // Must be a multiple of the piece size, or the check for a passing frame would not hit each
    // MiB; here it is 256 pieces.
    constexpr qsizetype kFrameBytes = 1 << 20;
    constexpr qsizetype kPiece = 4096;
    int lines = 0;
    const QByteArray flood = floodOf(qsizetype(48) << 20, lines);
    TerminalPanelState state(24, 80);
    qint64 frames = 0;
    // The clock is computed from the frame count and the pushed lines, so the pacing does not
    // depend on the speed of the machine.
    TerminalPanelFeeder feeder(state, nullptr,
                               [&] { return frames * kFrameNs + qint64(state.pushedLines()) * kLineNs; });

    const qsizetype longestLine = floodLine(lines).size();
    const qsizetype shortestLine = floodLine(0).size();
    // The lines that can still show (the scroll-back and two screens), the one
    // being written, and the piece that just came.
    const qsizetype backlogBound = (TerminalPanelState::kScrollbackLimit + 2 * state.rows() + 1) * longestLine + kPiece;
    // At 2000 ns a line, each millisecond of the slice pays for 500 lines. One piece may come on
    // top: 4096 / 18 gives 227 whole lines, and one more for a line begun in an earlier piece.
    const quint64 sliceLines = TerminalPanelFeeder::kSliceMs * 1'000'000 / kLineNs + kPiece / shortestLine + 1;
    qsizetype largestBacklog = 0;
    const auto turn = [&](QEventLoop::ProcessEventsFlags flags) {
        // The clock moves on by 16 ms before the events run, so the feeder sees a new frame on
        // each turn.
        ++frames;
        const quint64 before = state.pushedLines();
        QCoreApplication::processEvents(flags);
        ASSERT_LE(state.pushedLines() - before, sliceLines);
    };
    for (qsizetype at = 0; at < flood.size(); at += kPiece) {
        const quint64 before = state.pushedLines();
        feeder.feed(flood.mid(at, kPiece));
        // Feeding may draw too, but no more than the lines one piece can complete.
        ASSERT_LE(state.pushedLines() - before, quint64(kPiece / shortestLine + 1));
        largestBacklog = std::max(largestBacklog, feeder.backlogBytes());
        ASSERT_LE(feeder.backlogBytes(), backlogBound) << "at byte " << at;
        if ((at + kPiece) % kFrameBytes == 0)
            turn(QEventLoop::AllEvents);
    }
    // No more input comes, so each turn waits for the feeder's next event instead of spinning, and
    // still counts as a frame.
    while (feeder.hasBacklog())
        turn(QEventLoop::WaitForMoreEvents);
    expectLastFloodLines(state, lines);
    EXPECT_GT(largestBacklog, backlogBound / 2);  // the flood did outrun the drawing
}

}  // namespace
