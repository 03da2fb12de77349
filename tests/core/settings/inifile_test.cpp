/*
 * Pins down how IniFile reads, edits and saves ini text, each test working in a temporary
 * directory of its own. An IniFile takes in the file when it is constructed, answers reads from
 * that text or with the caller's default, and shows its changes through Text(), which Save puts on
 * disk. The reading tests look up single keys; the writing tests compare whole texts, so a change
 * to a line nobody wrote to fails as well. A missing file counts as empty, while an unreadable
 * file, a line break in a value and a failed save raise EInOutError.
 */
#include "data/inifile.h"

#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <climits>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

// A hand-edited file: LF and CR LF lines mixed, odd spacing and case, comments, a
// line that is neither, keys before any section, a section given twice.
const std::string kHandWritten =
    "stray=before any section\n"
    "; Proxy settings\r\n"
    "[ proxy ]\n"
    "  ACTIVE  =  2  \r\n"
    "Server=proxy.lan\n"
    ";Port=1\n"
    "#User=nobody\n"
    "this line means nothing\n"
    "Port=\t3128\t\n"
    "Port=9999\n"
    "Empty=\n"
    "Name=" + G("张三") + "\n"
    "\n"
    "[Other]\n"
    "Server=elsewhere\n"
    "[PROXY]\n"
    "Late=from the second header\n";

