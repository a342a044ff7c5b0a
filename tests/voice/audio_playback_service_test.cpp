#include "services/voice/audio_playback_service.h"
#include "support/fake_audio.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

using Event = VoicePlaybackState;

Event playing(const char* id) { return {QString::fromLatin1(id), true}; }
Event paused(const char* id) { return {QString::fromLatin1(id), false}; }
// No current message: raised when the audio has played to its end.
const Event ended{std::nullopt, false};

// The service owns the fake, and the plain pointer kept here lets a test steer it from outside.
// The log is declared before the service, so it still exists while the service is being destroyed.
class PlaybackTest : public ::testing::Test {
protected:
    PlaybackTest()
    {
        auto fake = std::make_unique<FakePlayer>(log);
        player = fake.get();
        service = std::make_unique<AudioPlaybackService>(std::move(fake));
        QObject::connect(service.get(), &AudioPlaybackService::state, [this](const Event& e) { events.push_back(e); });
    }

    // Message "A" always has the file "A.wav", which is how the player calls in the tables show
    // whose audio was started.
    Status tap(const char* id)
    {
        return service->toggle(QString::fromLatin1(id), QString::fromLatin1(id) + QStringLiteral(".wav"));
    }

    DeviceLog log;
    FakePlayer* player = nullptr;
    std::unique_ptr<AudioPlaybackService> service;
    std::vector<Event> events;
};

// --- The toggle table -----------------------------------------------------------

// "A", "B": taps on those messages; "end": the current audio plays to its end;
// "halt": the player stops by itself, without a completion.
struct ToggleCase {
    const char* name;
    std::vector<const char*> steps;
    std::vector<Event> events;
    QStringList playerCalls;
};

// Found by GoogleTest when it prints a parameter, so a failure shows the case name instead of raw
// bytes.
void PrintTo(const ToggleCase& c, std::ostream* out) { *out << c.name; }

class ToggleTableTest : public PlaybackTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTableTest, RaisesTheEventsAndDrivesThePlayer)
{
    for (const char* step : GetParam().steps) {
        // Compared as string_view because two plain char pointers would be compared by address.
        if (std::string_view(step) == "end") {
            player->finish();
        } else if (std::string_view(step) == "halt") {
            player->stopQuietly();
        } else {
            const Status status = tap(step);
            // Every tap in this table must succeed; failing ones have their own test below.
            ASSERT_TRUE(status) << status.error().toStdString();
        }
    }
    EXPECT_EQ(events, GetParam().events);
    EXPECT_EQ(log.calls, GetParam().playerCalls);
}

