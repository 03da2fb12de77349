// Where the data live: the option, the environment, the executable's directory when it is
// a working copy, else the per-user data directory seeded from the installed defaults.
#include "data/workspace.h"
#include "shell.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::ScopedEnv;
using test::TempDir;

// The same names drive the making of the defaults in Prefix and the check of the seeded copies in
// the CopiedCli tests.
const char* const kDefaults[] = {"se.xml", "site.xml", "submit.xml"};

// A prefix as an installation lays it out: bin/ for the program, the defaults beside it.
struct Prefix {
    TempDir root;
    fs::path Bin() const { return root / "bin"; }
    fs::path Defaults() const { return root / "share" / "morvane" / "workspace"; }
    // Each default file holds "default " and its own name, so a seeded copy can be told from a
    // file the user wrote. bin/ gets no se.xml, which makes a fresh Prefix an installed program; a
    // test that wants a working copy writes bin/se.xml itself.
    Prefix() {
        fs::create_directories(Bin());
        for (const char* name : kDefaults)
            root.Write("share/morvane/workspace/" + std::string(name), std::string("default ") + name);
    }
};

TEST(WorkspaceChoice, EachSourceIsChosenInItsTurn) {
    TempDir given, env, home, xdg;
    Prefix withCatalogue, without;
    // se.xml beside the program is the one difference between the two prefixes, and it decides
    // whether the program's directory is taken.
    withCatalogue.root.Write("bin/se.xml", "<SearchEngines/>");
    struct Case {
        const char* what;
        fs::path option;
        // nullopt stands for an unset variable and "" for one that is set but empty; the rows
        // expect both to be passed over.
        std::optional<std::string> env;
        const Prefix* exe;
        fs::path dir;
        WorkspaceSource source;
    } cases[] = {
        {"the option before everything", given.path(), env.path().string(), &withCatalogue, given.path(),
         WorkspaceSource::Option},
        {"the variable before the program's directory", {}, env.path().string(), &withCatalogue, env.path(),
         WorkspaceSource::Environment},
        {"an empty variable is no choice", {}, "", &withCatalogue, withCatalogue.Bin(),
         WorkspaceSource::ExecutableDir},
        {"a working copy", {}, std::nullopt, &withCatalogue, withCatalogue.Bin(), WorkspaceSource::ExecutableDir},
        {"a program directory without se.xml falls through", {}, std::nullopt, &without, xdg / "morvane",
         WorkspaceSource::UserData},
    };
    // Both variables point into temporary directories, because the last row really creates and
    // seeds the per-user directory. Having both set also shows that XDG_DATA_HOME wins: home must
    // still be empty at the end.
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv x("XDG_DATA_HOME", xdg.path().string());
    for (const Case& c : cases) {
        ScopedEnv e("MORVANE_WORKSPACE", c.env);
        WorkspaceChoice choice;
        std::string error;
        // A refusal ends the test here, since the checks of Dir and Source rely on a choice having
        // been made.
        ASSERT_TRUE(ChooseWorkspace(c.option, c.exe->Bin(), choice, error)) << c.what << ": " << error;
        EXPECT_EQ(choice.Dir, c.dir) << c.what;
        EXPECT_EQ(choice.Source, c.source) << c.what;
    }
    // Only the per-user directory is made and seeded.
    EXPECT_FALSE(fs::exists(withCatalogue.Bin() / "site.xml"));
    EXPECT_FALSE(fs::exists(given / "se.xml"));
    EXPECT_FALSE(fs::exists(env / "se.xml"));
    EXPECT_EQ(ReadAll(xdg / "morvane" / "se.xml"), "default se.xml");
    EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(WorkspaceChoice, ADirectoryThatIsNotThereIsAnErrorNamingWhoChoseIt) {
    TempDir dir;
    Prefix prefix;
    prefix.root.Write("bin/se.xml", "<SearchEngines/>");
    ScopedEnv none("MORVANE_WORKSPACE", std::nullopt);
    WorkspaceChoice choice;
    std::string error;
    // The program's directory would do as a workspace here, yet a wrong option is refused instead
    // of falling through to it. The message for the option carries no suffix, while the one for
    // the variable ends in its name.
    EXPECT_FALSE(ChooseWorkspace(dir / "missing", prefix.Bin(), choice, error));
    EXPECT_EQ(error, "workspace directory not found: " + (dir / "missing").string());
    // The path exists but is a regular file, which is refused as well.
    EXPECT_FALSE(ChooseWorkspace(prefix.Bin() / "se.xml", prefix.Bin(), choice, error));

    // Set over the guard above on the same variable; locals are destroyed in reverse order, so
    // this one goes first.
    ScopedEnv e("MORVANE_WORKSPACE", (dir / "gone").string());
    EXPECT_FALSE(ChooseWorkspace({}, prefix.Bin(), choice, error));
    EXPECT_EQ(error, "workspace directory not found: " + (dir / "gone").string() + " (MORVANE_WORKSPACE)");
    // A refused directory must not be created on the way, or a mistyped path would be accepted at
    // the next start.
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

// Only the returned path is compared in these rows. An absolute XDG_DATA_HOME gets "morvane"
// appended; unset, empty and relative values all lead to .local/share/morvane under the home
// directory.
TEST(WorkspaceChoice, ThePerUserDirectoryFollowsTheBaseDirectoryConvention) {
    TempDir home;
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        fs::path dir;
    } cases[] = {
        {"/srv/data", home.path().string(), "/srv/data/morvane"},
        {std::nullopt, home.path().string(), home / ".local" / "share" / "morvane"},
        {"", home.path().string(), home / ".local" / "share" / "morvane"},
        // A relative value is ignored, as the convention asks.
        {"data", home.path().string(), home / ".local" / "share" / "morvane"},
        // Without HOME the account's home directory.
        {std::nullopt, std::nullopt, fs::path(::getpwuid(::getuid())->pw_dir) / ".local" / "share" / "morvane"},
    };
    for (const Case& c : cases) {
        ScopedEnv x("XDG_DATA_HOME", c.xdg);
        ScopedEnv h("HOME", c.home);
        EXPECT_EQ(UserDataWorkspace(), c.dir) << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

TEST(WorkspaceChoice, SeedingCopiesTheDefaultsAndNeverReplacesAFile) {
    Prefix prefix;
    TempDir home;
    ScopedEnv none("MORVANE_WORKSPACE", std::nullopt);
    ScopedEnv x("XDG_DATA_HOME", std::nullopt);
    ScopedEnv h("HOME", home.path().string());
    const fs::path user = home / ".local" / "share" / "morvane";
    // The per-user directory exists before the first start but holds one file of three. Seeding
    // therefore has to decide file by file; a check for the directory alone would leave se.xml and
    // submit.xml missing.
    home.Write(".local/share/morvane/site.xml", "my sites");

    WorkspaceChoice choice;
    std::string error;
    ASSERT_TRUE(ChooseWorkspace({}, prefix.Bin(), choice, error)) << error;
    EXPECT_EQ(choice.Dir, user);
    EXPECT_EQ(choice.Source, WorkspaceSource::UserData);
    EXPECT_EQ(ReadAll(user / "se.xml"), "default se.xml");
    EXPECT_EQ(ReadAll(user / "site.xml"), "my sites");
    EXPECT_EQ(ReadAll(user / "submit.xml"), "default submit.xml");

    // A later start keeps what the user changed and puts back only what is gone.
    home.Write(".local/share/morvane/se.xml", "my engines");
    // One file changed, one removed and one untouched: the second start may write only submit.xml.
    fs::remove(user / "submit.xml");
    // A subdirectory that is not among the defaults, to be left in place and counted below.
    fs::create_directories(user / "data");
    ASSERT_TRUE(ChooseWorkspace({}, prefix.Bin(), choice, error)) << error;
    EXPECT_EQ(ReadAll(user / "se.xml"), "my engines");
    EXPECT_EQ(ReadAll(user / "site.xml"), "my sites");
    EXPECT_EQ(ReadAll(user / "submit.xml"), "default submit.xml");
    // Nothing else is left there: no temporaries of the copies.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(user))
        ++entries;
    // The three default files and the data directory.
    EXPECT_EQ(entries, 4u);

    // Without installed defaults the directory is still chosen, and made.
    TempDir bare;
    // HOME moves to an empty directory while XDG_DATA_HOME stays unset. bare/bin does not exist,
    // so there is neither an se.xml beside the program nor a set of defaults to copy from.
    ScopedEnv h2("HOME", bare.path().string());
    ASSERT_TRUE(ChooseWorkspace({}, bare / "bin", choice, error)) << error;
    EXPECT_EQ(choice.Dir, bare / ".local" / "share" / "morvane");
    EXPECT_TRUE(fs::is_directory(choice.Dir));
    EXPECT_TRUE(fs::is_empty(choice.Dir));
}

TEST(WorkspaceChoice, TheDescriptionSaysWhatChoseTheWorkspace) {
    TempDir dir;
    // SetAppDir changes state shared by the whole process, so the directory and its source are
    // kept here and put back at the end for the tests that run afterwards.
    const fs::path before = AppDir();
    const WorkspaceSource beforeSource = AppDirSource();
    struct Case {
        WorkspaceSource source;
        std::string said;
    } cases[] = {
        {WorkspaceSource::Option, " (--workspace option)"},
        {WorkspaceSource::Environment, " (MORVANE_WORKSPACE)"},
        {WorkspaceSource::ExecutableDir, " (executable's directory)"},
        {WorkspaceSource::UserData, " (per-user data directory)"},
    };
    for (const Case& c : cases) {
        SetAppDir(dir.path(), c.source);
        EXPECT_EQ(WorkspaceDescription(), dir.path().string() + c.said);
    }
    // A failed EXPECT_EQ does not leave the function, so the old values are put back after a
    // mismatch too.
    SetAppDir(before, beforeSource);
}

// The programs as they are started: the copied program finds its own directory and the
// defaults installed beside it.
class CopiedCli : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object, so every test has its own prefix, home and
    // copy of the program. The copy goes into bin/ because the defaults are laid out relative to
    // that directory.
    void SetUp() override {
        m_cli = test::CopyCli(m_prefix.Bin());
        // These are assignments in front of a shell command. MORVANE_WORKSPACE is given an empty
        // value, which counts as no choice, so a value in the environment of whoever runs the
        // tests has no effect. The blank at the end separates the list from what Command appends.
        m_env = "HOME=" + test::Quoted(m_home.path()) + " XDG_DATA_HOME=" + test::Quoted(m_home / "xdg") +
                " MORVANE_WORKSPACE= ";
    }
    // env: more assignments, after (and so over) the fixture's.
    std::string Command(const std::string& args, const std::string& env = std::string()) const {
        // The shell applies assignments from left to right, so a later one for the same variable
        // wins. env is pasted in as it is: a non-empty one must end in a blank or it would run
        // into the program's path.
        return m_env + env + test::Quoted(m_cli) + " " + args;
    }

    Prefix m_prefix;
    TempDir m_home;
    fs::path m_cli;
    std::string m_env;
};

// The rows share one home. The first start seeds the per-user directory, and the two others must
// still report the directory they were given.
TEST_F(CopiedCli, TheWorkspaceCommandSaysWhereAndWhy) {
    TempDir other;
    const fs::path user = m_home / "xdg" / "morvane";
    struct Case {
        const char* what;
        std::string env;
        std::string args;
        std::string said;
    } cases[] = {
        {"installed", "", "workspace", user.string() + " (per-user data directory)\n"},
        {"variable", "MORVANE_WORKSPACE=" + test::Quoted(other.path()) + " ", "workspace",
         other.path().string() + " (MORVANE_WORKSPACE)\n"},
        {"option", "", "--workspace " + test::Quoted(other.path()) + " workspace",
         other.path().string() + " (--workspace option)\n"},
    };
    for (const Case& c : cases) {
        test::ShellResult r = test::RunShell(Command(c.args, c.env));
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.said) << c.what;
    }
    // The installed program seeded the per-user directory on its first start.
    for (const char* name : kDefaults)
        EXPECT_EQ(ReadAll(user / name), std::string("default ") + name);

    // A copy next to its own se.xml is a portable workspace.
    m_prefix.root.Write("bin/se.xml", "<SearchEngines/>");
    // Same program and same environment as the first row; only the new bin/se.xml differs. It wins
    // even though the per-user directory exists and is filled by now.
    test::ShellResult portable = test::RunShell(Command("workspace"));
    EXPECT_EQ(portable.out, m_prefix.Bin().string() + " (executable's directory)\n") << portable.err;
}

TEST_F(CopiedCli, AReadOnlyProgramDirectoryIsNotAWorkspaceEvenForRoot) {
    if (std::string why = test::ReadOnlyMountsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    // With se.xml there, the directory would be chosen as a working copy if it could be written.
    m_prefix.root.Write("bin/se.xml", "<SearchEngines/>");
    // Permission bits do not stop root: the directory looks writable to access(2).
    ASSERT_EQ(::access(m_prefix.Bin().c_str(), W_OK), 0);
    // A read-only mount refuses writes from root as well, so the choice has to fall through to the
    // per-user directory and seed it.
    test::ShellResult r = test::RunWithReadOnly({m_prefix.Bin()}, Command("workspace"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (m_home / "xdg" / "morvane").string() + " (per-user data directory)\n") << r.err;
    EXPECT_EQ(ReadAll(m_home / "xdg" / "morvane" / "se.xml"), "default se.xml");
}

TEST_F(CopiedCli, APerUserDirectoryThatCannotBeMadeIsSaidWithTheSystemsReason) {
    if (std::string why = test::ReadOnlyMountsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    // Made beforehand because a bind mount needs an existing directory. Only the morvane directory
    // inside it is left to be created, and that is the step that fails.
    fs::create_directories(m_home / "xdg");
    // A command that needs the workspace's data and one that only names the workspace must stop
    // alike: status 2, the message on the error output and nothing on the standard output.
    for (const char* command : {"sites", "workspace"}) {
        test::ShellResult r = test::RunWithReadOnly({m_home / "xdg"}, Command(command));
        EXPECT_EQ(r.status, 2) << command << ": " << r.out;
        EXPECT_EQ(r.err, "morvane-cli: cannot create the per-user workspace directory " +
                             (m_home / "xdg" / "morvane").string() + ": Read-only file system\n")
            << command;
        EXPECT_EQ(r.out, "") << command;
    }
    EXPECT_FALSE(fs::exists(m_home / "xdg" / "morvane"));
}

} // namespace
} // namespace morvane
