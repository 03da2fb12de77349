/*
 * Checks how a workspace's files are named, created, saved and cleaned up, and how the program
 * finds the workspace directory. The history tests follow a name from its raw bytes through the
 * conversion to the file on disk, where two sites must not meet in one file. The clean-up tests
 * plant files, set their times back and then look at what is left, once through the function and
 * once through the command-line program. The AppDir tests call InitAppDir first, since AppDir and
 * DataDir answer from what it found.
 */
#include "data/workspace.h"

#include "data/history.h"
#include "data/sitelist.h"
#include "errors.h"
#include "platform/paths.h"
#include "support/cli.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

TEST(EnsureDataFile, CreatesDirectoryAndEmptyFileButNeverTouchesAnExistingOne) {
    TempDir dir;
    auto data = DataDir(dir.path());
    // The name goes in through G() but is looked up below by its plain UTF-8 literal, so the check
    // also covers the conversion of the name.
    EnsureDataFile(data, "S_" + G("站点") + ".dat");
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_EQ(ReadAll(data / "S_站点.dat"), "");
    dir.Write("data/L_a.dat", "2026-01-01_00:00:00|A|5\r\n");
    // The file already holds a line here; creating it again with truncation would wipe a site's
    // history.
    EnsureDataFile(data, "L_a.dat");
    EXPECT_EQ(ReadAll(data / "L_a.dat"), "2026-01-01_00:00:00|A|5\r\n");
}

TEST(EnsureDataFile, NamesThatWouldLeaveTheDataDirectoryCreateNothing) {
    TempDir dir;
    auto data = DataDir(dir.path());
    // The third name is given its length, 9, because the NUL inside would otherwise end the string
    // after "S_a".
    for (std::string name : {std::string("S_../x.dat"), std::string("S_a/b.dat"), std::string("S_a\0b.dat", 9)}) {
        EXPECT_THROW(EnsureDataFile(data, name), EInOutError) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.dat"));
    // "S_a" is what two of the names would leave behind: a directory made for "S_a/b.dat", or a
    // file whose name was cut at the NUL.
    EXPECT_FALSE(std::filesystem::exists(data / "S_a"));
}

TEST(EnsureDataFile, DataDirectoryThatIsARegularFileFails) {
    TempDir dir;
    // The name "data" is taken by a file, so no directory can be made there; the caller sees the
    // same exception type as for a refused name.
    dir.Write("data", "not a directory");
    EXPECT_THROW(EnsureDataFile(DataDir(dir.path()), "S_a.dat"), EInOutError);
}

// GBK's euro sign and the escape of a byte that is no GBK: U+FFFD, then its hex digits.
const std::string kEuro = "\xE2\x82\xAC";
const std::string kBad = "\xEF\xBF\xBD";

TEST(DataFileName, GbkTextIsConvertedAndOtherBytesGetAnEscapeOfTheirOwn) {
    // bare holds raw bytes, want the UTF-8 name. In the pair A1 40 only the first byte is escaped:
    // 0x40 is a plain "@" and stays, which gives "A1@".
    struct Case {
        std::string bare;
        std::string want;
    } cases[] = {
        {"S_a.com.dat", "S_a.com.dat"},
        {"K_a.com_" + G("足球") + ".dat", "K_a.com_足球.dat"},
        {"S_a?.com.dat", "S_a?.com.dat"},                          // a real question mark stays
        {"S_a\x80.com.dat", "S_a" + kEuro + ".com.dat"},           // 0x80 alone is a GBK character
        {"S_a\xFF.com.dat", "S_a" + kBad + "FF.com.dat"},           // never GBK
        {"S_a\x81 .com.dat", "S_a" + kBad + "81 .com.dat"},         // lead byte before a blank
        {"S_a.com\x81", "S_a.com" + kBad + "81"},                   // lead byte at the end
        {"S_\xA1\x40.dat", "S_" + kBad + "A1@.dat"},                // a pair GBK leaves unassigned
        {"S_" + G("站") + "\xFE", "S_站" + kBad + "FE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bare);
        EXPECT_EQ(DataFileName(c.bare), c.want);
    }
}

TEST(DataFileName, NamesThatDifferOnlyInBytesThatAreNoGbkKeepTheirHistoryApart) {
    // Before, every one of these became "S_a?.com.dat" and their measurements mixed.
    TempDir dir;
    const fs::path data = DataDir(dir.path());
    // The first name holds a real question mark, so an escape that used one would collide with it.
    const std::vector<std::string> sites = {"a?.com", "a\xFF.com", "a\xFE.com", "a\x81?.com", "a\x81\xFF.com"};
    for (const std::string& site : sites) {
        EnsureDataFile(data, SiteHistoryName(site));
        // The site's own bytes go into its line, so the comparison at the end shows whose history
        // a file holds.
        AppendHistoryLine(DataFilePath(data, SiteHistoryName(site)), "2026-01-01_00:00:00|A|" + site);
    }
    // Only names that begin with "S_" count, so another entry in the directory, such as a lock
    // file, does not disturb the total.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(data))
        files += e.path().filename().string().rfind("S_", 0) == 0;
    EXPECT_EQ(files, sites.size());
    for (const std::string& site : sites)
        EXPECT_EQ(ReadAll(DataFilePath(data, SiteHistoryName(site))), "2026-01-01_00:00:00|A|" + site + "\r\n");
}

TEST(AtomicSave, TheSiteListThroughASymlinkKeepsTheLink) {
    TempDir dir;
    // Saving by renaming a temporary over the link's name would turn the link into a regular file
    // and leave the shared list behind unchanged. Hence the checks on both the link and the real
    // file.
    const fs::path real =
        dir.Write("shared/site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites></WebSites>");
    fs::create_directory(dir / "ws");
    fs::create_symlink(real, dir / "ws" / "site.xml");
    XmlDocument doc;
    SiteList sites(doc, dir / "ws");
    sites.AddSite("a.com");
    sites.AddSite(G("站点") + ".com");
    EXPECT_TRUE(fs::is_symlink(dir / "ws" / "site.xml"));
    std::vector<SiteEntry> read = sites.Read();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].Name, G("站点") + ".com");
    EXPECT_NE(ReadAll(real).find("<Site Target=\"a.com\"/>"), std::string::npos);
}

