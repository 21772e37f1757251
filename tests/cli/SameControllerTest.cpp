// One controller named twice on a command line is found before anything is opened.
#include "cli/devices/SameController.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavisk {

namespace {

using same = std::optional<std::pair<size_t, size_t>>;

TEST(SameController, EmulatorAddressesThatMeetAreOneController)
{
    const struct {
        const char* name;
        std::vector<std::string> addresses;
        same found;
    } cases[] = {
        {"one address twice", {"tcp:127.0.0.1:5555", "tcp:127.0.0.1:5555"}, std::pair{0u, 1u}},
        {"a name and its address", {"tcp:127.0.0.1:5555", "tcp:localhost:5555"}, std::pair{0u, 1u}},
        {"case of a host name", {"tcp:LOCALHOST:5555", "tcp:localhost:5555"}, std::pair{0u, 1u}},
        {"other ports", {"tcp:127.0.0.1:5555", "tcp:localhost:5556", "tcp:[::1]:5557"}, std::nullopt},
        {"the third is the first", {"tcp:127.0.0.1:5555", "tcp:127.0.0.1:5556", "tcp:127.0.0.1:5555"},
         std::pair{0u, 2u}},
        {"other loopback addresses", {"tcp:127.0.0.1:5555", "tcp:127.0.0.2:5555"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSameController(c.addresses, false), c.found) << c.name;
}

TEST(SameController, PathsToOneFileAreOneController)
{
    const CTempDir dir("same-controller");
    const std::filesystem::path device = dir.Path() / "hidraw3";
    std::ofstream(device).put('x');
    std::filesystem::create_symlink(device, dir.Path() / "link");
    const std::string path = device.string();
    const struct {
        const char* name;
        std::vector<std::string> paths;
        same found;
    } cases[] = {
        {"one path twice", {path, path}, std::pair{0u, 1u}},
        {"a roundabout path", {path, (dir.Path() / "." / "hidraw3").string()}, std::pair{0u, 1u}},
        {"a link to it", {(dir.Path() / "link").string(), path}, std::pair{0u, 1u}},
        {"other paths", {path, (dir.Path() / "hidraw4").string()}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSameController(c.paths, true), c.found) << c.name;
}

} // namespace

} // namespace tavisk