// Each start is preceded by "stop", even the first. Taking over from another message raises only
// the new one's event: A, A, B gives playing A, paused A, playing B, with no event for the end of
// A. After "halt" no event is raised either, yet the next tap on A must start afresh, so the last
// event alone cannot decide between pausing and playing.
INSTANTIATE_TEST_SUITE_P(
    Taps, ToggleTableTest,
    ::testing::Values(
        ToggleCase{"first_tap_plays_from_the_start", {"A"}, {playing("A")}, {"stop", "play A.wav"}},
        ToggleCase{"tap_on_playing_pauses", {"A", "A"}, {playing("A"), paused("A")}, {"stop", "play A.wav", "pause"}},
        ToggleCase{"tap_on_paused_resumes",
                   {"A", "A", "A"},
                   {playing("A"), paused("A"), playing("A")},
                   {"stop", "play A.wav", "pause", "resume"}},
        ToggleCase{"other_message_takes_over_from_playing",
                   {"A", "B"},
                   {playing("A"), playing("B")},
                   {"stop", "play A.wav", "stop", "play B.wav"}},
        ToggleCase{"other_message_takes_over_from_paused",
                   {"A", "A", "B"},
                   {playing("A"), paused("A"), playing("B")},
                   {"stop", "play A.wav", "pause", "stop", "play B.wav"}},
        ToggleCase{
            "completion_clears_the_current_message", {"A", "end"}, {playing("A"), ended}, {"stop", "play A.wav"}},
        ToggleCase{"tap_after_completion_starts_again",
                   {"A", "end", "A"},
                   {playing("A"), ended, playing("A")},
                   {"stop", "play A.wav", "stop", "play A.wav"}},
        ToggleCase{"tap_after_an_outside_stop_starts_again",
                   {"A", "halt", "A"},
                   {playing("A"), playing("A")},
                   {"stop", "play A.wav", "stop", "play A.wav"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Player failures --------------------------------------------------------------

struct FailureCase {
    const char* name;
    // These bring the service to the state in which the next tap reaches the failing operation: no
    // tap leads to play, one tap on A to pause, two to resume, and A followed by B to stop.
    std::vector<const char*> before;  // successful taps first
    const char* failing;              // the player operation that fails
    const char* tap;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ToggleFailureTest : public PlaybackTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ToggleFailureTest, ReportsThePlayersErrorAndRaisesNothing)
{
    for (const char* id : GetParam().before)
        ASSERT_TRUE(tap(id));
    const std::size_t eventsBefore = events.size();
    // Armed only after the preparing taps, which would otherwise use up the failure.
    player->failNext = QString::fromLatin1(GetParam().failing);

    const Status status = tap(GetParam().tap);

    // The player's own text must come through unchanged, for example "pause failed".
    EXPECT_EQ(status.error(), QString::fromLatin1(GetParam().failing) + QStringLiteral(" failed"));
    EXPECT_EQ(events.size(), eventsBefore);
}

INSTANTIATE_TEST_SUITE_P(Operations, ToggleFailureTest,
                         ::testing::Values(FailureCase{"play", {}, "play", "A"},
                                           FailureCase{"pause", {"A"}, "pause", "A"},
                                           FailureCase{"resume", {"A", "A"}, "resume", "A"},
                                           FailureCase{"stop_before_switching", {"A"}, "stop", "B"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, FailedStartIsRetriedFromTheBeginningOnTheNextTap)
{
    ASSERT_TRUE(tap("A"));
    player->failNext = QStringLiteral("play");
    // A has been stopped by now but B did not start. The service must not take B for current, or
    // the next tap would try to pause it.
    EXPECT_FALSE(tap("B"));  // e.g. B's file has been deleted
    ASSERT_TRUE(tap("B"));

    EXPECT_EQ(events, (std::vector{playing("A"), playing("B")}));
    // Skips the two calls of the first tap. The failed attempt is logged too, so "stop" and "play
    // B.wav" appear twice.
    EXPECT_EQ(log.calls.mid(2), (QStringList{"stop", "play B.wav", "stop", "play B.wav"}));
}

TEST_F(PlaybackTest, ALateListenerHearsNothingUntilTheNextChange)
{
    ASSERT_TRUE(tap("A"));
    std::vector<Event> late;
    QObject::connect(service.get(), &AudioPlaybackService::state, [&](const Event& e) { late.push_back(e); });
    // Gives a queued event the chance to arrive, so that silence here means the current state is
    // not replayed to new listeners.
    QCoreApplication::processEvents();
    EXPECT_TRUE(late.empty());

    // The second tap on A pauses it, and that is the first event the late listener gets.
    ASSERT_TRUE(tap("A"));
    EXPECT_EQ(late, std::vector{paused("A")});
}

TEST_F(PlaybackTest, DisposeReleasesThePlayerAndSilencesEvents)
{
    ASSERT_TRUE(tap("A"));
    service->dispose();

    // The player is stopped before it is released. The first two calls belong to the tap above.
    EXPECT_EQ(log.calls.mid(2), (QStringList{"stop", "released"}));
    EXPECT_FALSE(tap("A"));
    // Neither dispose() nor the refused tap adds an event to that of the first tap.
    EXPECT_EQ(events, std::vector{playing("A")});
}

// A queued connection copies the event and delivers it later, which works only if Qt's meta-type
// system can handle the type.
TEST_F(PlaybackTest, StateEventsCanBeQueued)
{
    std::vector<Event> queued;
    // A queued connection needs a receiver object, in whose thread the lambda then runs.
    QObject context;
    QObject::connect(
        service.get(), &AudioPlaybackService::state, &context, [&](const Event& e) { queued.push_back(e); },
        Qt::QueuedConnection);
    ASSERT_TRUE(tap("A"));
    player->finish();
    // Until now both events were waiting. They must arrive in the order they were raised, each
    // with the values it had then.
    QCoreApplication::processEvents();
    EXPECT_EQ(queued, (std::vector{playing("A"), ended}));
}

}  // namespace
