// How the station sees controllers come and go: emulator addresses probed at most twice a second
// and never while in use; USB by comparing what is attached before and after each change.
#include "cli/station/EmulatorWatcher.h"
#include "cli/station/UsbWatcher.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tavisk {

namespace {

std::string Changes(const std::vector<plug_event>& events)
{
    std::string text;
    for (const plug_event& event : events)
        text += (text.empty() ? "" : " ") + std::string(event.kind == plug_event::EKind::Arrived ? "+" : "-") +
                event.place.name;
    return text;
}

// Each address answers while it is in `listening`; every probe is counted.
struct probed_addresses {
    std::set<std::string> listening;
    std::map<std::string, int> probes;
    uint64_t lastProbeMs = 0;
    uint64_t shortestGapMs = UINT64_MAX;
};

TEST(EmulatorWatcher, AnAddressIsPluggedInWhileItAcceptsAConnection)
{
    CVirtualClock clock;
    probed_addresses addresses;
    CEmulatorWatcher watcher({"tcp:a:1", "tcp:b:2"}, clock, [&](const std::string& address) {
        ++addresses.probes[address];
        return addresses.listening.count(address) != 0;
    });
    const struct {
        const char* what;
        std::set<std::string> listening;
        std::string changes;
    } steps[] = {
        {"nothing listens", {}, ""},
        {"a starts", {"tcp:a:1"}, "+tcp:a:1"},
        {"a goes on", {"tcp:a:1"}, ""},
        {"b starts, a stops", {"tcp:b:2"}, "-tcp:a:1 +tcp:b:2"},
        {"a starts again", {"tcp:a:1", "tcp:b:2"}, "+tcp:a:1"},
    };
    for (const auto& step : steps) {
        addresses.listening = step.listening;
        std::string changes;
        // Woken often, it still probes once per interval.
        for (int wake = 0; wake < 4; ++wake) {
            const std::string now = Changes(watcher.Wait(WATCH_POLL_INTERVAL_MS / 4));
            changes += (changes.empty() || now.empty() ? "" : " ") + now;
        }
        EXPECT_EQ(changes, step.changes) << step.what;
    }
    EXPECT_EQ(addresses.probes["tcp:a:1"], 5) << "one probe per 500 ms of virtual time";
    EXPECT_EQ(addresses.probes["tcp:b:2"], 5);
}

// While the station updates a controller it has the connection: probing it would knock at a
// controller that serves one updater at a time. Once let go, it is probed again.
TEST(EmulatorWatcher, AnAddressInUseIsNotProbed)
{
    CVirtualClock clock;
    std::map<std::string, int> probes;
    bool listening = true;
    CEmulatorWatcher watcher({"tcp:a:1"}, clock, [&](const std::string& address) {
        ++probes[address];
        return listening;
    });
    EXPECT_EQ(Changes(watcher.Wait(WATCH_POLL_INTERVAL_MS)), "+tcp:a:1");
    watcher.SetInUse("tcp:a:1", true);
    listening = false; // the update's own connection finds out
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Changes(watcher.Wait(WATCH_POLL_INTERVAL_MS)), "");
    EXPECT_EQ(probes["tcp:a:1"], 1);
    watcher.SetInUse("tcp:a:1", false);
    std::string changes;
    for (int i = 0; i < 2; ++i)
        changes += Changes(watcher.Wait(WATCH_POLL_INTERVAL_MS));
    EXPECT_EQ(changes, "-tcp:a:1");
}

TEST(EmulatorWatcher, ItWaitsNoLongerThanAskedSoThatCtrlCIsSeenSoon)
{
    CVirtualClock clock;
    CEmulatorWatcher watcher({"tcp:a:1"}, clock, [](const std::string&) { return false; });
    watcher.Wait(100);
    const uint64_t before = clock.NowMs();
    watcher.Wait(100);
    EXPECT_EQ(clock.NowMs() - before, 100u);
}

TEST(UsbWatcher, ChangesAreWhatIsAttachedNowAgainstBefore)
{
    CVirtualClock clock;
    std::vector<std::string> attached;
    CUsbWatcher watcher(std::make_unique<CPolledChanges>(clock), [&] {
        std::vector<controller_place> places;
        for (const std::string& name : attached)
            places.push_back({name, "", "", ""});
        return places;
    });
    const struct {
        std::vector<std::string> attached;
        std::string changes;
    } steps[] = {
        {{"/dev/hidraw1"}, "+/dev/hidraw1"}, // attached at the start
        {{"/dev/hidraw1"}, ""},
        {{"/dev/hidraw1", "/dev/hidraw2"}, "+/dev/hidraw2"},
        {{"/dev/hidraw2"}, "-/dev/hidraw1"},
        {{"/dev/hidraw3"}, "-/dev/hidraw2 +/dev/hidraw3"},
        {{}, "-/dev/hidraw3"},
    };
    for (const auto& step : steps) {
        attached = step.attached;
        std::string changes;
        for (int wake = 0; wake < 2; ++wake) {
            const std::string now = Changes(watcher.Wait(WATCH_POLL_INTERVAL_MS / 2));
            changes += (changes.empty() || now.empty() ? "" : " ") + now;
        }
        EXPECT_EQ(changes, step.changes);
    }
}

} // namespace

} // namespace tavisk
