#pragma once
// Sends the agent's replies as AGENT_CHAT_DELTA pieces a few words at a time,
// one reply after the other; the last piece of each carries the stop reason.

#include <QObject>
#include <QQueue>
#include <QStringList>
#include <QTimer>

#include <functional>

class ReplyStreamer : public QObject {
    Q_OBJECT

public:
    using Send = std::function<void(const QByteArray& frame)>;

    ReplyStreamer(Send send, int pieceIntervalMs, QObject* parent = nullptr);

    void stream(const QString& chatId, const QString& text);
    void clear();

private:
    void sendNextPiece();

    struct Piece {
        QString chatId;
        QString text;
        bool last = false;
    };

    Send send_;
    QTimer timer_;
    QQueue<Piece> pieces_;
};

// Splits a text into pieces of about `wordsPerPiece` words that join back to it exactly.
QStringList splitIntoPieces(const QString& text, int wordsPerPiece);
