// The real hidapi library, on paths that need no controller: a failed open must reach the user
// sorted, which depends on errno surviving the library.
#include "fixtures/TempDir.h"
#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/HidapiApi.h"
#include "hid/hidapi/NodeLock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tavisk {

namespace {

TEST(SystemHidapi, EnumerationGivesEveryInterfaceAPath)
{
    for (const hid_interface_info& info : SystemHidapi().Enumerate())
        EXPECT_FALSE(info.path.empty());
}

TEST(SystemHidapi, MissingDeviceFailsWithItsErrno)
{
    int errorNumber = 0;
    EXPECT_EQ(SystemHidapi().OpenPath("/dev/tavisk-no-such-hidraw", errorNumber), nullptr);
    EXPECT_EQ(errorNumber, ENOENT);
    EXPECT_FALSE(SystemHidapi().Error().empty());
}

TEST(SystemHidapi, DeviceWithoutPermissionFailsWithItsErrno)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may open any file";
    const CTempDir dir("hidapi");
    const std::filesystem::path path = dir.Path() / "locked";
    std::ofstream(path) << "locked";
    ::chmod(path.c_str(), 0);

    int errorNumber = 0;
    EXPECT_EQ(SystemHidapi().OpenPath(path.string(), errorNumber), nullptr);
    EXPECT_EQ(ClassifyOpenError(errorNumber), EHidOpenFailure::NoPermission) << "errno " << errorNumber;
}

TEST(SystemHidapi, ProbeOpensOnlyListedInterfaces)
{
    // A plain file would crash hidapi 0.13's hidraw open; the probe must not hand it over.
    const CTempDir dir("hidapi");
    const std::filesystem::path path = dir.Path() / "plain";
    std::ofstream(path) << "not a HID device";

    const hid_open_failure failure = ProbeOpen(SystemHidapi(), path.string());
    EXPECT_EQ(failure.reason, EHidOpenFailure::NotFound);
    EXPECT_EQ(failure.path, path.string());
}

// The node's lock as a second updater meets it. A plain file stands in for the hidraw node: the
// lock is the file system's, the same for both.
TEST(NodeLock, ALockAlreadyHeldRefusesASecondOneAndNamesItsHolder)
{
    const CTempDir dir("hidapi");
    const std::filesystem::path path = dir.Path() / "hidraw";
    std::ofstream(path) << "node";

    std::optional<CNodeLock> first(std::in_place, path.string());
    ASSERT_TRUE(first->Held());
    const CNodeLock second(path.string());
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(second.Busy());

    const node_holder holder = NodeLockHolder(path.string());
    EXPECT_EQ(holder.process, static_cast<long>(::getpid()));
    std::ifstream comm("/proc/self/comm");
    std::string program;
    std::getline(comm, program);
    EXPECT_EQ(holder.program, program);

    first.reset();
    const CNodeLock third(path.string());
    EXPECT_TRUE(third.Held()) << "released with its holder";
    EXPECT_FALSE(third.Busy());
}

TEST(NodeLock, APathThatIsNoFileIsNeitherLockedNorRefused)
{
    const CNodeLock lock("IOService:/AppleACPIPlatformExpert/tavisk-no-such-node");
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(lock.Busy());
    EXPECT_EQ(NodeLockHolder("/dev/tavisk-no-such-hidraw").process, 0);
}

} // namespace

} // namespace tavisk
