#include "services/uploads/inbound_upload_controller_worker.h"

#include "platform/sha256_digest.h"

#include <QMetaObject>

// ---- SerialWorker -----------------------------------------------------------

void SerialWorker::afterPending(std::function<void()> then)
{
    enqueue([this, then = std::move(then)]() mutable { report(std::move(then)); });
}

void SerialWorker::enqueue(std::function<void()> step)
{
    std::lock_guard lock(m_mutex);
    m_steps.push_back(std::move(step));
    if (m_running)
        return;
    m_running = true;
    m_pool->start([self = shared_from_this()] { self->drain(); });
}

void SerialWorker::drain()
{
    for (;;) {
        std::function<void()> step;
        {
            std::lock_guard lock(m_mutex);
            if (m_steps.empty()) {
                m_running = false;
                return;
            }
            step = std::move(m_steps.front());
            m_steps.pop_front();
        }
        step();
    }
}

void SerialWorker::report(std::function<void()> onLoop)
{
    QMetaObject::invokeMethod(m_context, std::move(onLoop), Qt::QueuedConnection);
}

// ---- PartFileWorker ---------------------------------------------------------

PartFileWorker::PartFileWorker(QThreadPool* pool, QObject* context, PlatformFile file)
    : SerialWorker(pool, context), m_file(std::move(file))
{}

void PartFileWorker::write(QByteArray payload, Done done)
{
    enqueue([this, payload = std::move(payload), done = std::move(done)]() mutable {
        Status status;
        if (cancelled() || m_writeFailed) {
            (void)m_file.close();
            status = Error{QStringLiteral("skipped")};
        } else {
            status = m_file.writeAll(payload.constData(), payload.size());
            m_writeFailed = !status.ok();
        }
        payload = QByteArray();  // free the chunk before the loop hears of it
        report([done = std::move(done), status = std::move(status)] { done(status); });
    });
}

void PartFileWorker::close(Done done)
{
    enqueue([this, done = std::move(done)]() mutable {
        report([done = std::move(done), status = m_file.close()] { done(status); });
    });
}

void PartFileWorker::copy(PlatformFile from, PlatformFile to, Done done)
{
    auto files = std::make_shared<std::pair<PlatformFile, PlatformFile>>(std::move(from), std::move(to));
    enqueue([this, files, done = std::move(done)]() mutable {
        Status status = FileOps::copyContents(files->first, files->second, cancelFlag());
        const Status closed = files->second.close();
        if (status.ok() && !closed.ok())
            status = closed;
        (void)files->first.close();
        report([done = std::move(done), status = std::move(status)] { done(status); });
    });
}

// ---- DigestWorker -----------------------------------------------------------

struct DigestWorker::Context {
    Sha256Digest digest;
};

DigestWorker::DigestWorker(QThreadPool* pool, QObject* context)
    : SerialWorker(pool, context), m_hash(std::make_unique<Context>())
{}

DigestWorker::~DigestWorker() = default;

void DigestWorker::add(QByteArray payload, std::function<void()> done)
{
    enqueue([this, payload = std::move(payload), done = std::move(done)]() mutable {
        if (!cancelled())
            m_hash->digest.add(payload.constData(), payload.size());
        payload = QByteArray();
        report(std::move(done));
    });
}

void DigestWorker::finish(std::function<void(std::optional<QString>)> done)
{
    enqueue([this, done = std::move(done)]() mutable {
        std::optional<QString> digest;
        if (!cancelled()) {
            if (const std::optional<QByteArray> bytes = m_hash->digest.finish())
                digest = QString::fromLatin1(bytes->toHex());
        }
        report([done = std::move(done), digest = std::move(digest)] { done(digest); });
    });
}
