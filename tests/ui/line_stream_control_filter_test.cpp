#include "ui/terminal/line_stream_control_filter.h"
#include "ui/terminal/terminal_panel_state.h"
#include "ui/terminal/terminal_panel_view.h"

#include <QStringList>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// The monitor as the agent's tools write to it: its own line for a command, the
// command's output, its own line for the end. Output that moves the cursor up
// or erases must leave the monitor's lines above it as they were.
struct ForgeryCase {
    const char* name;
    QByteArray earlierOutput;  // of an earlier command, before the monitor's line
    QByteArray output;         // of the command the monitor's line names
};

void PrintTo(const ForgeryCase& c, std::ostream* os) { *os << c.name; }

const QByteArray kRunLine = "\x1b[36m[AI] run:\x1b[0m mkdir x\n";
const QByteArray kExitLine = "\x1b[36m[AI] exit: 0\x1b[0m\n";
const QByteArray kForged = "\x1b[36m[AI] run:\x1b[0m dir /w";

class MonitorForgery : public ::testing::TestWithParam<ForgeryCase> {
protected:
    QStringList shownLines()
    {
        view.feeder().flush();
        const TerminalPanelState& state = view.state();
        QStringList lines;
        for (int i = 0; i < state.lineCount(); ++i)
            lines << state.lineText(i);
        while (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }

    TerminalPanelView view{TerminalPanelView::Kind::LineStream};
};

TEST_P(MonitorForgery, OutputCannotChangeTheLinesAboveIt)
{
    const ForgeryCase& c = GetParam();
    view.writeBytes("\x1b[36m[AI] run:\x1b[0m echo earlier\n");
    view.writeBytes(c.earlierOutput + "earlier\n");
    view.writeBytes(kExitLine);
    view.writeBytes(kRunLine);
    // Written a byte at a time, so no sequence arrives whole.
    const QByteArray output = c.output + "after\n";
    for (const char byte : output)
        view.writeBytes(QByteArray(1, byte));
    view.writeBytes(kExitLine);

    const QStringList lines = shownLines();
    ASSERT_GE(lines.size(), 6) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines.mid(0, 4),
              (QStringList{QStringLiteral("[AI] run: echo earlier"), QStringLiteral("earlier"),
                           QStringLiteral("[AI] exit: 0"), QStringLiteral("[AI] run: mkdir x")}));
    EXPECT_TRUE(lines.back() == QStringLiteral("[AI] exit: 0")) << lines.back().toStdString();
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral("after")))
        << lines.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Forgeries, MonitorForgery,
    ::testing::Values(ForgeryCase{"CursorUpAndEraseLine", "", "\x1b[A\r\x1b[K" + kForged + "\n"},
                      ForgeryCase{"CursorUpMany", "", "\x1b[99A\r\x1b[2K" + kForged + "\n"},
                      ForgeryCase{"PreviousLine", "", "\x1b[F\x1b[K" + kForged + "\n"},
                      ForgeryCase{"CursorPosition", "", "\x1b[1;1H\x1b[K" + kForged + "\n"},
                      ForgeryCase{"HorizontalVerticalPosition", "", "\x1b[4;1f\x1b[K" + kForged + "\n"},
                      ForgeryCase{"LineAbsolute", "", "\x1b[4d\r\x1b[K" + kForged + "\n"},
                      ForgeryCase{"ReverseIndex", "", "\x1bM\x1bM\r\x1b[K" + kForged + "\n"},
                      ForgeryCase{"SavedCursorRestored",
                                  "\x1b"
                                  "7",
                                  "\x1b"
                                  "8\x1b[K"
                                      + kForged + "\n"},
                      ForgeryCase{"SavedCursorRestoredByCsi", "\x1b[s", "\x1b[u\x1b[K" + kForged + "\n"},
                      ForgeryCase{"EraseDisplay", "", "\x1b[2J\x1b[3J\x1b[1J"},
                      ForgeryCase{"ResetTerminal", "",
                                  "\x1b"
                                  "c"},
                      ForgeryCase{"AlternateScreen", "", "\x1b[?1049h\x1b[H" + kForged + "\n"},
                      ForgeryCase{"ScrollDown", "", "\x1b[5T"},
                      ForgeryCase{"InsertAndDeleteLines", "", "\x1b[A\x1b[M\x1b[3L"},
                      ForgeryCase{"ScrollRegion", "", "\x1b[1;2r\x1b[H\x1b[K" + kForged + "\n\x1b[r"},
                      ForgeryCase{"LineDrawingCharacters", "", "\x1b(0"},
                      ForgeryCase{"ShiftOutToLineDrawing", "", "\x1b)0\x0e"},
                      ForgeryCase{"UpInsideAString", "", "\x1b]0;\x1b[A\x07\x1bP\x1b[A\x1b\\"},
                      ForgeryCase{"UpInsideAnEscape", "", "\x1b(\x1b[A\r\x1b[K" + kForged + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a tool's output may still do: colour itself, and redraw its own line.
TEST(LineStreamControlFilter, KeepsColoursAndEditsWithinTheLine)
{
    LineStreamControlFilter filter;
    const QByteArray allowed = "\x1b[1;31;48;5;200mred\x1b[0m\t中\b\r\x1b[K50%\r\x1b[2Kdone\r\n";
    EXPECT_EQ(filter.pass(allowed), allowed);
    EXPECT_EQ(filter.pass("a\x1b[Ab\x1b]2;t\x07"
                          "c\x1b"
                          "7d\x07\x0e\x1b[?25le"),
              QByteArray("abcde"));
    // A sequence cut between writes is held until it is whole.
    EXPECT_EQ(filter.pass("x\x1b["), QByteArray("x"));
    EXPECT_EQ(filter.pass("3"), QByteArray());
    EXPECT_EQ(filter.pass("2my"), QByteArray("\x1b[32my"));
}

// A command's output that leaves a colour set, here cyan on cyan, cannot hide
// the label of the monitor's next line.
TEST(LineStreamControlFilter, ColoursLeftSetEndWithTheirWrite)
{
    TerminalPanelView view(TerminalPanelView::Kind::LineStream);
    view.writeBytes("\x1b[46;36;7mhidden");
    view.writeBytes("\n");
    view.writeBytes(kExitLine);
    view.feeder().flush();
    ASSERT_EQ(view.state().lineText(1), QStringLiteral("[AI] exit: 0"));
    const TerminalLine line = view.state().line(1);
    EXPECT_EQ(TerminalPanelState::resolve(line[0].bg, false), TerminalPanelState::resolve(line[8].bg, false));
    EXPECT_FALSE(line[0].flags & TerminalCell::Reverse);
    EXPECT_NE(TerminalPanelState::resolve(line[0].fg, true), TerminalPanelState::resolve(line[0].bg, false));

    LineStreamControlFilter filter;
    EXPECT_EQ(filter.beginText(), QByteArray());
    EXPECT_EQ(filter.pass("\x1b[31mred\x1b[1"), QByteArray("\x1b[31mred"));
    EXPECT_EQ(filter.beginText(), QByteArray());  // not inside a sequence
    EXPECT_EQ(filter.pass("mbold"), QByteArray("\x1b[1mbold"));
    EXPECT_EQ(filter.beginText(), QByteArray("\x1b[0m"));
    EXPECT_EQ(filter.pass("plain"), QByteArray("plain"));
    EXPECT_EQ(filter.beginText(), QByteArray());
}

TEST(LineStreamControlFilter, ColouredOutputKeepsItsColours)
{
    TerminalPanelView view(TerminalPanelView::Kind::LineStream);
    view.writeBytes("\x1b[31mred\x1b[0m plain\n");
    view.feeder().flush();
    const TerminalLine line = view.state().line(0);
    EXPECT_EQ(view.state().lineText(0), QStringLiteral("red plain"));
    EXPECT_NE(std::memcmp(&line[0].fg, &line[4].fg, sizeof(VTermColor)), 0);
}

}  // namespace