// Call it after the last write to the file, since writing renews the time.
void Age(const fs::path& p, std::chrono::seconds age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

TEST(RemoveStaleTemporaries, OnlyOurOwnTemporariesOlderThanAMinuteGo) {
    using namespace std::chrono_literals;
    // A temporary's name is a dot, the file's name, another dot and six letters or digits;
    // ".runs.seq" therefore gives one with two leading dots. The ages lie on both sides of the
    // minute, 61 s just past it, and names of another form are aged 120 s so that only the name
    // can spare them.
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool removed;
    } cases[] = {
        {".site.xml.Ab12Cd", 120s, true},
        {".se.xml.000000", 3600s, true},
        {".Fennix.ini.zZ9yY8", 61s, true},
        {".submit.xml.q1w2e3", 10s, false},     // may belong to a save that is running
        {"data/.S_a.com.dat.x7Y8z9", 120s, true},
        {"data/.K_a.com_" "\xE8\xB6\xB3" ".dat.aaaaaa", 120s, true},
        {"data/..runs.seq.AbCdEf", 120s, true},
        {"data/.L_a.com.dat.abc", 120s, false}, // not mkstemp's six characters
        {"data/.L_a.com.dat.abc-ef", 120s, false},
        {"data/.history.lock", 120s, false},
        {"data/S_a.com.dat", 120s, false},
        {".notes.txt.Ab12Cd", 120s, false},     // the workspace may hold the user's files
        {".bashrc", 120s, false},
        {"site.xml", 120s, false},
        {"sub/.site.xml.Ab12Cd", 120s, false},  // only the two directories are looked at
    };
    TempDir ws;
    for (const auto& c : cases) {
        ws.Write(c.name, "x");
        Age(ws / c.name, c.age);
    }
    // A directory and a link of the pattern are never ours to remove.
    fs::create_directory(ws / ".dir.xml.Ab12Cd");
    // Aged like the files, so that being a directory is what keeps it.
    Age(ws / ".dir.xml.Ab12Cd", 120s);
    // The link's target is an old regular file by now, so a check that followed the link would
    // take the link for a stale temporary.
    fs::create_symlink(ws / "site.xml", ws / ".link.xml.Ab12Cd");
    RemoveStaleTemporaries(ws.path());
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(ws / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(ws / ".dir.xml.Ab12Cd"));
    EXPECT_TRUE(fs::is_symlink(ws / ".link.xml.Ab12Cd"));
    EXPECT_TRUE(fs::exists(ws / "site.xml"));
}

