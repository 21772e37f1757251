// tavisk-emulator: a virtual controller behind tcp:HOST:PORT, for the emulator link of
// tavisk-update and for test rigs.
#include "hid/tcp/EmulatorLink.h"
#include "sim/EmulatorServer.h"
#include "sim/FaultRuleText.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {

namespace {

// Set by the signal handler and polled by the server's loops through Run, so a signal ends the
// program by the normal return from main.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void RequestStop(int)
{
    stopRequested.store(true);
}

// Must run before the server starts serving, or an early SIGTERM would kill the process instead of
// setting the flag.
void InstallSignalHandlers()
{
    // The zeroed sa_flags leave out SA_RESTART, so a system call the signal interrupts may return
    // early with EINTR instead of carrying on.
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A client that vanishes must end its session, not the server.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // With SIGPIPE ignored, writing to a connection the peer has closed fails with an error, and
    // HandleReport ends the session on a failed send.
    sigaction(SIGPIPE, &ignore, nullptr);
}

// A script can tell a bad option value (2) from a listener that could not start or failed later
// (1). Errors CLI11 finds while parsing leave with its own codes.
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_LISTEN_FAILED = 1;

// The option is bound to text and turned into a number only after parsing, so decimal and hex are
// read the same way as in fault rules, and a message can quote what was typed.
struct number_option {
    const char* name;
    std::string text;
    uint32_t maximum;
};

// Leaves value untouched on failure, after telling the user the limit in hex. std::dec puts the
// stream back, since std::cerr keeps its number base between outputs.
bool ReadNumber(const number_option& option, uint32_t& value)
{
    const std::optional<uint32_t> parsed = ParseUnsigned(option.text, option.maximum);
    if (!parsed) {
        std::cerr << "tavisk-emulator: " << option.name << " must be a number (decimal or 0x hex) up to 0x" << std::hex
                  << option.maximum << std::dec << ", not '" << option.text << "'\n";
        return false;
    }
    value = *parsed;
    return true;
}

// An IPv6 address holds colons itself, so it is bracketed to keep the port apart: ::1 with port
// 7000 is shown as [::1]:7000.
std::string HostForDisplay(const std::string& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

} // namespace tavisk

using namespace tavisk;

// Reads the options, builds the controller from them, gives it its faults, and only then listens
// and serves until a signal comes. Every bad value ends the program before a port is opened.
int main(int argc, char** argv)
{
    CLI::App app{"A virtual Tavisk controller served over TCP, one connection (one controller session) at a "
                 "time. Every report in either direction is exactly 65 bytes."};
    std::string listen;
    number_option type{"--type", "0x2015", 0xFFFF};
    number_option baseOffset{"--base-offset", "0", UINT32_MAX};
    number_option eraseUnit{"--erase-unit", "4096", UINT32_MAX};
    number_option flashSize{"--flash-size", std::to_string(FLASH_DEFAULT_CAPACITY), UINT32_MAX};
    std::vector<std::string> faultTexts;
    std::string flashOut;
    bool keepPastRegion = false;

    app.add_option("--listen", listen, "HOST:PORT to listen on; port 0 picks a free port")->required();
    app.add_option("--type", type.text, "controller type reported to identification")->capture_default_str();
    app.add_option("--base-offset", baseOffset.text, "flash information: image content offset of the region")
        ->capture_default_str();
    app.add_option("--erase-unit", eraseUnit.text, "flash information: bytes in one erase unit")
        ->capture_default_str();
    app.add_option("--flash-size", flashSize.text, "bytes of flash behind the region's address 0")
        ->capture_default_str();
    // Each --fault takes exactly one text, and repeated ones are collected in the order given
    // instead of the last one winning.
    app.add_option("--fault", faultTexts,
                   std::string(FAULT_RULE_FORMAT) + ": misbehave on the OCCURRENCE-th request (0: every one) of "
                       "command CMD; KIND is one of " + FAULT_KIND_NAMES + "; VALUE is the status of a status "
                       "fault, the command a stale acknowledgement echoes, or milliseconds: after the next request for "
                       "a late copy of the answer, after the request for a slow answer or the answer behind a "
                       "copy-ahead, after the answer for a differing second one. Slow and copy-ahead combine with "
                       "one other rule for the same request. Repeatable.")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--keep-past-region", keepPastRegion,
                 "program the bytes the last chunk carries past the region too (default: only the region)");
    app.add_option("--flash-out", flashOut,
                   "file that receives the written region after each session that wrote data and after each "
                   "end of update");
    // Returns from main on a parse error and also for --help, so the bound variables are used only
    // after a successful parse.
    CLI11_PARSE(app, argc, argv);

    std::string why;
    const std::optional<emulator_address> where = ParseHostPort(listen, true, &why);
    if (!where) {
        std::cerr << "tavisk-emulator: --listen '" << listen << "': " << why << "\n";
        return EXIT_USAGE;
    }
    controller_config config;
    uint32_t number = 0;
    if (!ReadNumber(type, number))
        return EXIT_USAGE;
    // The cast loses nothing, since ReadNumber has held the value to the 0xFFFF given as the
    // maximum of --type.
    config.type = static_cast<uint16_t>(number);
    // The checks stop at the first bad number, so only that one is reported.
    if (!ReadNumber(baseOffset, config.baseOffset) || !ReadNumber(eraseUnit, config.eraseUnitSize) ||
        !ReadNumber(flashSize, config.flashCapacity))
        return EXIT_USAGE;
    config.keepBytesPastRegion = keepPastRegion;
    // A server may see millions of requests; it keeps counts, not copies.
    config.recordReports = false;

    CVirtualController controller(config);
    for (const std::string& text : faultTexts) {
        const std::optional<fault_rule> rule = ParseFaultRule(text, &why);
        if (!rule) {
            // The reasons ParseFaultRule gives begin with "fault '", so the two dashes make the
            // message name the option, as in --fault 'x' is not CMD:OCCURRENCE:KIND[:VALUE].
            std::cerr << "tavisk-emulator: --" << why << "\n";
            return EXIT_USAGE;
        }
        controller.AddFault(*rule);
    }

    InstallSignalHandlers();
    // The server keeps a reference to the controller, which is declared earlier and so destroyed
    // later.
    CEmulatorServer server(controller, flashOut);
    server.SetNotice([](const std::string& text) { std::cerr << "tavisk-emulator: " << text << "\n"; });
    if (!server.Listen(*where)) {
        std::cerr << "tavisk-emulator: cannot listen on " << listen << "\n";
        return EXIT_LISTEN_FAILED;
    }
    // The port comes from the server, since the one asked for may be 0. std::endl flushes, so a
    // script reading this line through a pipe gets it at once.
    std::cout << "listening on " << HostForDisplay(where->host) << ":" << server.Port() << std::endl;

    // False means the listener failed; a stop by signal returns true and exits with 0.
    if (!server.Run(stopRequested)) {
        std::cerr << "tavisk-emulator: the listener failed\n";
        return EXIT_LISTEN_FAILED;
    }
    return 0;
}
