// Local times written to the histories and logs: the offset looked up once per
// minute must give what a lookup for every instant gives, across the changes
// of a zone with daylight saving time in both directions.
#include "models/local_iso_time.h"
#include "support/platform_skips.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <iterator>
#include <time.h>
#include <vector>

namespace {

class LocalIsoTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_SKIP_ON_WINDOWS("the zone is set as a POSIX TZ rule, which Windows' time functions do not read");
        m_savedZone = qgetenv("TZ");
        m_hadZone = qEnvironmentVariableIsSet("TZ");
        // Central European time with its rules spelled out: no zone database needed.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }

    void TearDown() override
    {
        if (m_hadZone)
            qputenv("TZ", m_savedZone);
        else
            qunsetenv("TZ");
        tzset();
        // The offset is kept for the last minute asked about: ask about another
        // one under the restored zone, so that no later test meets this zone's.
        localIsoTime(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    }

    static QString lookedUpEachTime(const QDateTime& time)
    {
        return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    }

private:
    QByteArray m_savedZone;
    bool m_hadZone = false;
};

// Both changes of 2025 happen at 01:00 UTC.
const QDateTime kSpringForward(QDate(2025, 3, 30), QTime(1, 0), Qt::UTC);
const QDateTime kFallBack(QDate(2025, 10, 26), QTime(1, 0), Qt::UTC);

TEST_F(LocalIsoTimeTest, AgreesWithALookupForEveryInstantAroundBothChanges)
{
    const qint64 steps[] = {-3'600'000, -60'001, -60'000, -59'999, -1, 0, 1, 59'999, 60'000, 3'600'000};
    // Forwards, then backwards: the kept minute is left in either direction.
    std::vector<qint64> walk(std::begin(steps), std::end(steps));
    walk.insert(walk.end(), std::rbegin(steps), std::rend(steps));
    for (const QDateTime& change : {kSpringForward, kFallBack}) {
        for (const qint64 step : walk) {
            const QDateTime instant = change.addMSecs(step);
            EXPECT_EQ(localIsoTime(instant), lookedUpEachTime(instant))
                << instant.toString(Qt::ISODateWithMs).toStdString();
        }
    }
}

TEST_F(LocalIsoTimeTest, TheChangesThemselvesAsTheyReadLocally)
{
    EXPECT_EQ(localIsoTime(kSpringForward.addMSecs(-1)), QStringLiteral("2025-03-30T01:59:59.999"));
    EXPECT_EQ(localIsoTime(kSpringForward), QStringLiteral("2025-03-30T03:00:00.000"));
    EXPECT_EQ(localIsoTime(kFallBack.addMSecs(-1)), QStringLiteral("2025-10-26T02:59:59.999"));
    EXPECT_EQ(localIsoTime(kFallBack), QStringLiteral("2025-10-26T02:00:00.000"));
}

TEST_F(LocalIsoTimeTest, AnyKindOfTimeGivesTheLocalReadingOfItsInstant)
{
    const QDateTime utc(QDate(2025, 7, 1), QTime(12, 0, 0, 5), Qt::UTC);
    const struct {
        const char* what;
        QDateTime time;
    } cases[] = {
        {"UTC", utc},
        {"local", utc.toLocalTime()},
        {"fixed offset", utc.toOffsetFromUtc(-5 * 3600)},
        {"named zone", utc.toTimeZone(QTimeZone::utc())},
        {"before 1970", QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localIsoTime(c.time), lookedUpEachTime(c.time)) << c.what;
    EXPECT_EQ(localIsoTime(utc), QStringLiteral("2025-07-01T14:00:00.005"));
}

}  // namespace
