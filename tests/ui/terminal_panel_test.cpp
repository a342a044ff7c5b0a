#include "ui/terminal/agent_prompt_overlay.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_feeder.h"
#include "ui/terminal/terminal_panel_state.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/uploads/upload_tray.h"
#include "ui/widgets/theme.h"
#include "ui_test_support.h"

#include <QAccessible>
#include <QClipboard>
#include <QStackedWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// The expected colours are those seen on screen, so for reversed text they are already swapped.
struct ColourCase {
    const char* name;
    QByteArray output;  // the cell under test is the first one written
    QColor fg;
    QColor bg;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class TerminalColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(TerminalColours, CellTakesThePaletteColour)
{
    const ColourCase& c = GetParam();
    TerminalPanelState state;
    state.writeBytes(c.output);
    // Lines are numbered from the oldest one in the scrollback, so the index equal to
    // scrollbackSize() is the top row of the screen.
    const TerminalLine line = state.line(state.scrollbackSize());
    ASSERT_FALSE(line.empty());
    // The second argument tells whether the colour is used as foreground or background, which
    // decides the default for a cell without a colour of its own: #D2D2D2 for text, #1E1E1E behind
    // it.
    QColor fg = TerminalPanelState::resolve(line[0].fg, true);
    QColor bg = TerminalPanelState::resolve(line[0].bg, false);
    // A reversed cell keeps its colours as written and only carries the flag, so whoever draws it
    // has to swap them, as is done here.
    if (line[0].flags & TerminalCell::Reverse)
        std::swap(fg, bg);
    EXPECT_EQ(fg.name(), c.fg.name());
    EXPECT_EQ(bg.name(), c.bg.name());
}

// The indexed cases cover the three ranges of the 256-colour table. Index 10 is a palette entry.
// Index 196 lies in the cube: 196 - 16 = 180 = 5 * 36, full red with no green or blue. Index 244
// is a grey: 8 + 10 * (244 - 232) = 128, which is #808080.
INSTANTIATE_TEST_SUITE_P(
    Sgr, TerminalColours,
    ::testing::Values(ColourCase{"plain", "x", QColor("#D2D2D2"), QColor("#1E1E1E")},
                      ColourCase{"red", "\x1b[31mx", QColor("#D81E00"), QColor("#1E1E1E")},
                      ColourCase{"yellow", "\x1b[33mx", QColor("#CFAE00"), QColor("#1E1E1E")},
                      ColourCase{"white", "\x1b[37mx", QColor("#DBDED8"), QColor("#1E1E1E")},
                      ColourCase{"brightBlack", "\x1b[90mx", QColor("#686A66"), QColor("#1E1E1E")},
                      ColourCase{"brightCyan", "\x1b[96mx", QColor("#37E6E8"), QColor("#1E1E1E")},
                      ColourCase{"blueBackground", "\x1b[44mx", QColor("#D2D2D2"), QColor("#427AB3")},
                      ColourCase{"brightMagentaBackground", "\x1b[105mx", QColor("#D2D2D2"), QColor("#BC94B7")},
                      ColourCase{"indexedPaletteEntry", "\x1b[38;5;10mx", QColor("#99E343"), QColor("#1E1E1E")},
                      ColourCase{"indexedCube", "\x1b[38;5;196mx", QColor("#FF0000"), QColor("#1E1E1E")},
                      ColourCase{"indexedGrey", "\x1b[48;5;244mx", QColor("#D2D2D2"), QColor("#808080")},
                      ColourCase{"trueColour", "\x1b[38;2;1;2;3;48;2;250;128;7mx", QColor(1, 2, 3),
                                 QColor(250, 128, 7)},
                      ColourCase{"reverse", "\x1b[7mx", QColor("#1E1E1E"), QColor("#D2D2D2")},
                      ColourCase{"resetAfterColour", "\x1b[31m\x1b[0mx", QColor("#D2D2D2"), QColor("#1E1E1E")}),
    [](const auto& info) { return std::string(info.param.name); });

// The two Chinese characters take columns 0 to 3, "a" is in column 4 and "b" in 5, so the cursor
// ends in column 6. The second cell of a wide character is only a continuation, and lineText
// leaves it out, giving four characters for six cells.
TEST(TerminalPanelState, WideCharactersTakeTwoCells)
{
    TerminalPanelState state;
    state.write(QStringLiteral("中文ab"));
    const TerminalLine line = state.line(0);
    EXPECT_EQ(line[0].ch, U'中');
    EXPECT_EQ(line[0].width, 2);
    EXPECT_TRUE(line[1].isContinuation());
    EXPECT_EQ(line[2].ch, U'文');
    EXPECT_EQ(line[4].ch, U'a');
    EXPECT_EQ(state.lineText(0), QStringLiteral("中文ab"));
    EXPECT_EQ(state.cursor().col, 6);
}

TEST(TerminalPanelState, OldestLinesLeaveTheScrollback)
{
    TerminalPanelState state(24, 80);
    QByteArray output;
    for (int i = 0; i < 10100; ++i)
        output += "line " + QByteArray::number(i) + "\r\n";
    // Fed in pieces that cut lines and escape sequences anywhere.
    for (qsizetype at = 0; at < output.size(); at += 4093)
        state.writeBytes(output.mid(at, 4093));

    // 10,100 lines plus the empty line under the cursor, 24 of them on screen.
    EXPECT_EQ(state.scrollbackSize(), TerminalPanelState::kScrollbackLimit);
    EXPECT_EQ(state.droppedLines(), 10101u - 24u - 10000u);
    EXPECT_EQ(state.lineText(0), QStringLiteral("line 77"));
    // The last line is the empty one under the cursor, so the last written line is one before it.
    EXPECT_EQ(state.lineText(state.lineCount() - 2), QStringLiteral("line 10099"));
}

TEST(TerminalPanelState, GrowingTheScreenBringsScrolledLinesBack)
{
    TerminalPanelState state(5, 40);
    for (int i = 0; i < 10; ++i)
        state.write(QStringLiteral("row %1\r\n").arg(i));
    // Ten rows and the empty cursor line make 11 lines; 5 fit on the screen and 6 are in the
    // scrollback.
    ASSERT_EQ(state.scrollbackSize(), 6);
    // Three more screen rows take three lines back out of the scrollback, which leaves "row 0" to
    // "row 2" there and puts "row 3" at the top of the screen. The count of ten below shows that
    // no row was lost or doubled on the way.
    state.resize(8, 40);
    EXPECT_EQ(state.scrollbackSize(), 3);
    EXPECT_EQ(state.lineText(3), QStringLiteral("row 3"));
    EXPECT_EQ(state.text(0, state.lineCount() - 1).count(QStringLiteral("row ")), 10);
}

// Gives each test a fresh panel that is already on screen, since painting, focus and layout depend
// on a shown window.
class TerminalPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel = std::make_unique<TerminalPanel>();
        panel->resize(700, 400);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    TerminalPanelView* view() const { return panel->view(); }
    void waitForPaint() { QTest::qWait(60); }

