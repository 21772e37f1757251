// The owner of Win32 handles: every handle it is given is let go exactly once, whichever way the
// code leaves it. The handles here are plain numbers whose closing is recorded.
#include "hid/windows/UniqueHandle.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavisk {

namespace {

// The traits' functions are static and have no object to record into, so the log is global. It
// keeps the order of closing, which several tests compare.
std::vector<int> closedHandles;

struct recorded_handle_traits {
    using handle_type = int;
    static handle_type Invalid() { return -1; }
    static void Close(handle_type handle) { closedHandles.push_back(handle); }
};
using CRecordedHandle = CUniqueHandle<recorded_handle_traits>;

class UniqueHandle : public ::testing::Test {
protected:
    // The log outlives each test, so without this the closings of one test would show up in the
    // next.
    void SetUp() override { closedHandles.clear(); }
};

TEST_F(UniqueHandle, ClosesWhatItHoldsWhenItGoes)
{
    {
        // The inner scope makes the destructor run before the log is checked.
        const CRecordedHandle handle(7);
        EXPECT_TRUE(handle.IsValid());
        EXPECT_EQ(handle.Get(), 7);
    }
    EXPECT_EQ(closedHandles, std::vector<int>{7});
}

TEST_F(UniqueHandle, NoneIsNeverClosed)
{
    {
        // Covers both ways to hold nothing, by default and by being given the invalid value, and a
        // Reset with nothing to close.
        CRecordedHandle empty;
        CRecordedHandle failed(recorded_handle_traits::Invalid());
        EXPECT_FALSE(empty);
        EXPECT_FALSE(failed);
        empty.Reset();
    }
    EXPECT_TRUE(closedHandles.empty());
}

TEST_F(UniqueHandle, ResetClosesTheOldHandleBeforeHoldingTheNew)
{
    CRecordedHandle handle(1);
    handle.Reset(2);
    EXPECT_EQ(closedHandles, std::vector<int>{1});
    handle.Reset();
    EXPECT_EQ(closedHandles, (std::vector<int>{1, 2}));
    EXPECT_FALSE(handle);
}

TEST_F(UniqueHandle, PutClosesTheOldHandleAndTakesTheOneHandedOut)
{
    // Put closes 3 when it is called, before 4 is written through the pointer it returns.
    CRecordedHandle handle(3);
    *handle.Put() = 4;
    EXPECT_EQ(closedHandles, std::vector<int>{3});
    EXPECT_EQ(handle.Get(), 4);
}

TEST_F(UniqueHandle, AMovedHandleIsClosedOnceByItsNewOwner)
{
    {
        CRecordedHandle first(5);
        CRecordedHandle second(std::move(first));
        EXPECT_FALSE(first); // a moved-from owner holds none
        CRecordedHandle third(6);
        // Handle 5 passes from first to second to third. The assignment closes the 6 that third
        // held, and the end of the scope closes 5, so the log reads 6, 5.
        third = std::move(second);
        EXPECT_EQ(closedHandles, std::vector<int>{6});
        EXPECT_EQ(third.Get(), 5);
    }
    EXPECT_EQ(closedHandles, (std::vector<int>{6, 5}));
}

TEST_F(UniqueHandle, ReleasedHandleIsTheCallersToClose)
{
    {
        CRecordedHandle handle(8);
        EXPECT_EQ(handle.Release(), 8);
        EXPECT_FALSE(handle);
    }
    EXPECT_TRUE(closedHandles.empty());
}

} // namespace

} // namespace tavisk
