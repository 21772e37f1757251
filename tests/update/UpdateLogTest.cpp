/*
 * Runs the update log against real files and compares them byte for byte. CreateLog puts 1.txt
 * into a directory that must exist, and AppendLog adds UTF-16 text behind the byte order mark.
 * AppendLog reports nothing itself; a failure is kept for WriteFailed.
 */
#include "fixtures/Bytes.h"
#include "fixtures/TempDir.h"
#include "update/UpdateLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends and the mark unconverted. A file that cannot be opened gives an
// empty vector, which no expectation here matches.
std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// dir is taken from tempDir, so it has to be declared after it.
struct UpdateLogTest : ::testing::Test {
    CTempDir tempDir{"log"};
    fs::path dir = tempDir.Path();
};

// Windows lets nobody read the log while it is held (it is opened without sharing): each test
// reads it once the log object has let go of it.
TEST_F(UpdateLogTest, StartsWithTheByteOrderMarkAndHoldsTextsAsTheyAre)
{
    {
        CUpdateLog log;
        ASSERT_TRUE(log.CreateLog(dir));
        log.AppendLog(u"打开文件\r\n");
        log.AppendLog(u"文件不匹配");
        log.AppendLog(u"x");
        EXPECT_EQ(log.LogPath(), dir / "1.txt");
        EXPECT_FALSE(log.WriteFailed());
    }

    std::vector<uint8_t> expected = {0xFF, 0xFE};
    const auto text = Utf16LeBytes(u"打开文件\r\n文件不匹配x");
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(FileBytes(dir / "1.txt"), expected);
}

TEST_F(UpdateLogTest, EachAttemptStartsAFreshLog)
{
    {
        CUpdateLog log;
        ASSERT_TRUE(log.CreateLog(dir));
        log.AppendLog(u"first attempt\r\n");
        ASSERT_TRUE(log.CreateLog(dir)) << "the earlier handle is closed first";
        log.AppendLog(u"B");
    }
    EXPECT_EQ(FileBytes(dir / "1.txt"), (std::vector<uint8_t>{0xFF, 0xFE, 'B', 0}));
}

// The refused CreateLog must fail before it empties the file, or the holder's text would be lost.
TEST_F(UpdateLogTest, AnotherHolderKeepsTheLogAndItsContent)
{
    {
        CUpdateLog holder;
        ASSERT_TRUE(holder.CreateLog(dir));
        holder.AppendLog(u"A");
        CUpdateLog second;
        EXPECT_FALSE(second.CreateLog(dir));
    }
    EXPECT_EQ(FileBytes(dir / "1.txt"), (std::vector<uint8_t>{0xFF, 0xFE, 'A', 0}));
}

TEST_F(UpdateLogTest, AnUnwritableLogIsReportedAndNeverStopsTheCaller)
{
    CUpdateLog log;
    // The parent directory is missing too, and CreateLog does not make it.
    EXPECT_FALSE(log.CreateLog(dir / "missing" / "deeper"));
    log.AppendLog(u"开始升级\r\n"); // must neither crash nor throw
    EXPECT_TRUE(log.WriteFailed());
    EXPECT_FALSE(log.IsOpen());
}

} // namespace

} // namespace tavisk
