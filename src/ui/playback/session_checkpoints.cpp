#include "ui/playback/session_checkpoints.h"

#include <algorithm>
#include <numeric>

using Kind = AuditTerminalEvent::Kind;

namespace {
// Output fed between looks at the memory: each byte may add a cell (20 bytes)
// to every emulator on its way until their scroll-backs are full.
constexpr qint64 kMeasureEveryBytes = 16 * 1024;
}  // namespace

SessionCheckpoints::SessionCheckpoints(const AuditSessionIndex& index, Spacing spacing)
    : m_index(index), m_spacing(spacing)
{
    const std::vector<AuditTerminalEvent>& events = index.events;
    qint64 total = 0;
    for (const AuditTerminalEvent& event : events)
        total += event.length;
    const int points = std::max(1, m_spacing.mostPoints);
    const qint64 interval = std::max<qint64>({1, m_spacing.intervalBytes, total / (points + 1)});
    qint64 fed = 0;
    qint64 next = interval;
    for (size_t i = 0; i < events.size() && int(m_planned.size()) < points; ++i) {
        if (fed >= next && total - fed >= interval / 2) {
            m_planned.push_back(i);
            next = fed + interval;
        }
        fed += events[i].length;
    }
    m_wanted = m_planned;
    if (!m_wanted.empty())
        m_thread = std::thread([this] { run(); });
}

SessionCheckpoints::~SessionCheckpoints()
{
    m_stop = true;
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<size_t> SessionCheckpoints::planned() const
{
    const std::lock_guard lock(m_mutex);
    return m_planned;
}

std::optional<SessionCheckpoints::Checkpoint> SessionCheckpoints::take(size_t first, size_t last)
{
    const std::lock_guard lock(m_mutex);
    auto it = m_ready.upper_bound(last);
    if (it == m_ready.begin() || std::prev(it)->first < first)
        return std::nullopt;
    --it;
    Checkpoint taken = std::move(it->second);
    m_ready.erase(it);
    m_readyBytes.erase(taken.event);
    m_wanted.push_back(taken.event);
    m_changed.notify_all();
    return taken;
}

void SessionCheckpoints::waitUntilBuilt()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stop || (m_wanted.empty() && !m_building); });
}

size_t SessionCheckpoints::readyCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_ready.size();
}

qint64 SessionCheckpoints::readyBytes() const
{
    const std::lock_guard lock(m_mutex);
    qint64 bytes = 0;
    for (const auto& [event, size] : m_readyBytes)
        bytes += size;
    return bytes;
}

qint64 SessionCheckpoints::mostBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_mostBytes;
}

void SessionCheckpoints::run()
{
    while (!m_stop) {
        std::vector<size_t> targets;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || !m_wanted.empty(); });
            if (m_stop)
                return;
            targets.swap(m_wanted);
            m_building = true;
        }
        std::sort(targets.begin(), targets.end());
        build(std::move(targets));
        const std::lock_guard lock(m_mutex);
        m_building = false;
        m_changed.notify_all();
    }
}

// One pass from the start feeds every emulator on its way alike; each stays
// behind at its point. Points given up for memory are no longer planned.
void SessionCheckpoints::build(std::vector<size_t> targets)
{
    struct Building {
        size_t target;
        TerminalMirrorEmulator emulator;
    };
    std::vector<Building> building;
    for (const size_t target : targets)
        building.push_back({target, TerminalMirrorEmulator()});
    const auto giveUp = [this](size_t target) {
        const std::lock_guard lock(m_mutex);
        m_planned.erase(std::remove(m_planned.begin(), m_planned.end(), target), m_planned.end());
    };
    // Within the budget, or every other point still to come is given up (the
    // last one alone, when one is left).
    const auto keepWithinBudget = [&] {
        while (!building.empty()) {
            qint64 bytes = readyBytes();
            for (const Building& b : building)
                bytes += b.emulator.approximateBytes();
            if (bytes <= m_spacing.budgetBytes) {
                const std::lock_guard lock(m_mutex);
                m_mostBytes = std::max(m_mostBytes, bytes);
                return;
            }
            std::vector<Building> kept;
            for (size_t i = 0; i < building.size(); ++i) {
                if (building.size() == 1 || i % 2 == 0)
                    giveUp(building[i].target);
                else
                    kept.push_back(std::move(building[i]));
            }
            building = std::move(kept);
        }
    };

    AuditOutputReader reader(m_index);
    if (!reader.open().ok()) {
        for (const Building& b : building)
            giveUp(b.target);
        return;
    }
    qint64 sinceMeasured = 0;
    for (size_t i = 0; !building.empty() && !m_stop; ++i) {
        while (!building.empty() && building.front().target == i) {
            keepWithinBudget();
            if (building.empty() || building.front().target != i)
                continue;
            const qint64 bytes = building.front().emulator.approximateBytes();
            const std::lock_guard lock(m_mutex);
            m_ready.emplace(i, Checkpoint{i, std::move(building.front().emulator)});
            m_readyBytes[i] = bytes;
            building.erase(building.begin());
            m_changed.notify_all();
        }
        if (building.empty() || i >= m_index.events.size())
            break;
        const AuditTerminalEvent& event = m_index.events[i];
        if (event.kind == Kind::Resize) {
            for (Building& b : building)
                b.emulator.setGrid(event.columns, event.rows);
            continue;
        }
        for (const QByteArray& piece : reader.piecesOf(event)) {
            for (Building& b : building) {
                if (m_stop)
                    return;  // a piece of output may take a while for each of them
                b.emulator.writeBytes(piece);
            }
            sinceMeasured += piece.size();
        }
        if (sinceMeasured >= kMeasureEveryBytes) {
            sinceMeasured = 0;
            keepWithinBudget();
        }
    }
}
