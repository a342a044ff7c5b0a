// The agent monitor's re-wrap: whatever the kept lines hold, a resize leaves
// the cells, the scroll-back and the cursor that drawing the same output into
// a fresh terminal of the new size leaves, and sizes come and go without loss.
#include "ui/terminal/terminal_panel_feeder.h"
#include "ui/terminal/terminal_panel_state.h"

#include <QSize>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QByteArray numbered(const char* text, int n) { return text + QByteArray::number(n); }

// Lines of every length up to three rows of the widest grid, in a few colours.
QByteArray colouredLines(int count)
{
    QByteArray out;
    for (int n = 0; n < count; ++n) {
        out += "\x1b[3" + QByteArray::number(n % 8) + "m" + numbered("line ", n) + "\x1b[0m ";
        out += QByteArray((n * 37) % 260, static_cast<char>('a' + n % 26));
        out += (n % 3 == 0 ? " \x1b[1;38;5;" + QByteArray::number(n % 256) + "mbold\x1b[0m" : QByteArray()) + "\r\n";
    }
    return out;
}

// Wide characters that land on every column, so some meet a row's last cell.
QByteArray wideCharacters()
{
    QByteArray out;
    for (int n = 0; n < 90; ++n)
        out += QByteArray(n % 7, '.') + QString(n, QChar(0x65E5)).toUtf8()
            + "\xcc\x81"
              "end\r\n";  // a combining mark
    return out;
}

struct RewrapCase {
    const char* name;
    QByteArray output;
};

void PrintTo(const RewrapCase& c, std::ostream* os) { *os << c.name; }

QList<RewrapCase> rewrapCases()
{
    return {
        {"ColouredLines", colouredLines(300)},
        {"WideCharacters", wideCharacters()},
        {"EmptyAndExactlyFullLines",
         "\r\n\r\n" + QByteArray(80, 'x') + "\r\n" + QByteArray(37, 'y') + "\r\n\r\n" + colouredLines(40)},
        {"ColourCarriedAcrossLines",
         "\x1b[35;4mstarts here\r\n" + colouredLines(3).replace("\x1b[0m", "") + QByteArray(100, 'z')
             + "\r\n\x1b[mafter\r\n" + colouredLines(60)},
        {"BackgroundColours",
         colouredLines(50) + "\x1b[41mred blanks\x1b[K\r\n" + QByteArray(90, 'q') + "\r\n\x1b[0m" + colouredLines(50)},
        {"TabsAndProgress",
         colouredLines(50) + "a\tb\tc" + QByteArray(100, 't') + "\tend\r\n" + "10%\r50%\r100%\r\n" + colouredLines(80)},
        {"CursorMovesLate", colouredLines(200) + "\x1b[5A\x1b[2Koverwritten\x1b[5B\r\n" + "tail\r\n"},
        {"UnfinishedLastLine", colouredLines(80) + "$ " + QByteArray(150, 'p')},
        {"MoreLinesThanKept", colouredLines(TerminalPanelState::kJournalLines + 900)},
        // Drawn again in full, some MiB at once.
        {"LongLinesAfterATab", "a\tb\r\n" + ("\x1b[32m" + QByteArray(400, 'w') + "\x1b[0m\r\n").repeated(10000)},
    };
}

void expectSameCells(const TerminalPanelState& got, const TerminalPanelState& expected)
{
    ASSERT_EQ(got.scrollbackSize(), expected.scrollbackSize());
    ASSERT_EQ(got.lineCount(), expected.lineCount());
    for (int i = 0; i < expected.lineCount(); ++i) {
        const TerminalLine a = got.line(i);
        const TerminalLine b = expected.line(i);
        ASSERT_EQ(a.size(), b.size()) << "line " << i << ": " << got.lineText(i).toStdString() << " | "
                                      << expected.lineText(i).toStdString();
        for (size_t col = 0; col < a.size(); ++col) {
            SCOPED_TRACE(testing::Message() << "line " << i << " column " << col);
            ASSERT_EQ(a[col].ch, b[col].ch);
            ASSERT_EQ(a[col].combining, b[col].combining);
            ASSERT_EQ(a[col].width, b[col].width);
            ASSERT_TRUE(vterm_color_is_equal(&a[col].bg, &b[col].bg));
            // A blank shows only its background: libvterm gives erased cells the
            // whole pen, bold or underline too, which nothing draws.
            const bool drawsPen = a[col].ch != 0 || ((a[col].flags | b[col].flags) & TerminalCell::Reverse);
            if (drawsPen) {
                ASSERT_EQ(a[col].flags, b[col].flags);
                ASSERT_TRUE(vterm_color_is_equal(&a[col].fg, &b[col].fg));
            }
        }
    }
    EXPECT_EQ(got.cursor().row, expected.cursor().row);
    EXPECT_EQ(got.cursor().col, expected.cursor().col);
}

class TerminalRewrap : public ::testing::TestWithParam<RewrapCase> {};

// Narrower, wider, shorter and taller in turn, and back to where it began.
TEST_P(TerminalRewrap, EachSizeShowsWhatDrawingAtThatSizeShows)
{
    const QByteArray& output = GetParam().output;
    TerminalPanelState monitor(24, 80, TerminalPanelState::Resizing::Rewrap);
    // In uneven pieces, so that lines and characters are cut between writes.
    for (qsizetype at = 0, piece = 1; at < output.size(); at += piece, piece = piece % 997 + 113)
        monitor.writeBytes(output.mid(at, piece));

    for (const QSize size : {QSize(37, 24), QSize(120, 24), QSize(61, 9), QSize(80, 40), QSize(80, 24)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        monitor.resize(size.height(), size.width());
        TerminalPanelState drawn(size.height(), size.width());
        drawn.writeBytes(output);
        expectSameCells(monitor, drawn);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, TerminalRewrap, ::testing::ValuesIn(rewrapCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A flood the pacer skips lines of leaves the monitor's kept lines as drawing
// everything would, and a resize after it re-wraps them all.
TEST(TerminalRewrapAfterFlood, SkippedLinesLeaveNothingBehind)
{
    const QByteArray flood = colouredLines(60000);
    TerminalPanelState monitor(24, 80, TerminalPanelState::Resizing::Rewrap);
    TerminalPanelFeeder feeder(monitor);
    for (qsizetype at = 0; at < flood.size(); at += 64 * 1024)
        feeder.feed(flood.mid(at, 64 * 1024));
    QTRY_VERIFY_WITH_TIMEOUT(!feeder.hasBacklog(), 120000);

    monitor.resize(30, 53);
    TerminalPanelState drawn(30, 53);
    drawn.writeBytes(flood);
    expectSameCells(monitor, drawn);
}

}  // namespace