    std::unique_ptr<TerminalPanel> panel;
};

TEST_F(TerminalPanelTest, LineStreamSizesItsGridFromItsArea)
{
    // The kind is chosen in the constructor, so the fixture's panel has to be replaced. Pointers
    // to the old view are invalid from here on, and the spy must be attached after this.
    panel = std::make_unique<TerminalPanel>(TerminalPanelView::Kind::LineStream);
    panel->resize(700, 400);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    QSignalSpy grid(view(), &TerminalPanelView::gridSizeChanged);
    panel->resize(900, 500);
    QApplication::processEvents();
    // One resize may lead to more than one signal, so only the last one is compared with the final
    // size.
    ASSERT_GE(grid.count(), 1);
    const int columns = grid.last().at(0).toInt();
    const int rows = grid.last().at(1).toInt();
    // Only whole cells count: the cast and the integer division below drop a partly visible column
    // or row.
    EXPECT_EQ(columns, static_cast<int>(view()->width() / view()->cellWidth()));
    EXPECT_EQ(rows, view()->height() / view()->cellHeight());
    EXPECT_EQ(view()->cellHeight(), 16);  // 13 px at line height 1.2
    EXPECT_EQ(view()->state().columns(), columns);
    EXPECT_EQ(view()->state().rows(), rows);
}

