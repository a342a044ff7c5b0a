#pragma once
// Builds the OUTPUT message for a chunk of shell output straight into the text
// that the socket sends: the fixed prefix, the chunk's Base64 and the suffix,
// in one buffer that is reused from chunk to chunk. Base64 needs no escaping,
// so no JSON serializer is involved. Owned by the engineer link.
// Thread: the one event loop.
// Callbacks: none.

#include <QByteArrayView>
#include <QString>

class OutputFrameBuilder {
public:
    // `{"type":"OUTPUT","data":"<standard Base64 with padding>"}`. The text stays
    // valid until the next call.
    const QString& build(QByteArrayView chunk);

private:
    QString m_text;
};
