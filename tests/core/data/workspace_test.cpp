#include "data/workspace.h"

#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

TEST(EnsureDataFile, CreatesDirectoryAndEmptyFileButNeverTouchesAnExistingOne) {
    TempDir dir;
    auto data = DataDir(dir.path());
    EnsureDataFile(data, "S_" + G("站点") + ".dat");
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_EQ(ReadAll(data / "S_站点.dat"), "");
    dir.Write("data/L_a.dat", "2026-01-01_00:00:00|A|5\r\n");
    EnsureDataFile(data, "L_a.dat");
    EXPECT_EQ(ReadAll(data / "L_a.dat"), "2026-01-01_00:00:00|A|5\r\n");
}

TEST(EnsureDataFile, NamesThatWouldLeaveTheDataDirectoryCreateNothing) {
    TempDir dir;
    auto data = DataDir(dir.path());
    for (std::string name : {std::string("S_../x.dat"), std::string("S_a/b.dat"), std::string("S_a\0b.dat", 9)}) {
        EXPECT_THROW(EnsureDataFile(data, name), EInOutError) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.dat"));
    EXPECT_FALSE(std::filesystem::exists(data / "S_a"));
}

TEST(EnsureDataFile, DataDirectoryThatIsARegularFileFails) {
    TempDir dir;
    dir.Write("data", "not a directory");
    EXPECT_THROW(EnsureDataFile(DataDir(dir.path()), "S_a.dat"), EInOutError);
}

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
    EXPECT_EQ(entries, 1u);
}

TEST(AtomicSave, FailureKeepsTheOldFile) {
    TempDir dir;
    auto file = dir.Write("f.txt", "old");
    dir.Write("blocker", "x");
    EXPECT_THROW(AtomicSave(dir / "blocker" / "f.txt", "new"), EInOutError);
    EXPECT_THROW(AtomicSave("/dev/full", "new"), EInOutError);
    EXPECT_EQ(ReadAll(file), "old");
}

TEST(AppDir, WorkspaceOptionIsTakenOutOfTheArguments) {
    TempDir dir;
    std::string a0 = "prog", a1 = "--workspace", a2 = dir.path().string(), a3 = "sites";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    int argc = 4;
    std::string error;
    ASSERT_TRUE(InitAppDir(argc, argv, error)) << error;
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "sites");
    EXPECT_EQ(AppDir(), dir.path());
    EXPECT_EQ(DataDir(), dir.path() / "data");

    std::string b1 = "--workspace=" + (dir.path() / "missing").string();
    char* argv2[] = {a0.data(), b1.data(), nullptr};
    argc = 2;
    EXPECT_FALSE(InitAppDir(argc, argv2, error));
    char* argv3[] = {a0.data(), a1.data(), nullptr};
    argc = 2;
    EXPECT_FALSE(InitAppDir(argc, argv3, error));
}

TEST(AppDir, WithoutOptionIsTheExecutablesDirectory) {
    std::string a0 = "prog";
    char* argv[] = {a0.data(), nullptr};
    int argc = 1;
    std::string error;
    ASSERT_TRUE(InitAppDir(argc, argv, error));
    EXPECT_EQ(AppDir(), ExecutableDir());
    EXPECT_TRUE(std::filesystem::exists(AppDir() / "test_core_data"));
}

} // namespace
} // namespace morvane