TEST_F(TerminalPanelTest, KeepsOutputWrittenWhileHidden)
{
    QStackedWidget tabs;
    auto* other = new QWidget;
    tabs.addWidget(other);
    // The stacked widget becomes the parent and deletes the panel, so the unique_ptr has to give
    // it up or it would be deleted twice. The fixture's panel is null afterwards, and view()
    // cannot be used in the rest of this test.
    tabs.addWidget(panel.release());
    auto* terminal = static_cast<TerminalPanel*>(tabs.widget(1));
    tabs.resize(700, 400);
    tabs.setCurrentIndex(1);
    tabs.show();
    terminal->write(QStringLiteral("first session\r\n"));
    tabs.setCurrentIndex(0);
    // The other page is in front at this point, so this text reaches a terminal that is not
    // visible and must show up once its page returns.
    terminal->write(QStringLiteral("\x1b[33mwritten while hidden\x1b[0m\r\n"));
    tabs.setCurrentIndex(1);
    QApplication::processEvents();
    const QString text = terminal->view()->visibleText();
    EXPECT_TRUE(text.contains(QStringLiteral("first session\nwritten while hidden"))) << text.toStdString();
}

// The terminal only displays, so typing must neither echo nor emit anything. Ctrl+C is included
// because it must not act as an interrupt; copying uses Ctrl+Shift+C.
TEST_F(TerminalPanelTest, KeyPressesSendNothingAndChangeNothing)
{
    panel->write(QStringLiteral("$ "));
    view()->setFocus();
    waitForPaint();
    const QString before = view()->visibleText();
    // The spies are attached after focus and painting have settled, so that signals from those
    // steps are not counted.
    uitest::AllSignalsSpy panelSignals(panel.get());
    uitest::AllSignalsSpy viewSignals(view());
    QTest::keyClicks(view(), QStringLiteral("rm -rf /"));
    QTest::keyClick(view(), Qt::Key_Return);
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(view(), Qt::Key_Up);
    waitForPaint();
    EXPECT_EQ(view()->visibleText(), before);
    EXPECT_EQ(panelSignals.total(), 0);
    EXPECT_EQ(viewSignals.total(), 0);
}

// The loop writes 200 times without returning to the event loop, so the paint count cannot move
// until it ends. After that, at most two paints may cover all the writes, and the last chunk has
// to be visible.
TEST_F(TerminalPanelTest, RepaintsAreCoalesced)
{
    waitForPaint();
    const quint64 before = view()->paintCount();
    for (int i = 0; i < 200; ++i)
        panel->write(QStringLiteral("\x1b[32mchunk %1\x1b[0m\r\n").arg(i));
    EXPECT_EQ(view()->paintCount(), before);  // nothing painted per write
    QTRY_VERIFY_WITH_TIMEOUT(view()->paintCount() > before, 5000);
    waitForPaint();
    EXPECT_LE(view()->paintCount() - before, 2u);
    EXPECT_TRUE(view()->visibleText().contains(QStringLiteral("chunk 199")));
}

