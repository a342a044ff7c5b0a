#pragma once
// Cuts a line of a line stream (the agent monitor) that runs on past
// kMostLineBytes: its first screenfuls are shown, then kMark in the default
// colours, and the rest of
// the line, up to the next "\n" or "\r", is dropped. A command printing one
// line of megabytes would otherwise wrap into more rows than the scroll-back
// keeps and push every line before it out of reach. The cut falls between
// characters and never inside a control sequence. Takes the bytes that
// LineStreamControlFilter passed (whole sequences only).
// Owned by the line-stream view. Thread: the one that owns it.

#include <QByteArray>
#include <QByteArrayView>

class LongLineCut {
public:
    static constexpr qsizetype kMostLineBytes = 64 * 1024;
    static constexpr char kMark[] = " …（已截断）";

    QByteArray pass(QByteArrayView bytes);
    // Lines cut so far.
    qint64 cuts() const { return m_cuts; }

private:
    enum class State { Text, Escape, Sequence };

    State m_state = State::Text;
    qsizetype m_lineBytes = 0;  // of the line being written, before any cut
    bool m_cutting = false;     // dropping the rest of a cut line
    qint64 m_cuts = 0;
};
