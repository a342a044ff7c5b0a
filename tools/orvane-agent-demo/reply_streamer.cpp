/*
 * Cuts each reply into pieces and queues them behind those of earlier replies; one shared timer
 * sends a single piece per tick. The chat id travels with each piece, so queued replies keep their
 * own ids and do not interleave.
 */
#include "reply_streamer.h"

#include "tool_support.h"

using orvane::tools::Json;

QStringList splitIntoPieces(const QString& text, int wordsPerPiece)
{
    QStringList pieces;
    QString current;
    int words = 0;
    for (int i = 0; i < text.size(); ++i) {
        current += text[i];
        // A word ends at the last space of a run, so spacing stays with the word before it: with
        // three words per piece, "a b c  d" gives "a b c  " and "d".
        const bool wordEnds = text[i].isSpace() && (i + 1 == text.size() || !text[i + 1].isSpace());
        if (wordEnds && ++words == wordsPerPiece) {
            pieces << current;
            current.clear();
            words = 0;
        }
    }
    // An empty text still yields one empty piece, so stream() has a last piece to carry the stop
    // reason.
    if (!current.isEmpty() || pieces.isEmpty())
        pieces << current;
    return pieces;
}

ReplyStreamer::ReplyStreamer(Send send, int pieceIntervalMs, QObject* parent) : QObject(parent), send_(std::move(send))
{
    timer_.setInterval(pieceIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &ReplyStreamer::sendNextPiece);
}

void ReplyStreamer::stream(const QString& chatId, const QString& text)
{
    const QStringList pieces = splitIntoPieces(text, 3);
    for (int i = 0; i < pieces.size(); ++i)
        pieces_.enqueue({chatId, pieces[i], i + 1 == pieces.size()});
    if (!timer_.isActive())
        timer_.start();
}

void ReplyStreamer::clear()
{
    pieces_.clear();
    timer_.stop();
}

void ReplyStreamer::sendNextPiece()
{
    if (pieces_.isEmpty())
        return timer_.stop();
    const Piece piece = pieces_.dequeue();
    Json delta = {
        {"type", "AGENT_CHAT_DELTA"}, {"chatId", piece.chatId.toStdString()}, {"delta", piece.text.toStdString()}};
    if (piece.last)
        delta["stopReason"] = "end_turn";
    send_(orvane::tools::toFrame(delta));
}