TEST_F(TerminalPanelTest, WheelScrollsBackAndNewOutputKeepsThePlace)
{
    for (int i = 0; i < 100; ++i)
        panel->write(QStringLiteral("out %1\r\n").arg(i));
    waitForPaint();
    const QPointF at(20, 20);
    // A delta of 120 is one notch of a common wheel, and the view scrolls three lines for it.
    QWheelEvent up(at, view()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(view(), &up);
    EXPECT_EQ(view()->scrollOffset(), 3);
    const QString top = view()->state().lineText(view()->firstVisibleLine());

    // The scroll offset is counted from the bottom, so it has to grow along with the new lines for
    // the same line to stay at the top.
    panel->write(QStringLiteral("more\r\nand more\r\n"));
    EXPECT_EQ(view()->state().lineText(view()->firstVisibleLine()), top);

    // Ten notches would scroll 30 lines, far more than the view is away from the bottom, so the
    // offset has to stop at 0.
    QWheelEvent down(at, view()->mapToGlobal(at), QPoint(), QPoint(0, -1200), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(view(), &down);
    EXPECT_EQ(view()->scrollOffset(), 0);
}

TEST_F(TerminalPanelTest, SelectsAndCopiesText)
{
    panel->write(QStringLiteral("hello there\r\n中文 world\r\n"));
    waitForPaint();
    const int h = view()->cellHeight();
    const qreal w = view()->cellWidth();
    // Aims at the middle of a cell, so rounding a fractional cell width does not hit a neighbour.
    auto cellCentre = [&](int row, int col) { return QPoint(static_cast<int>((col + 0.5) * w), row * h + h / 2); };
    // The drag starts on the "t" of "there" and ends on the space after the Chinese characters,
    // which cover columns 0 to 3. That space is not part of the selected text.
    QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, cellCentre(0, 6));
    QTest::mouseMove(view(), cellCentre(1, 4));
    QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, cellCentre(1, 4));
    ASSERT_TRUE(view()->hasSelection());
    EXPECT_EQ(view()->selectedText(), QStringLiteral("there\n中文"));

    // Emptied first, so the text found afterwards can only come from the key press.
    QApplication::clipboard()->clear();
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("there\n中文"));
}

// Screen readers get plain text without escape sequences, and the cursor position counts
// characters, not cells. The first line has 8 characters, the line break is one and the second
// line has 7, so the cursor is at 16, although the two wide characters take four cells on screen.
TEST_F(TerminalPanelTest, ScreenReadersReadTheVisibleText)
{
    panel->write(QStringLiteral("C:\\> dir\r\n\x1b[33m警告\x1b[0m done"));
    waitForPaint();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view());
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Terminal);
    QAccessibleTextInterface* text = iface->textInterface();
    ASSERT_NE(text, nullptr);
    const QString all = text->text(0, text->characterCount());
    EXPECT_TRUE(all.startsWith(QStringLiteral("C:\\> dir\n警告 done"))) << all.toStdString();
    EXPECT_EQ(iface->text(QAccessible::Value), all);
    // The cursor stands after "警告 done" on the second line.
    EXPECT_EQ(text->cursorPosition(), static_cast<int>(QStringLiteral("C:\\> dir\n警告 done").size()));
}

TEST_F(TerminalPanelTest, AgentPromptCoversOnlyItsCardAndSwitchesOnTap)
{
    QSignalSpy switched(panel.get(), &TerminalPanel::switchToAgentRequested);
    panel->setShowAgentPrompt(true);
    QApplication::processEvents();
    AgentPromptOverlay* overlay = panel->agentPrompt();
    ASSERT_TRUE(overlay->isVisible());
    // The card's rectangle is in the overlay's coordinates while childAt expects the parent's,
    // hence the mapping in the checks below.
    const QPoint card = overlay->cardRect().center();
    EXPECT_EQ(overlay->parentWidget()->childAt(overlay->mapToParent(card)), overlay);
    // Outside the card the terminal still takes the pointer.
    EXPECT_NE(overlay->parentWidget()->childAt(overlay->mapToParent(QPoint(30, 30))), overlay);

    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, card);
    EXPECT_EQ(switched.count(), 1);
    // The card's image is embedded in the program, not read from disk.
    EXPECT_FALSE(QPixmap(QStringLiteral(":/images/tarnel-icon.png")).isNull());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(overlay);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("找Pelko帮忙？"));

    // Output that arrives while the prompt is up still goes into the terminal and is there when
    // the prompt is taken away.
    panel->write(QStringLiteral("kept under the card"));
    panel->setShowAgentPrompt(false);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(view()->visibleText().contains(QStringLiteral("kept under the card")));
}

