// One fuzz target's corpus, entry by entry, through the target's own checks: a broken promise
// ends the run with the target's message, after the entry's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// RepliesCorpus or ImageCorpus: one suite per target.
TEST(TAVISK_FUZZ_SUITE, EveryEntryKeepsThePromises)
{
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(TAVISK_FUZZ_CORPUS))
        if (entry.is_regular_file())
            entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    ASSERT_FALSE(entries.empty()) << TAVISK_FUZZ_CORPUS;
    for (const fs::path& entry : entries) {
        std::ifstream in(entry, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::fprintf(stderr, "corpus entry %s\n", entry.filename().string().c_str());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry;
    }
}

} // namespace
