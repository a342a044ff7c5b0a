#pragma once
// Watches a copy of the engineer shell's output for Zmodem file headers (ZFILE)
// and reports each announced file once. It only observes: the stream itself is
// never changed or delayed. Owned by EngineerSession and fed by its shell bridge.
// Thread: the one event loop.
// Callbacks: `onTransferEvent` is raised inside feed(); the bridge takes it queued.

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <vector>

enum class TransferDirection { Upload };

struct ZmodemEvent {
    TransferDirection direction = TransferDirection::Upload;
    QString filename;  // never empty
    qint64 size = 0;   // the size is not read from the header
};
Q_DECLARE_METATYPE(ZmodemEvent)

class ZmodemMonitor : public QObject {
    Q_OBJECT
public:
    // A collection that finds no file header within this many bytes is dropped.
    static constexpr qsizetype kGiveUpBytes = 200;
    static constexpr qsizetype kMaxFilenameLength = 256;

    explicit ZmodemMonitor(QObject* parent = nullptr);

    // Scans one output chunk; state carries over, so a header split across
    // chunks is found.
    void feed(const QByteArray& bytes);
    // After this no event is emitted any more.
    void dispose();

Q_SIGNALS:
    void onTransferEvent(const ZmodemEvent& event);

private:
    enum class Phase { Watching, Collecting, ReadingName };

    qsizetype watch(const char* data, qsizetype size, qsizetype from);
    void startCollection(char kind);
    void collect(char byte);
    void checkCandidates();
    void beginName(qsizetype dataOffset, bool afterHexHeader);
    void readNameByte(quint8 byte);
    void finishName();
    void resetToWatching();

    bool m_disposed = false;
    Phase m_phase = Phase::Watching;
    quint32 m_tail = 0;                   // the last four bytes seen, oldest in the high byte
    QByteArray m_frame;                   // bytes collected since the header start's last byte
    std::vector<qsizetype> m_candidates;  // offsets in m_frame of headers not yet decided
    // File name reading after a recognised ZFILE header.
    QString m_name;
    bool m_escapePending = false;
    bool m_skipLineEnd = false;
};
