#include "ui/terminal/long_line_cut.h"
#include "ui/terminal/terminal_panel_view.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

const QByteArray kMark = QByteArray("\x1b[0m") + LongLineCut::kMark;

struct LongLineCase {
    const char* name;
    QByteArray unit;  // the line is this, again and again
    int repeats;
    bool cut;
    QList<qsizetype> cutsWithinUnit = {0};  // where in a unit a cut leaves whole characters and sequences
};

void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }

class LongLines : public ::testing::TestWithParam<LongLineCase> {};

// A long line keeps its first bytes up to the bound, cut between whole
// characters and whole sequences, then the mark; the rest of it is dropped and
// the next line comes whole. The line arrives in pieces that split characters
// and sequences, as reads of a command's output do.
TEST_P(LongLines, AreCutOnceBetweenWholeCharactersAndSequences)
{
    const LongLineCase& c = GetParam();
    const QByteArray line = c.unit.repeated(c.repeats);
    const QByteArray input = "before\n" + line + "\nafter\n";
    LongLineCut cut;
    QByteArray out;
    for (qsizetype at = 0; at < input.size(); at += 997)
        out += cut.pass(QByteArrayView(input).sliced(at, std::min<qsizetype>(997, input.size() - at)));

    ASSERT_TRUE(out.startsWith("before\n"));
    ASSERT_TRUE(out.endsWith("\nafter\n"));
    const QByteArray kept = out.mid(7, out.size() - 7 - 7);
    if (!c.cut) {
        EXPECT_EQ(kept, line);
        EXPECT_EQ(cut.cuts(), 0);
        return;
    }
    EXPECT_EQ(cut.cuts(), 1);
    ASSERT_TRUE(kept.endsWith(kMark));
    const QByteArray head = kept.chopped(kMark.size());
    EXPECT_TRUE(line.startsWith(head));
    EXPECT_GE(head.size(), LongLineCut::kMostLineBytes);
    EXPECT_LT(head.size(), LongLineCut::kMostLineBytes + c.unit.size());
    EXPECT_TRUE(c.cutsWithinUnit.contains(head.size() % c.unit.size()))
        << "cut inside a character or a sequence, at " << head.size() % c.unit.size();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LongLines,
    ::testing::Values(LongLineCase{"ShortLine", "y ", 1000, false},
                      LongLineCase{"AtTheBound", "y", int(LongLineCut::kMostLineBytes), false},
                      LongLineCase{"PlainMegabyte", "y", 1 << 20, true},
                      LongLineCase{"ThreeByteCharacters", "中", 200'000, true},
                      LongLineCase{"ColouredCharacters", "\x1b[31mxy\x1b[0m", 100'000, true, {0, 5, 6, 7}},
                      // Each "\r" starts the line over: the screen shows no more than one update.
                      LongLineCase{"ProgressRedrawnInPlace", "\r 42% [=====>    ]", 100'000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// On the agent monitor a command's line of a megabyte shows its first
// screenfuls and the mark, and the lines before it stay within the scroll-back.
TEST(LongLinesOnTheMonitor, ALineOfAMegabyteLeavesTheLinesBeforeItInReach)
{
    TerminalPanelView view(TerminalPanelView::Kind::LineStream);
    view.resize(800, 400);
    view.writeBytes("the line before\n");
    view.writeBytes(QByteArray(1 << 20, 'y') + "\n$ ");
    view.feeder().flush();
    const TerminalPanelState& state = view.state();
    const QString all = state.text(0, state.lineCount() - 1);
    EXPECT_TRUE(all.contains(QStringLiteral("the line before")));
    EXPECT_TRUE(all.contains(QString::fromUtf8(LongLineCut::kMark)));
    EXPECT_LE(all.count(QLatin1Char('y')), LongLineCut::kMostLineBytes);
}

}  // namespace