// The card's image is decoded when the card is first drawn, at the scale it is
// drawn at: once shown, the image box holds the picture, not the bare card.
TEST_F(TerminalPanelTest, AgentPromptDrawsItsImageWhenFirstShown)
{
    panel->setShowAgentPrompt(true);
    QApplication::processEvents();
    AgentPromptOverlay* overlay = panel->agentPrompt();
    ASSERT_TRUE(overlay->isVisible());
    const QImage drawn = overlay->grab().toImage();
    const QRect card = overlay->cardRect();
    // The image: 72 px square, centred, 20 px below the card's top.
    const QRect image(card.center().x() - 36 + 8, card.top() + 20 + 8, 72 - 16, 72 - 16);
    QSet<QRgb> colours;
    for (int y = image.top(); y <= image.bottom(); ++y) {
        for (int x = image.left(); x <= image.right(); ++x)
            colours.insert(drawn.pixel(x * drawn.width() / overlay->width(), y * drawn.height() / overlay->height()));
    }
    EXPECT_GT(colours.size(), 20) << "the image box is drawn in " << colours.size() << " colours";
}

TEST_F(TerminalPanelTest, UploadTraySitsBelowTheTerminalOnlyWithUploads)
{
    auto* tray = new UploadTray;
    panel->setUploadTray(tray);
    QApplication::processEvents();
    EXPECT_FALSE(tray->isVisible());
    // Measured while the tray has no rows and is hidden, as the height to compare with once the
    // tray takes its share.
    const int fullHeight = view()->height();
    tray->setRows({UploadTrayRow{QStringLiteral("a.bin"), 1, 2, {}}});
    QApplication::processEvents();
    EXPECT_TRUE(tray->isVisible());
    // The view's lower edge is mapped into the panel so that it can be compared with the top of
    // the tray.
    EXPECT_GE(tray->y(), view()->mapTo(panel.get(), QPoint(0, view()->height())).y());
    EXPECT_LT(view()->height(), fullHeight);
}

}  // namespace

