#pragma once
// Small helpers shared by the agent tests: waiting on the event loop and reading
// JSON Lines files back.

#include <QFile>
#include <QString>
#include <QTest>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace agenttest {

// Generous: the machine running the tests may be loaded.
constexpr int kWaitMs = 20000;

template <typename Predicate>
bool waitUntil(Predicate predicate, int timeoutMs = kWaitMs)
{
    return QTest::qWaitFor(predicate, timeoutMs);
}

inline std::vector<nlohmann::ordered_json> readJsonLines(const QString& path)
{
    std::vector<nlohmann::ordered_json> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty())
            lines.push_back(nlohmann::ordered_json::parse(line.toStdString()));
    }
    return lines;
}

inline std::vector<nlohmann::ordered_json> entriesOfType(const QString& path, const std::string& type)
{
    std::vector<nlohmann::ordered_json> found;
    for (auto& entry : readJsonLines(path))
        if (entry.value("type", std::string()) == type)
            found.push_back(entry);
    return found;
}

}  // namespace agenttest