// The default given here is a text that no line of the file holds, so a key that was not found
// cannot be mistaken for one that is present and empty.
TEST(IniFileRead, FindsKeysIgnoringAsciiCaseAndBlanks) {
    TempDir dir;
    IniFile ini(dir.Write("Fennix.ini", kHandWritten));
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    };
    // "[ proxy ]" with "  ACTIVE  =  2  " answers to Proxy/Active with "2": blanks around the
    // section name, the key and the value do not count. Late stands under a second header, after
    // [Other], and both headers make up one section.
    const Case cases[] = {
        {"Proxy", "Active", "2"},
        {"PROXY", "active", "2"},
        {"Proxy", "server", "proxy.lan"},
        {"Proxy", "Port", "3128"},             // the first of two, blanks and tabs trimmed
        {"Proxy", "Empty", ""},                // present and empty: not the default
        {"Proxy", "Name", G("张三")},          // GBK bytes as they are
        {"Proxy", "Late", "from the second header"},
        {"Other", "Server", "elsewhere"},
        {"Proxy", "User", "<default>"},        // commented out
        {"Proxy", "stray", "<default>"},       // stood before any section
        {"Proxy", "this line means nothing", "<default>"},
        {"Missing", "Active", "<default>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;
}

TEST(IniFileRead, NonAsciiNamesCompareByteForByte) {
    TempDir dir;
    // Two GBK names that differ only by bit 0x20 in a byte above 0x80: a fold applied
    // to every byte (or a Latin-1 one) would take them for the same name.
    std::string upper = "\xB5\xC1", lower = "\xB5\xE1";
    IniFile ini(dir.Write("a.ini", "[" + upper + "]\nk=1\n"));
    // The key still ignores case, K finding k, although the section name above it is compared byte
    // for byte.
    EXPECT_EQ(ini.ReadString(upper, "K", ""), "1");
    EXPECT_EQ(ini.ReadString(lower, "k", "none"), "none");
}

// Blanks around the number and one sign are accepted; anything else beside the digits gives the
// caller's default, not the part that could be read.
TEST(IniFileRead, IntegersMustBeWholeDecimalNumbers) {
    struct Case {
        const char* text;
        int expected;
    };
    // The limits of int are exact: 2147483647 is read, and 2147483648, one more, gives the default
    // -1 instead of being clamped or wrapped.
    const Case cases[] = {
        {"8080", 8080},        {"  42 ", 42},        {"-7", -7},           {"+7", 7},
        {"0", 0},              {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"8080x", -1},         {"x8080", -1},        {"", -1},             {"2147483648", -1},
        {"-2147483649", -1},   {"0x10", -1},         {"1 2", -1},          {"+-1", -1},
        {"++1", -1},           {"-", -1},            {"3.0", -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // The same file is rewritten for each row, so a new IniFile has to be made to see the new
        // text.
        IniFile ini(dir.Write("n.ini", std::string("[S]\r\nN=") + c.text + "\r\n"));
        EXPECT_EQ(ini.ReadInteger("S", "N", -1), c.expected) << "'" << c.text << "'";
    }
    IniFile none(dir / "missing.ini");
    EXPECT_EQ(none.ReadInteger("S", "N", 5), 5);
}

TEST(IniFileRead, MissingFileIsEmptyButAnUnreadableOneIsAnError) {
    TempDir dir;
    // Here even the parent directory is missing, which still counts as an empty file.
    IniFile missing(dir / "no" / "such.ini");
    EXPECT_EQ(missing.Text(), "");
    EXPECT_EQ(missing.ReadString("Proxy", "Server", "d"), "d");

    // A directory at the path cannot be read as a file by any user, root included, so the error
    // does not depend on permission bits.
    std::filesystem::create_directory(dir / "adir.ini");
    // The constructor itself throws, so no object is left that would pass for an empty file and
    // could later be saved over the real one.
    EXPECT_THROW(IniFile(dir / "adir.ini"), EInOutError);
}

TEST(IniFileWrite, ChangesOnlyWhatItWritesAndKeepsTheRest) {
    TempDir dir;
    // The input has bare LF line ends and blanks around one '=', to show which of these survive.
    IniFile ini(dir.Write("Fennix.ini", "; top comment\n"
                                        "[Window]\n"
                                        "Left=10\n"
                                        "garbage without equals\n"
                                        "[proxy]\n"
                                        "active = 1\n"
                                        "Server=old\n"
                                        "; about the next section\n"
                                        "\n"
                                        "[Tail]\n"
                                        "X=1\n"));
    ini.WriteInteger("PROXY", "Active", 2);          // in place, the file's spelling kept
    ini.WriteString("Proxy", "SERVER", "  new  ");   // stored trimmed
    ini.WriteString("Proxy", "User", G("李四"));     // after the section's last key
    ini.WriteString("Added", "Key", "v");            // a new section at the end

    // Line ends become CR LF throughout, also on lines that were not written to. "active = 1"
    // turns into "active=2": the key keeps its spelling and the blanks around '=' go. User lands
    // behind Server and before the comment, so that comment stays next to [Tail]. A blank line is
    // put before the new [Added].
    EXPECT_EQ(ini.Text(), "; top comment\r\n"
                          "[Window]\r\n"
                          "Left=10\r\n"
                          "garbage without equals\r\n"
                          "[proxy]\r\n"
                          "active=2\r\n"
                          "Server=new\r\n"
                          "User=" + G("李四") + "\r\n"
                          "; about the next section\r\n"
                          "\r\n"
                          "[Tail]\r\n"
                          "X=1\r\n"
                          "\r\n"
                          "[Added]\r\n"
                          "Key=v\r\n");

    ini.Save();
    EXPECT_EQ(ReadAll(ini.Path()), ini.Text());
    // A second object reads from disk, so these values cannot come from the first one's memory.
    IniFile again(ini.Path());
    EXPECT_EQ(again.ReadInteger("Proxy", "Active", 0), 2);
    EXPECT_EQ(again.ReadString("proxy", "user", ""), G("李四"));
    EXPECT_EQ(again.ReadString("Window", "Left", ""), "10");
}

// Writing an empty value stores "Server=" and does not skip the key. The first section of an empty
// file gets no blank line before it, unlike one added after other text.
TEST(IniFileWrite, FirstWriteCreatesTheFile) {
    TempDir dir;
    IniFile ini(dir / "Fennix.ini");
    ini.WriteInteger("Proxy", "Active", 0);
    ini.WriteString("Proxy", "Server", "");
    ini.Save();
    EXPECT_EQ(ReadAll(dir / "Fennix.ini"), "[Proxy]\r\nActive=0\r\nServer=\r\n");
}

// A line break would turn the rest of the value into a line of its own: "x\r\nActive=2" would set
// Active in the same section. The refusal comes before any change, so User still reads "a" and
// Active is still absent.
TEST(IniFileWrite, RefusesALineBreakInAValue) {
    TempDir dir;
    IniFile ini(dir.Write("a.ini", "[Proxy]\nUser=a\n"));
    EXPECT_THROW(ini.WriteString("Proxy", "User", "x\r\nActive=2"), EInOutError);
    EXPECT_THROW(ini.WriteString("Proxy", "User", "x\ny"), EInOutError);
    EXPECT_EQ(ini.ReadString("Proxy", "User", ""), "a");
    EXPECT_EQ(ini.ReadString("Proxy", "Active", "none"), "none");
}

TEST(IniFileWrite, AFailedSaveRaisesAndLeavesTheDiskAsItWas) {
    TempDir dir;
    std::filesystem::path ws = dir / "ws";
    dir.Write("ws/Fennix.ini", "[Proxy]\r\nActive=1\r\n");
    // The file must be read while its directory still exists; only afterwards is the directory
    // taken away from under the save.
    IniFile ini(ws / "Fennix.ini");
    ini.WriteInteger("Proxy", "Active", 2);

    // Root ignores permission bits, so the workspace directory is made a regular file.
    std::filesystem::remove_all(ws);
    dir.Write("ws", "not a directory");
    EXPECT_THROW(ini.Save(), EInOutError);
    EXPECT_EQ(ReadAll(ws), "not a directory");
    // The one entry left is ws itself, so the failed save has left no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

} // namespace
} // namespace morvane