TEST(RemoveStaleTemporaries, AWorkspaceWithoutHistoryDirectoryOrNoneAtAllIsFine) {
    TempDir ws;
    EXPECT_NO_THROW(RemoveStaleTemporaries(ws.path()));
    EXPECT_NO_THROW(RemoveStaleTemporaries(ws / "missing"));
    // Looking for temporaries must not create the history directory as a side effect.
    EXPECT_FALSE(fs::exists(ws / "data"));
}

TEST(RemoveStaleTemporaries, TheCommandLineProgramClearsThemAtStartUp) {
    TempDir ws;
    ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines></SearchEngines>");
    ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites></WebSites>");
    // Half a document, as an interrupted save would leave it.
    const fs::path stale = ws.Write(".site.xml.k3J9qZ", "<WebSites>half");
    const fs::path staleData = ws.Write("data/.S_a.com.dat.k3J9qZ", "2026");
    Age(stale, std::chrono::minutes(5));
    Age(staleData, std::chrono::minutes(5));
    test::CliResult r = test::RunCli("--workspace '" + ws.path().string() + "' sites");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(staleData));
}

TEST(AppDir, WorkspaceOptionIsTakenOutOfTheArguments) {
    TempDir dir;
    std::string a0 = "prog", a1 = "--workspace", a2 = dir.path().string(), a3 = "sites";
    // argv needs writable characters, so the arguments live in strings that outlast the calls, and
    // a null pointer ends the array as it does in main.
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    int argc = 4;
    std::string error;
    ASSERT_TRUE(InitAppDir(argc, argv, error)) << error;
    // The option and its value are gone, so "sites" moved from index 3 to index 1.
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "sites");
    EXPECT_EQ(AppDir(), dir.path());
    EXPECT_EQ(DataDir(), dir.path() / "data");

    // The other spelling, with an equals sign, and a directory that does not exist. After it comes
    // the option without a value; argc is set anew before each call because InitAppDir may change
    // it.
    std::string b1 = "--workspace=" + (dir.path() / "missing").string();
    char* argv2[] = {a0.data(), b1.data(), nullptr};
    argc = 2;
    EXPECT_FALSE(InitAppDir(argc, argv2, error));
    char* argv3[] = {a0.data(), a1.data(), nullptr};
    argc = 2;
    EXPECT_FALSE(InitAppDir(argc, argv3, error));
}

TEST(AppDir, WithoutOptionIsTheExecutablesDirectoryWhenItHoldsTheCatalogue) {
    // A build tree is a workspace by its se.xml.
    const fs::path se = ExecutableDir() / "se.xml";
    // Remembered so that only a file this test made is removed again.
    const bool made = !fs::exists(se);
    if (made)
        std::ofstream(se) << "<SearchEngines/>";
    // Unset for this test, so that a workspace named in the caller's environment cannot decide the
    // result.
    test::ScopedEnv none("MORVANE_WORKSPACE", std::nullopt);
    std::string a0 = "prog";
    char* argv[] = {a0.data(), nullptr};
    int argc = 1;
    std::string error;
    // The result is kept and the file removed before the ASSERT, which leaves the function when it
    // fails and would leave se.xml in the build tree.
    const bool ok = InitAppDir(argc, argv, error);
    if (made)
        fs::remove(se);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(AppDir(), ExecutableDir());
    EXPECT_TRUE(std::filesystem::exists(AppDir() / "test_core_data"));
}

} // namespace
} // namespace morvane
