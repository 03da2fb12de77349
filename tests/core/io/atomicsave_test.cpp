/*
 * Checks that a save replaces a file whole or leaves it as it was, and that no temporary file
 * stays behind. Each test works in a fresh directory and judges by what is on disk afterwards: the
 * contents, the links and the names of the entries. Plain saves come first, then saves through
 * symbolic links, saves written piece by piece by a callback, and last the removal of old
 * temporaries.
 */
#include "io/atomicsave.h"

#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {
namespace {

using test::ReadAll;
using test::TempDir;

TEST(AtomicSave, ReplacesWholeFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    auto file = dir.Write("f.txt", "old contents that are longer");
    AtomicSave(file, "new");
    EXPECT_EQ(ReadAll(file), "new");
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // The iterator lists names with a leading dot as well, so a leftover temporary would make this
    // 2.
    EXPECT_EQ(entries, 1u);
}

TEST(AtomicSave, FailureKeepsTheOldFile) {
    TempDir dir;
    auto file = dir.Write("f.txt", "old");
    dir.Write("blocker", "x");
    // "blocker" is a regular file, so no path can lead through it.
    EXPECT_THROW(AtomicSave(dir / "blocker" / "f.txt", "new"), EInOutError);
    EXPECT_THROW(AtomicSave("/dev/full", "new"), EInOutError);
    EXPECT_EQ(ReadAll(file), "old");
}

// A directory is listed in no particular order, so the names are sorted to compare them with a
// fixed list.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicSave, ASymlinkStaysALinkAndTheFileItPointsToIsReplacedBesideItself) {
    TempDir dir;
    const fs::path real = dir.Write("store/site.xml", "old");
    fs::create_directory(dir / "ws");
    struct Case {
        const char* name;
        fs::path link; // written as a link in ws/
    } cases[] = {
        {"absolute", real},
        {"relative", "../store/site.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = dir / "ws" / c.name;
        fs::create_symlink(c.link, at);
        // The text differs from case to case, so the second case can't pass on what the first one
        // wrote.
        AtomicSave(at, std::string("new ") + c.name);
        EXPECT_TRUE(fs::is_symlink(at));
        EXPECT_EQ(fs::read_symlink(at), c.link);
        EXPECT_EQ(ReadAll(real), std::string("new ") + c.name);
    }
    // A link to a link: the last one's file is the one replaced.
    fs::create_symlink(dir / "ws" / "absolute", dir / "ws" / "chain");
    AtomicSave(dir / "ws" / "chain", "through two links");
    EXPECT_EQ(ReadAll(real), "through two links");
    EXPECT_TRUE(fs::is_symlink(dir / "ws" / "chain"));
    // A dangling link gets its file.
    fs::create_symlink("../store/new.ini", dir / "ws" / "dangling");
    AtomicSave(dir / "ws" / "dangling", "made");
    EXPECT_EQ(ReadAll(dir / "store" / "new.ini"), "made");
    // No temporary is left on either side.
    EXPECT_EQ(Entries(dir / "store"), (std::vector<std::string>{"new.ini", "site.xml"}));
    EXPECT_EQ(Entries(dir / "ws"), (std::vector<std::string>{"absolute", "chain", "dangling", "relative"}));
}

TEST(AtomicSave, ALinkLoopFailsAndWritesNothing) {
    TempDir dir;
    // a leads to b and b back to a, so there is no file at the end to replace.
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    EXPECT_THROW(AtomicSave(dir / "a", "x"), EInOutError);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(AtomicSave, PiecesGoInOrderAndAWriterThatThrowsLeavesTheOldFile) {
    TempDir dir;
    const fs::path file = dir.Write("S_a.dat", "old\r\n");
    AtomicSaveInPieces(file, [](const SavePieceFn& put) {
        put("one\r\n");
        put("");
        put(std::string(70000, 'x'));
        put("\r\ntwo\r\n");
    });
    // The empty piece adds nothing and doesn't end the save: 5 + 70000 + 7 = 70012 bytes.
    EXPECT_EQ(ReadAll(file), "one\r\n" + std::string(70000, 'x') + "\r\ntwo\r\n");

    const auto cutShort = [](const SavePieceFn& put) {
        put("new, half of it");
        throw std::runtime_error("the rest cannot be had");
    };
    // The writer's own exception comes through with its type, and the piece it had already put
    // never reaches the file.
    EXPECT_THROW(AtomicSaveInPieces(file, cutShort), std::runtime_error);
    EXPECT_EQ(ReadAll(file), "one\r\n" + std::string(70000, 'x') + "\r\ntwo\r\n");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"S_a.dat"}));
}

TEST(RemoveStaleSaveTemporaries, TheCallerChoosesWhoseTemporariesGoByTheSavedFilesName) {
    TempDir dir;
    const fs::path mine = dir.Write(".site.xml.Ab12Cd", "x");
    const fs::path other = dir.Write(".notes.txt.Ab12Cd", "x");
    for (const fs::path& p : {mine, other})
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    std::vector<std::string> asked;
    RemoveStaleSaveTemporaries(dir.path(), [&](std::string_view name) {
        // The caller is asked by the name of the saved file, without the leading dot and the last
        // suffix: ".site.xml.Ab12Cd" is asked about as "site.xml".
        asked.emplace_back(name);
        return name == "site.xml";
    });
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"notes.txt", "site.xml"}));
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other));
    RemoveStaleSaveTemporaries(dir.path()); // without a choice: every one
    EXPECT_FALSE(fs::exists(other));
}

} // namespace
} // namespace morvane
