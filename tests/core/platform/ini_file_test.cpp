/*
 * Checks reading and writing of INI files against real files in a temporary folder, which each
 * test makes for itself. Reading tests put down raw bytes and ask for values with a default to
 * fall back on. Writing tests change values, call UpdateFile, whose result tells whether the store
 * worked, and then compare the file byte for byte, so that line ends, spacing and line order count
 * too.
 */
#include "core/platform/ini_file.h"
#include "temp_program_folder.h"

#include <gtest/gtest.h>

namespace {

TEST(IniFile, MissingFileSectionOrKeyGivesDefaults) {
    TempProgramFolder folder;
    folder.Write("a.ini", "[ZAVO]\r\nCOM=COM7\r\n");
    const IniFile missing(folder.File("none.ini"));
    EXPECT_EQ(missing.ReadString("ZAVO", "COM", "COM1"), "COM1");
    EXPECT_EQ(missing.ReadInteger("Logging", "Interval", 5), 5);
    EXPECT_TRUE(missing.ReadBool("ZAVO", "AppendInfo", true));

    const IniFile ini(folder.File("a.ini"));
    EXPECT_EQ(ini.ReadString("zavo", "com", "COM1"), "COM7"); // case does not matter
    // COM exists, but under another section; a key is looked up only in the section asked for.
    EXPECT_EQ(ini.ReadString("Logging", "COM", "x"), "x");
    EXPECT_EQ(ini.ReadString("ZAVO", "Title", "ZAVO"), "ZAVO");
}

// The whole value must be a number, decimal or hexadecimal after 0x, with blanks around it
// ignored: 0x1E is 16 + 14 = 30, but 12abc gives the default and not 12. A number too large for an
// int also gives the default. A boolean is true for any number but zero, negative ones included,
// and "yes" is no number.
TEST(IniFile, IntegerAndBooleanValues) {
    struct Case {
        const char* value;
        int integer;  // read with default -7
        bool boolean; // read with default false
    };
    const Case cases[] = {
        {"30", 30, true},     {"0x1E", 30, true}, {"0X1e", 30, true}, {"2", 2, true},
        {"0", 0, false},      {"-4", -4, true},   {"yes", -7, false}, {"", -7, false},
        {"12abc", -7, false}, {" 15 ", 15, true}, {"0x", -7, false},  {"99999999999", -7, false},
    };
    TempProgramFolder folder;
    for (const Case& c : cases) {
        // The file is rewritten and opened anew for each case, so no earlier value can be left
        // over.
        folder.Write("v.ini", QByteArray("[S]\nK=") + c.value + "\n");
        const IniFile ini(folder.File("v.ini"));
        EXPECT_EQ(ini.ReadInteger("S", "K", -7), c.integer) << c.value;
        EXPECT_EQ(ini.ReadBool("S", "K", false), c.boolean) << c.value;
    }
}

TEST(IniFile, WriteReplacesInPlaceAndLeavesOtherLinesAlone) {
    TempProgramFolder folder;
    const QByteArray before = "; kept comment\r\n"
                              "[ZAVO]\r\n"
                              "COM = COM3\r\n"
                              "Other=  spaced  \r\n"
                              "\r\n"
                              "[Logging]\r\n"
                              "Enabled=0\r\n"
                              "stray line without equals\r\n";
    folder.Write("z.ini", before);
    IniFile ini(folder.File("z.ini"));
    // The names match without regard to case. The section line keeps its spelling, but the key
    // line is replaced whole, taking the caller's "com" and losing the blanks around '='.
    ini.WriteString("zavo", "com", "COM4");
    // A new key goes after the last key of its section, ahead of the stray line; a new section
    // goes to the end of the file.
    ini.WriteInteger("Logging", "Interval", 30);
    ini.WriteBool("New", "Flag", true);
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(folder.Read("z.ini"), QByteArray("; kept comment\r\n"
                                               "[ZAVO]\r\n"
                                               "com=COM4\r\n"
                                               "Other=  spaced  \r\n"
                                               "\r\n"
                                               "[Logging]\r\n"
                                               "Enabled=0\r\n"
                                               "Interval=30\r\n"
                                               "stray line without equals\r\n"
                                               "[New]\r\n"
                                               "Flag=1\r\n"));
    // Blanks around a value are dropped on reading, though the file still has them.
    EXPECT_EQ(IniFile(folder.File("z.ini")).ReadString("ZAVO", "Other", ""), "spaced");
}

TEST(IniFile, FileIsCreatedOnFirstWriteAndNothingWrittenWithoutWrites) {
    TempProgramFolder folder;
    IniFile untouched(folder.File("n.ini"));
    // With nothing to store, UpdateFile succeeds without creating a file.
    EXPECT_TRUE(untouched.UpdateFile());
    EXPECT_FALSE(folder.Exists("n.ini"));

    IniFile ini(folder.File("n.ini"));
    ini.WriteString("A", "x", "1");
    ini.WriteString("A", "y", "2");
    ASSERT_TRUE(ini.UpdateFile());
    // A new file gets the system's line ends; one that has lines keeps its own (above).
    EXPECT_EQ(folder.Read("n.ini"), QByteArray("[A]\nx=1\ny=2\n").replace("\n", SystemLineEnd));
    IniFile reread(folder.File("n.ini"));
    EXPECT_EQ(reread.ReadString("A", "y", ""), "2");
}

TEST(IniFile, FailedStoreReportsAndLeavesNothingHalfWritten) {
    TempProgramFolder folder;
    folder.Write("blocker", "a file where a folder should be");
    // The path runs through an ordinary file, so the store cannot succeed whatever the user's
    // rights are.
    IniFile ini(folder.File("blocker/z.ini"));
    ini.WriteString("A", "x", "1");
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_FALSE(ini.ErrorString().isEmpty());
    EXPECT_EQ(folder.Read("blocker"), QByteArray("a file where a folder should be"));
}

TEST(IniFile, LongTextIsCutAt2047Characters) {
    TempProgramFolder folder;
    // The value is 3000 characters long, so reading it drops the last 953 without an error.
    folder.Write("l.ini", "[S]\nT=" + QByteArray(3000, 'a') + "\n");
    EXPECT_EQ(IniFile(folder.File("l.ini")).ReadString("S", "T", "").size(), 2047);
}

} // namespace
