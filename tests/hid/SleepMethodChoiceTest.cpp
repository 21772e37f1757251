// How a thread chooses between the timer and the system's delay by how far past their deadlines
// its sleeps end: scripted overshoots, as a system whose timer is precise (Windows) or fires on
// whole milliseconds (Wine) would give them.
#include "hid/SleepMethodChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tavisk {

namespace {

struct choice_case {
    const char* name;
    std::vector<int64_t> timerOvershootsNs; // the timer's trial, in order
    std::vector<int64_t> delayOvershootsNs; // the delay's trial, if it gets one
    std::optional<ESleepMethod> chosen;     // nothing: still comparing
};

std::vector<int64_t> Trial(int64_t overshootNs)
{
    return std::vector<int64_t>(SLEEP_TRIAL_LENGTH, overshootNs);
}

// The first sleep preempted for milliseconds, the seven others at `usual`.
std::vector<int64_t> TrialWithOnePreemption(int64_t usualNs)
{
    std::vector<int64_t> trial = Trial(usualNs);
    trial.front() = 4000000;
    return trial;
}

const choice_case CHOICE_CASES[] = {
    {"a precise timer is kept and the delay never tried", Trial(0), {}, ESleepMethod::Timer},
    {"a timer within the tolerance is kept", Trial(TIMER_OVERSHOOT_TOLERANCE_NS), {}, ESleepMethod::Timer},
    {"one preempted sleep does not send a precise timer to trial", TrialWithOnePreemption(2000), {},
     ESleepMethod::Timer},
    {"a timer firing on whole milliseconds loses to a delay that ends on time", Trial(120000), Trial(0),
     ESleepMethod::Delay},
    {"a delay that misses by more than the timer loses", Trial(120000), Trial(900000), ESleepMethod::Timer},
    {"a tie keeps the timer", Trial(120000), Trial(120000), ESleepMethod::Timer},
    {"the delay is judged by its median too", Trial(120000), TrialWithOnePreemption(0), ESleepMethod::Delay},
    {"a timer trial not yet over decides nothing", {0, 0, 0}, {}, std::nullopt},
    {"nor does a delay trial not yet over", Trial(120000), {0, 0}, std::nullopt},
};

TEST(SleepMethodChoice, KeepsTheTimerUnlessTheDelayEndsCloserToTheDeadlines)
{
    for (const choice_case& c : CHOICE_CASES) {
        CSleepMethodChoice choice;
        std::vector<ESleepMethod> used;
        for (const auto& [method, overshoots] :
             {std::pair{ESleepMethod::Timer, c.timerOvershootsNs}, std::pair{ESleepMethod::Delay, c.delayOvershootsNs}}) {
            for (const int64_t overshoot : overshoots) {
                used.push_back(choice.Next());
                EXPECT_EQ(choice.Next(), method) << c.name << ", sleep " << used.size();
                choice.Note(choice.Next(), overshoot);
            }
        }
        EXPECT_EQ(choice.Decided(), c.chosen.has_value()) << c.name;
        if (c.chosen) {
            EXPECT_EQ(choice.Next(), *c.chosen) << c.name;
            // A choice made is kept until the interval is over, whatever the sleeps after it do.
            for (size_t i = 0; i + 1 < SLEEP_RECHECK_INTERVAL; ++i)
                choice.Note(choice.Next(), 3000000);
            EXPECT_EQ(choice.Next(), *c.chosen) << c.name;
        }
    }
}

// A choice made on a few misleading sleeps does not last: after the interval the timer is tried
// again, and a timer that now misses sends the thread to the delay.
TEST(SleepMethodChoice, ChoosesAgainAfterEachInterval)
{
    CSleepMethodChoice choice;
    for (size_t i = 0; i < SLEEP_TRIAL_LENGTH; ++i)
        choice.Note(ESleepMethod::Timer, 0);
    ASSERT_TRUE(choice.Decided());
    for (size_t i = 0; i + 1 < SLEEP_RECHECK_INTERVAL; ++i)
        choice.Note(choice.Next(), 120000);
    EXPECT_TRUE(choice.Decided());
    choice.Note(choice.Next(), 120000);
    EXPECT_FALSE(choice.Decided());
    for (size_t i = 0; i < SLEEP_TRIAL_LENGTH; ++i)
        choice.Note(ESleepMethod::Timer, 120000);
    for (size_t i = 0; i < SLEEP_TRIAL_LENGTH; ++i)
        choice.Note(ESleepMethod::Delay, 0);
    EXPECT_TRUE(choice.Decided());
    EXPECT_EQ(choice.Next(), ESleepMethod::Delay);
}

TEST(SleepMethodChoice, ASleepOnTheOtherMethodCountsForNeither)
{
    CSleepMethodChoice choice;
    for (size_t i = 0; i < 3 * SLEEP_TRIAL_LENGTH; ++i)
        choice.Note(ESleepMethod::Delay, 900000);
    EXPECT_FALSE(choice.Decided());
    EXPECT_EQ(choice.Next(), ESleepMethod::Timer);
}

} // namespace

} // namespace tavisk
