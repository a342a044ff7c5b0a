// Bubbles fit their text: at every width of the window, while a reply streams in
// and after the window changes width, the bubble is as tall as its lines with the
// padding around them and no more; a run without a break opportunity wraps
// inside its bubble instead of running out of it.
#include "ui/chat/chat_bubble.h"
#include "ui/chat/chat_bubble_list.h"
#include "ui/chat/chat_bubble_text.h"
#include "ui/widgets/theme.h"
#include "ui_test_support.h"

#include <QFontMetrics>
#include <QImage>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

ChatMessage message(const QString& role, const QString& content, bool streaming = false)
{
    ChatMessage m;
    m.chatId = QStringLiteral("m1");
    m.role = role;
    m.content = content;
    m.isStreaming = streaming;
    return m;
}

// Where the text is drawn inside a bubble: the rows and columns whose pixels are
// clearly lighter than the bubble's fill (the texts are light on dark bubbles).
struct Ink {
    int top = -1;
    int bottom = -1;
    int right = -1;
    int lines = 0;  // runs of rows with ink, separated by rows without
};

Ink inkOf(QWidget* bubble)
{
    const QImage image = bubble->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    Ink ink;
    bool inLine = false;
    // The rounded corners are left out: only the inside of the bubble counts.
    for (int y = 0; y < image.height(); ++y) {
        bool any = false;
        for (int x = static_cast<int>(6 * ratio); x < image.width() - 6 * ratio; ++x) {
            if (qGray(image.pixel(x, y)) > 150) {
                any = true;
                ink.right = std::max(ink.right, x);
            }
        }
        if (any) {
            if (ink.top < 0)
                ink.top = y;
            ink.bottom = y;
            if (!inLine)
                ++ink.lines;
        }
        inLine = any;
    }
    ink.top = static_cast<int>(ink.top / ratio);
    ink.bottom = static_cast<int>(ink.bottom / ratio);
    ink.right = static_cast<int>(ink.right / ratio);
    return ink;
}

class BubbleFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new ChatBubbleList(ChatFlavor::Agent, &window);
        layout->addWidget(list);
        window.resize(900, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void show(const ChatMessage& m)
    {
        list->setMessages({m});
        settle();
    }

    void setWidth(int width)
    {
        window.resize(width, 600);
        settle();
    }

    static void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }

    ChatBubbleRow* row() const { return list->row(0); }

    // The bubble holds its text with the padding and nothing more: no empty band
    // above or below, and every line of it inside the bubble and the list.
    void expectFits(const char* what)
    {
        SCOPED_TRACE(what);
        ChatBubbleRow* r = row();
        QWidget* bubble = r->bubble();
        const Ink ink = inkOf(bubble);
        ASSERT_GE(ink.top, 0) << "no text drawn";
        const int lineSpacing = QFontMetrics(r->textView()->font()).lineSpacing();
        const int below = bubble->height() - 1 - ink.bottom;
        // The padding (8 px) plus half a line's leading and the room above the
        // letters on either side, and no more.
        const int room = 8 + lineSpacing * 2 / 3;
        EXPECT_LE(ink.top, room) << "height " << bubble->height() << " lines " << ink.lines;
        EXPECT_LE(below, room) << "height " << bubble->height() << " lines " << ink.lines;
        EXPECT_LE(std::abs(ink.top - below), lineSpacing / 2 + 2) << "text not centred in its bubble";
        EXPECT_LT(ink.right, bubble->width() - 8);
        const QPoint topLeft = bubble->mapTo(list->viewport(), QPoint(0, 0));
        EXPECT_GE(topLeft.x(), 0);
        EXPECT_LE(topLeft.x() + bubble->width(), list->viewport()->width()) << "bubble runs out of the list";
    }

    QWidget window;
    ChatBubbleList* list = nullptr;
};

struct FitCase {
    const char* name;
    const char* role;
    QString content;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class BubbleFitAtWidths : public BubbleFit, public ::testing::WithParamInterface<FitCase> {};

// Narrow, wide, back to narrow and wider still: the same row at each width.
TEST_P(BubbleFitAtWidths, HeightFollowsTheTextAtEveryWidth)
{
    show(message(QString::fromLatin1(GetParam().role), GetParam().content));
    for (const int width : {900, 520, 1400, 700, 2000, 520}) {
        setWidth(width);
        expectFits(qPrintable(QStringLiteral("window width %1").arg(width)));
    }
}

const QString kSentence = QStringLiteral("我已经看过你的网络设置了，请打开控制面板然后点击“网络和共享中心”。 ");

INSTANTIATE_TEST_SUITE_P(Texts, BubbleFitAtWidths,
                         ::testing::Values(FitCase{"oneLine", "assistant", QStringLiteral("你好，我来看看")},
                                           FitCase{"userLine", "user", QStringLiteral("好的")},
                                           FitCase{"paragraph", "assistant", kSentence.repeated(6)},
                                           FitCase{"linesAndParagraph", "user",
                                                   QStringLiteral("第一行\n第二行\n\n") + kSentence.repeated(3)},
                                           FitCase{"unbrokenLetters", "assistant", QString(300, QLatin1Char('A'))},
                                           FitCase{"longPath", "user",
                                                   QStringLiteral("C:\\Users\\")
                                                       + QStringLiteral("very_long_folder_name_").repeated(12)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BubbleFit, UnbrokenWordShowsEveryCharacterOnItsLines)
{
    const QString word(300, QLatin1Char('A'));
    show(message(QStringLiteral("assistant"), word));
    for (const int width : {600, 1200}) {
        setWidth(width);
        const ChatBubbleText* text = row()->textView();
        const QFontMetricsF metrics(text->font());
        const int perLine = static_cast<int>(text->width() / metrics.horizontalAdvance(QLatin1Char('A')));
        ASSERT_GT(perLine, 0);
        const int lines = (300 + perLine - 1) / perLine;
        EXPECT_GE(inkOf(row()->bubble()).lines, lines) << "window width " << width;
        expectFits("unbroken");
    }
}

TEST_F(BubbleFit, StreamedReplyFitsAfterEveryPiece)
{
    QString content;
    for (int piece = 0; piece < 12; ++piece) {
        content += kSentence.left(7 + piece % 5);
        show(message(QStringLiteral("assistant"), content, true));
        expectFits(qPrintable(QStringLiteral("after piece %1").arg(piece)));
    }
    show(message(QStringLiteral("assistant"), content, false));
    expectFits("finished");
    setWidth(560);
    expectFits("finished, narrower");
}

TEST_F(BubbleFit, OneLineStreamedReplyIsAsTallAsAOneLineUserMessage)
{
    show(message(QStringLiteral("assistant"), QStringLiteral("好的"), true));
    const int streamed = row()->bubble()->height();
    show(message(QStringLiteral("user"), QStringLiteral("好的")));
    EXPECT_NEAR(streamed, row()->bubble()->height(), 2);
}

}  // namespace
