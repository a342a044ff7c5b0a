#include "services/inbound_upload_controller_worker.h"

#include <QMetaObject>

PartFileWorker::PartFileWorker(QThreadPool* pool, QObject* context, PlatformFile file)
    : m_pool(pool), m_context(context), m_file(std::move(file))
{
}

void PartFileWorker::write(QByteArray payload, Done done)
{
    enqueue([this, payload = std::move(payload), done = std::move(done)]() mutable {
        Status status;
        if (m_cancelled.load() || m_writeFailed) {
            (void)m_file.close();
            status = Error{QStringLiteral("skipped")};
        } else {
            status = m_file.writeAll(payload.constData(), payload.size());
            m_writeFailed = !status.ok();
        }
        payload = QByteArray();  // free the chunk before the loop hears of it
        report(std::move(done), std::move(status));
    });
}

void PartFileWorker::close(Done done)
{
    enqueue([this, done = std::move(done)]() mutable { report(std::move(done), m_file.close()); });
}

void PartFileWorker::copy(PlatformFile from, PlatformFile to, Done done)
{
    auto files = std::make_shared<std::pair<PlatformFile, PlatformFile>>(std::move(from), std::move(to));
    enqueue([this, files, done = std::move(done)]() mutable {
        Status status = FileOps::copyContents(files->first, files->second, m_cancelled);
        const Status closed = files->second.close();
        if (status.ok() && !closed.ok())
            status = closed;
        (void)files->first.close();
        report(std::move(done), std::move(status));
    });
}

void PartFileWorker::afterPending(std::function<void()> then)
{
    enqueue([this, then = std::move(then)]() mutable {
        report([then = std::move(then)](Status) { then(); }, Status::success());
    });
}

void PartFileWorker::enqueue(std::function<void()> step)
{
    std::lock_guard lock(m_mutex);
    m_steps.push_back(std::move(step));
    if (m_running)
        return;
    m_running = true;
    m_pool->start([self = shared_from_this()] { self->drain(); });
}

void PartFileWorker::drain()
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

void PartFileWorker::report(Done done, Status status)
{
    QMetaObject::invokeMethod(
        m_context, [done = std::move(done), status = std::move(status)] { done(status); },
        Qt::QueuedConnection);
}
