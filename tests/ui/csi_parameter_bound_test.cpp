#include "ui/terminal/csi_parameter_bound.h"
#include "ui/terminal/terminal_panel_state.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/widgets/theme.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <ostream>

namespace {

QByteArray numberedParameters(int count, int first = 1)
{
    QByteArray parameters;
    for (int i = 0; i < count; ++i)
        parameters += (i ? ";" : "") + QByteArray::number(first + i);
    return parameters;
}

struct BoundCase {
    const char* name;
    QByteArray input;
    QByteArray expected;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class CsiParameterBoundTable : public ::testing::TestWithParam<BoundCase> {};

TEST_P(CsiParameterBoundTable, GivesTheEmulatorWhatItCanHold)
{
    CsiParameterBound bound;
    EXPECT_EQ(bound.pass(GetParam().input), GetParam().expected);
}

TEST_P(CsiParameterBoundTable, GivesTheSameBytesWhereverTheOutputIsSplit)
{
    const QByteArray& input = GetParam().input;
    for (qsizetype cut = 0; cut <= input.size(); ++cut) {
        CsiParameterBound bound;
        QByteArray out = bound.pass(input.first(cut));
        out += bound.pass(input.sliced(cut));
        ASSERT_EQ(out, GetParam().expected) << "cut at " << cut;
    }
}

const QByteArray kSixteen = numberedParameters(16);

INSTANTIATE_TEST_SUITE_P(
    Sequences, CsiParameterBoundTable,
    ::testing::Values(
        BoundCase{"plainText", "ls -l\r\n中文", "ls -l\r\n中文"},
        BoundCase{"sixteenParametersPass", "\x1b[" + kSixteen + "mx", "\x1b[" + kSixteen + "mx"},
        BoundCase{"seventeenColoursSplit", "\x1b[" + numberedParameters(17) + "mx", "\x1b[" + kSixteen + "m\x1b[17mx"},
        BoundCase{"extendedColourKeptWhole", "\x1b[" + numberedParameters(14) + ";38;5;196;48;2;1;2;3mx",
                  "\x1b[" + numberedParameters(14) + "m\x1b[38;5;196;48;2;1;2;3mx"},
        BoundCase{"trueColourAtTheCutKeptWhole", "\x1b[" + numberedParameters(13) + ";38;2;10;20;30;1mx",
                  "\x1b[" + numberedParameters(13) + "m\x1b[38;2;10;20;30;1mx"},
        BoundCase{"emptyParametersStayResets", "\x1b[" + QByteArray(17, ';') + "mx",
                  "\x1b[" + QByteArray(15, ';') + "m\x1b[;mx"},
        BoundCase{"colonsCountAsParameters", "\x1b[1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17;31mx", "\x1b[31mx"},
        BoundCase{"otherSequenceKeepsItsFirstSixteen", "\x1b[?" + numberedParameters(20) + "hx",
                  "\x1b[?" + kSixteen + "hx"},
        BoundCase{"intermediatesKept", "\x1b[" + numberedParameters(18) + " qx", "\x1b[" + kSixteen + " qx"},
        BoundCase{"controlInsideGoesAhead", "\x1b[" + numberedParameters(8) + "\n;" + numberedParameters(9, 9) + "mx",
                  "\n\x1b[" + kSixteen + "m\x1b[17mx"},
        BoundCase{"escapeAbandonsTheSequence", "\x1b[" + numberedParameters(30) + "\x1b[1mx", "\x1b[1mx"},
        BoundCase{"cancelAbandonsTheSequence", "\x1b[" + numberedParameters(30) + "\x18x", "\x18x"},
        BoundCase{"invalidByteEndsAnOverlongSequence", "\x1b[" + numberedParameters(30) + "\xc3x", "x"},
        BoundCase{"invalidByteEndsAShortOneToo", "\x1b[1;2\xc3x", "x"},
        BoundCase{"intermediateAfterEscapeStillStartsOne", "\x1b(\n[" + numberedParameters(20) + "m",
                  "\n\x1b[" + kSixteen + "m\x1b[17;18;19;20m"},
        BoundCase{"escapeWithIntermediatesKept", "\x1b(B\x1b#8x", "\x1b(B\x1b#8x"},
        BoundCase{"bytesPastAsciiAfterEscapeStillStartOne", "\x1b\xff\xc3\xa9[" + numberedParameters(17) + "m",
                  "\x1b[" + kSixteen + "m\x1b[17m"},
        BoundCase{"droppedSequenceLeavesNoEscapeOpen", "\x1b/[\xff\xff[" + numberedParameters(17) + "m",
                  "\xff[" + numberedParameters(17) + "m"},
        BoundCase{"escapeInsideAStringStillStartsOne", "\x1b]0;\x1b[" + numberedParameters(17) + "m",
                  "\x1b]0;\x1b[" + kSixteen + "m\x1b[17m"},
        BoundCase{"doubleEscapeStillStartsOne", "\x1b\x1b[" + numberedParameters(17) + "m",
                  "\x1b[" + kSixteen + "m\x1b[17m"},
        BoundCase{"otherEscapesPass",
                  "\x1b]0;title\x07\x1b"
                  "7\x1b"
                  "8",
                  "\x1b]0;title\x07\x1b"
                  "7\x1b"
                  "8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsiParameterBound, DropsASequenceTooLongToBeOutput)
{
    CsiParameterBound bound;
    QByteArray out = bound.pass("\x1b[");
    const QByteArray digits(64 * 1024, '7');
    for (int i = 0; i < 8; ++i)
        out += bound.pass(digits + ';');
    out += bound.pass("mafter");
    EXPECT_EQ(out, "after");
}

TEST(CsiParameterBound, SplitsTwentyThousandColoursIntoSequencesThatFit)
{
    CsiParameterBound bound;
    const QByteArray out = bound.pass("\x1b[" + numberedParameters(20000) + "mafter");
    EXPECT_EQ(out.count("\x1b["), 20000 / CsiParameterBound::kMostParameters);
    EXPECT_TRUE(out.endsWith("\x1b[19985;19986;19987;19988;19989;19990;19991;19992;19993;19994;19995;19996;19997;"
                             "19998;19999;20000mafter"));
}

// The views feed libvterm, which overwrote its own memory at the 17th
// parameter: each of these killed the program before they were bounded.
struct ViewCase {
    TerminalPanelView::Kind kind;
    int parameters;
};

void PrintTo(const ViewCase& c, std::ostream* os)
{
    *os << (c.kind == TerminalPanelView::Kind::PtyMirror ? "mirror" : "monitor") << c.parameters;
}

class TerminalViewParameters : public ::testing::TestWithParam<ViewCase> {};

TEST_P(TerminalViewParameters, ShowsTheTextAfterALongColourSequence)
{
    TerminalPanelView view(GetParam().kind);
    view.resize(700, 400);
    // Bold again and again, then red: split up, the sequences must still end in red.
    QByteArray sgr = "\x1b[";
    for (int i = 1; i < GetParam().parameters; ++i)
        sgr += "1;";
    sgr += "31m";
    view.writeBytes("before " + sgr + "after\x1b[0m\r\n");
    view.writeBytes("\x1b[?" + numberedParameters(GetParam().parameters) + "hnext line\r\n");
    view.feeder().flush();
    const TerminalPanelState& state = view.state();
    const QString text = state.text(0, state.lineCount() - 1);
    EXPECT_TRUE(text.contains(QStringLiteral("before after"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("next line"))) << text.toStdString();
    const QColor red = Theme::terminalPalette()[1];
    bool checked = false;
    for (int line = 0; line < state.lineCount(); ++line) {
        if (!state.lineText(line).startsWith(QStringLiteral("before after")))
            continue;
        const TerminalLine cells = state.line(line);
        ASSERT_GT(cells.size(), 7u);
        EXPECT_NE(TerminalPanelState::resolve(cells[0].fg, true).name(), red.name());
        EXPECT_EQ(TerminalPanelState::resolve(cells[7].fg, true).name(), red.name());
        checked = true;
    }
    EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(BothViews, TerminalViewParameters,
                         ::testing::Values(ViewCase{TerminalPanelView::Kind::PtyMirror, 16},
                                           ViewCase{TerminalPanelView::Kind::PtyMirror, 17},
                                           ViewCase{TerminalPanelView::Kind::PtyMirror, 100},
                                           ViewCase{TerminalPanelView::Kind::PtyMirror, 20000},
                                           ViewCase{TerminalPanelView::Kind::LineStream, 16},
                                           ViewCase{TerminalPanelView::Kind::LineStream, 17},
                                           ViewCase{TerminalPanelView::Kind::LineStream, 100},
                                           ViewCase{TerminalPanelView::Kind::LineStream, 20000}),
                         [](const auto& info) {
                             return std::string(info.param.kind == TerminalPanelView::Kind::PtyMirror ? "Mirror"
                                                                                                      : "Monitor")
                                 + std::to_string(info.param.parameters);
                         });

}  // namespace

// Beside the enum's class, where the test printer finds it.
static void PrintTo(TerminalPanelView::Kind kind, std::ostream* os)
{
    *os << (kind == TerminalPanelView::Kind::PtyMirror ? "mirror" : "monitor");
}

namespace {

// libvterm loops for ever on a repeat (CSI n b) before the first character it
// ever printed; a shell's first output, or an agent command's first line, may
// start with one.
class TerminalViewRepeat : public ::testing::TestWithParam<TerminalPanelView::Kind> {};

TEST_P(TerminalViewRepeat, ARepeatBeforeAnyTextDoesNotHangTheView)
{
    TerminalPanelView view(GetParam());
    view.resize(700, 400);
    view.writeBytes("\x1b[3b\x1b[31m\x1b[2bthen text\r\n");
    view.feeder().flush();
    const TerminalPanelState& state = view.state();
    EXPECT_TRUE(state.text(0, state.lineCount() - 1).contains(QStringLiteral("then text")));
}

INSTANTIATE_TEST_SUITE_P(BothViews, TerminalViewRepeat,
                         ::testing::Values(TerminalPanelView::Kind::PtyMirror, TerminalPanelView::Kind::LineStream),
                         [](const auto& info) {
                             return std::string(info.param == TerminalPanelView::Kind::PtyMirror ? "Mirror"
                                                                                                 : "Monitor");
                         });

}  // namespace
