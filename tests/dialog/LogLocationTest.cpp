// Where the update log goes: beside the executable.
#include "dialog/LogLocation.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

TEST(LogLocation, BesideTheExecutable)
{
    EXPECT_EQ(LogPathBeside(u"C:\\Games\\Tavisk Update\\TaviskUpdate.exe"), u"C:\\Games\\Tavisk Update\\1.txt");
    EXPECT_EQ(LogPathBeside(u"\\\\server\\share\\TaviskUpdate.exe"), u"\\\\server\\share\\1.txt");
    // With no backslash the directory part is empty.
    EXPECT_EQ(LogPathBeside(u"TaviskUpdate.exe"), u"\\1.txt");
    EXPECT_EQ(LogPathBeside(u""), u"\\1.txt");
}

} // namespace

} // namespace tavisk