namespace {

// A terminal state in which the flood runs: before sets it up and after ends it, so skipped output
// has to respect more than plain lines.
struct FloodCase {
    const char* name;
    QByteArray before;  // written before the flood
    // When false, attributes set once at the start stay active through the whole flood, and a line
    // depends on what came before it.
    bool resetsPen;     // each line ends by resetting its colour
    QByteArray after;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class TerminalFloodPacing : public ::testing::TestWithParam<FloodCase> {};

// A flood that the view cannot keep up with ends with exactly the cells that
// feeding every byte would have left, whatever state the flood runs in.
TEST_P(TerminalFloodPacing, EndsWithTheSameCellsAsFeedingEverything)
{
    const FloodCase& c = GetParam();
    QByteArray flood = c.before;
    for (int i = 0; i < 40000; ++i) {
        // The colour changes with each line through codes 30 to 37, so a line kept with the wrong
        // pen shows up in the cell comparison.
        flood += "\x1b[3" + QByteArray::number(i % 8) + "mline " + QByteArray::number(i);
        flood += c.resetsPen ? "\x1b[0m\r\n" : "\r\n";
    }
    flood += c.after + "$ ";

    // The reference: it gets every byte in one call, with no pacing.
    TerminalPanelState direct(24, 80);
    direct.writeBytes(flood);

    TerminalPanelState paced(24, 80);
    TerminalPanelFeeder feeder(paced);
    // A third of the length falls at an arbitrary byte, possibly inside an escape sequence or a
    // line, and the feeder has to join the pieces correctly.
    const qsizetype first = flood.size() / 3;
    feeder.feed(flood.left(first));  // long enough to use up the emulator's share
    for (qsizetype at = first; at < flood.size(); at += 4096)
        feeder.feed(flood.mid(at, 4096));
    // The backlog is worked off while the event loop runs, which this wait does. Comparing earlier
    // would look at an unfinished grid.
    QTRY_VERIFY_WITH_TIMEOUT(!feeder.hasBacklog(), 60000);

    // Has to hold before the lines are compared, since equal indexes mean equal lines only with
    // equally long scrollbacks.
    ASSERT_EQ(paced.scrollbackSize(), direct.scrollbackSize());
    EXPECT_EQ(paced.text(0, paced.lineCount() - 1), direct.text(0, direct.lineCount() - 1));
    EXPECT_EQ(paced.cursor().row, direct.cursor().row);
    EXPECT_EQ(paced.cursor().col, direct.cursor().col);
    // Equal text says nothing about colours and flags, so each cell is compared as well, in the
    // scrollback and on the screen.
    for (int i = 0; i < direct.lineCount(); ++i) {
        const TerminalLine got = paced.line(i);
        const TerminalLine expected = direct.line(i);
        ASSERT_EQ(got.size(), expected.size()) << "line " << i;
        for (size_t col = 0; col < got.size(); ++col) {
            // Compares the stored colours, not the resolved ones: an indexed colour and an RGB
            // colour that look the same count as different.
            ASSERT_TRUE(vterm_color_is_equal(&got[col].fg, &expected[col].fg)) << "line " << i << " col " << col;
            ASSERT_TRUE(vterm_color_is_equal(&got[col].bg, &expected[col].bg)) << "line " << i << " col " << col;
            ASSERT_EQ(got[col].flags, expected[col].flags) << "line " << i << " col " << col;
        }
    }
}

// Each case makes skipping lines risky in its own way. A carried pen keeps its underline and blue
// background from the very first bytes. In a scroll region from row 5 to 20, line feeds at row 20
// move only those rows and add nothing to the scrollback. On the alternate screen the flood must
// leave the main screen alone, so that "top of main" is back after the switch.
INSTANTIATE_TEST_SUITE_P(States, TerminalFloodPacing,
                         ::testing::Values(FloodCase{"PlainLines", "", true, ""},
                                           FloodCase{"PenCarriedAcrossLines", "\x1b[4;44m", false, ""},
                                           FloodCase{"InsideAScrollRegion", "\x1b[5;20r\x1b[20H", true, "\x1b[r"},
                                           FloodCase{"OnTheAlternateScreen", "top of main\r\n\x1b[?1049h", true,
                                                     "\x1b[?1049l"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The grid changes at most once a frame: a resize that comes sooner waits as a
// step, holding the output after it, and later resizes before it is applied only
// change its size; a flush (a seek in a recording) applies it at once.
TEST(TerminalGridPacing, ResizesWithinAFrameWaitAndTheNewestSizeWins)
{
    constexpr qint64 kFrameNs = qint64(TerminalPanelFeeder::kFrameMs) * 1'000'000;
    qint64 now = 1'000'000'000;
    TerminalPanelState state(24, 80);
    TerminalPanelFeeder feeder(state, nullptr, [&] { return now; });

    feeder.resize(10, 40);
    EXPECT_EQ(state.columns(), 40) << "the first resize waits for nothing";
    feeder.feed("before ");
    feeder.resize(5, 20);
    feeder.feed("after");
    feeder.resize(30, 100);
    feeder.resize(12, 60);
    EXPECT_EQ(state.columns(), 40);
    EXPECT_EQ(state.text(0, state.lineCount() - 1).trimmed(), QStringLiteral("before"))
        << "output after a waiting resize went ahead of it";
    EXPECT_EQ(feeder.gridChanges(), 1u);

    now += kFrameNs;
    QTRY_VERIFY(!feeder.hasBacklog());
    EXPECT_EQ(state.rows(), 12);
    EXPECT_EQ(state.columns(), 60);
    EXPECT_EQ(feeder.gridChanges(), 2u);
    EXPECT_EQ(state.text(0, state.lineCount() - 1).trimmed(), QStringLiteral("before after"));

    feeder.resize(24, 80);
    feeder.feed("!");
    EXPECT_EQ(state.columns(), 60);
    feeder.flush();
    EXPECT_EQ(state.columns(), 80);
    EXPECT_EQ(state.text(0, state.lineCount() - 1).trimmed(), QStringLiteral("before after!"));
}

}  // namespace
