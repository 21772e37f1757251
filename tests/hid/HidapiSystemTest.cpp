// The real hidapi library, on paths that need no controller: a failed open must reach the user
// sorted, which depends on errno surviving the library.
#include "fixtures/TempDir.h"
#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/HidapiApi.h"
#include "hid/hidapi/NodeLock.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavisk {

namespace {

TEST(SystemHidapi, EnumerationGivesEveryInterfaceAPath)
{
    // The hidraw nodes the kernel lists; hidapi may leave some out (a bus it does not know) or
    // list one several times (one entry per collection), but never names another file. Without
    // HID devices it lists nothing.
    std::set<std::string> nodes;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/sys/class/hidraw", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        nodes.insert("/dev/" + it->path().filename().string());
    const std::vector<hid_interface_info> interfaces = SystemHidapi().Enumerate();
    for (const hid_interface_info& info : interfaces)
        EXPECT_EQ(nodes.count(info.path), 1u) << info.path;
    if (nodes.empty()) {
        EXPECT_TRUE(interfaces.empty());
    }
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
    // Root may open any file, and CI runs as root: the open is tried in a child process that
    // gives up root first (to the user nobody), so the check runs everywhere.
    const CTempDir dir("hidapi");
    ::chmod(dir.Path().c_str(), 0755);
    const std::filesystem::path path = dir.Path() / "locked";
    std::ofstream(path) << "locked";
    ::chmod(path.c_str(), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t NOBODY = 65534;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
            ::_exit(10);
        if (::geteuid() == 0)
            ::_exit(11);
        int errorNumber = 0;
        if (SystemHidapi().OpenPath(path.string(), errorNumber) != nullptr)
            ::_exit(12);
        ::_exit(ClassifyOpenError(errorNumber) == EHidOpenFailure::NoPermission ? 0 : 100 + (errorNumber & 0x7F));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: could not give up root, 12: opened, 100 + errno: another failure";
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
