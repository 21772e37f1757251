// Writes a sample firmware image for the demo and the tests: header, content, inner record.
#include "update/FirmwareImage.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <vector>

// Writes the three parts in file order. The length in the header counts the content alone, so the
// file is longer than --content by the header and the inner record. No random device is used:
// equal options give equal bytes.
int main(int argc, char** argv)
{
    CLI::App app{"Writes a sample .dat firmware image (pseudo-random content)", "make-sample-image"};
    std::string output;
    uint32_t contentLength = 64 * 1024;
    uint32_t type = SUPPORTED_GAMEPAD_TYPE;
    uint16_t version = 216;
    uint32_t seed = 1;
    app.add_option("OUTPUT", output, "The image file to write")->required();
    app.add_option("--content", contentLength, "Bytes of firmware content (default 65536)");
    app.add_option("--type", type, "Controller type in the header (default 0x2015)");
    app.add_option("--version", version, "Version in hundredths (default 216)");
    app.add_option("--seed", seed, "Seed of the content bytes");
    // Returns from main on a bad option or --help, before the output file is opened and truncated.
    CLI11_PARSE(app, argc, argv);

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "make-sample-image: cannot write " << output << "\n";
        return 1;
    }
    const auto header = MakeFirmwareHeader(version, 0, contentLength, type);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::vector<char> content(contentLength);
    // Unsigned arithmetic wraps at 32 bits by definition, and the added 1 gives seed 0 a non-zero
    // start.
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : content) {
        state = state * 1664525u + 1013904223u; // a fixed generator, so the same seed gives the same image
        // Takes the top 8 bits, because the low bits of such a generator repeat after a few steps.
        byte = static_cast<char>(state >> 24);
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    const std::vector<char> innerRecord(FIRMWARE_INNER_HEADER_LENGTH, 0x5A);
    out.write(innerRecord.data(), static_cast<std::streamsize>(innerRecord.size()));
    return out ? 0 : 1;
}
