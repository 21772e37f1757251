// Writes a sample firmware image for the demo and the tests: header, content, inner record, and
// optionally other bytes behind the record.
#include "update/FirmwareImage.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <vector>

using namespace tavisk;

// Returns 2 for too much padding and 1 when the output cannot be opened; a wrong command line
// returns CLI11's own code from CLI11_PARSE.
int main(int argc, char** argv)
{
    CLI::App app{"Writes a sample .dat firmware image (pseudo-random content)", "make-sample-image"};
    std::string output;
    uint32_t contentLength = 64 * 1024;
    uint32_t type = SUPPORTED_GAMEPAD_TYPE;
    uint16_t version = 216;
    uint32_t seed = 1;
    uint32_t padding = 0;
    uint32_t trailing = 0;
    app.add_option("OUTPUT", output, "The image file to write")->required();
    app.add_option("--content", contentLength, "Bytes of firmware content (default 65536)");
    app.add_option("--type", type, "Controller type in the header (default 0x2015)");
    app.add_option("--version", version, "Version in hundredths (default 216)");
    app.add_option("--seed", seed, "Seed of the content bytes");
    app.add_option("--padding", padding, "Make the last N bytes of the content 0xFF, as erased flash (default 0)");
    app.add_option("--trailing", trailing, "Bytes of other data behind the inner record (default 0)");
    CLI11_PARSE(app, argc, argv);
    // Tested before the file is opened, so a refused call leaves an existing OUTPUT as it was. The
    // fill below counts back from the end of the content and would start before its first byte
    // with a larger padding; an equal one is allowed and makes the whole content 0xFF.
    if (padding > contentLength) {
        std::cerr << "make-sample-image: --padding " << padding << " is more than the " << contentLength
                  << " bytes of content\n";
        return 2;
    }

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "make-sample-image: cannot write " << output << "\n";
        return 1;
    }
    const auto header = MakeFirmwareHeader(version, 0, contentLength, type);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::vector<char> content(contentLength);
    // Unsigned arithmetic wraps at 32 bits. The + 1 makes seed 0 start at state 1 and not at 0.
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : content) {
        state = state * 1664525u + 1013904223u; // a fixed generator, so the same seed gives the same image
        // Takes the top byte because the low bits of such a generator repeat quickly: the lowest
        // one just alternates between 0 and 1.
        byte = static_cast<char>(state >> 24);
    }
    // Overwrites after generating, so for one seed and length the bytes before the padding are the
    // same whatever --padding is.
    std::fill(content.end() - padding, content.end(), static_cast<char>(0xFF));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    const std::vector<char> innerRecord(FIRMWARE_INNER_HEADER_LENGTH, 0x5A);
    out.write(innerRecord.data(), static_cast<std::streamsize>(innerRecord.size()));
    // Whatever a build tool leaves behind the record; never part of the region.
    const std::vector<char> behind(trailing, static_cast<char>(0xC3));
    out.write(behind.data(), static_cast<std::streamsize>(behind.size()));
    return out ? 0 : 1;
}
