/*
 * Exercises the protection of stored passwords: ProtectSecret turns a text into one line starting
 * with "enc1:", and UnprotectSecret turns it back with a key file kept under the configuration
 * directory. Protecting creates a missing key, while reading never does, and a key file that is
 * present but unusable must stay as it is. The fixture points XDG_CONFIG_HOME into a temporary
 * directory, so the tests can damage, remove or replace the key there.
 */
#include "platform/secret.h"

#include "errors.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

using test::ScopedEnv;

// Gives the permission bits including setuid, setgid and sticky, so a comparison with 0600 also
// proves those are clear. stat follows symbolic links. On failure the zeroed struct yields 0 and
// the test goes on, already marked as failed.
mode_t Mode(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class Secret : public ::testing::Test {
protected:
    // Must stay the first member: the initialisers of m_config and m_key both use it, and members
    // are built in the order they are declared.
    TempDir m_dir;
    ScopedEnv m_config{"XDG_CONFIG_HOME", (m_dir / "config").string()};
    std::filesystem::path m_key = m_dir / "config" / "morvane" / "secret.key";
};

TEST_F(Secret, RoundTripsAnyBytes) {
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    // allBytes holds a NUL and both line-end characters, which a C string or a settings line would
    // cut. The 5000 letters give a long result, where an encoder that wraps its base64 would show
    // up in the line-break check below.
    const std::string cases[] = {"x", "hunter2", G("代理密码"), allBytes, std::string(5000, 'a')};
    for (const std::string& plain : cases) {
        std::string stored = ProtectSecret(plain);
        EXPECT_TRUE(IsProtectedSecret(stored));
        if (plain.size() >= 6) { // a shorter text can turn up in base64 by chance
            EXPECT_EQ(stored.find(plain), std::string::npos) << stored;
        }
        EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos) << "must fit on one settings line";
        EXPECT_EQ(UnprotectSecret(stored), plain);
    }
}

TEST_F(Secret, KeyFileIsPrivateAndKeptAcrossCalls) {
    std::string first = ProtectSecret("one");
    ASSERT_TRUE(std::filesystem::exists(m_key));
    EXPECT_EQ(Mode(m_key), 0600u);
    EXPECT_EQ(Mode(m_key.parent_path()), 0700u);
    EXPECT_EQ(SecretKeyFile(), m_key);
    // The content is compared rather than the time stamp, so a key rewritten with other bytes is
    // noticed however fast it happens.
    const std::string key = ReadAll(m_key);

    // A second secret must not replace the key, or the first could no longer be read.
    std::string second = ProtectSecret("one");
    EXPECT_EQ(ReadAll(m_key), key);
    EXPECT_NE(first, second) << "each protection draws its own nonce";
    EXPECT_EQ(UnprotectSecret(first), "one");
    EXPECT_EQ(UnprotectSecret(second), "one");
}

TEST_F(Secret, EmptyTextNeedsNoKey) {
    EXPECT_EQ(ProtectSecret(""), "");
    EXPECT_EQ(UnprotectSecret(""), "");
    // Neither direction may touch the key for an empty text, so a workspace without passwords gets
    // no key file.
    EXPECT_FALSE(std::filesystem::exists(m_key));
}

TEST_F(Secret, AValueNotInTheProtectedFormIsThePlainSecret) {
    // "enc1" lacks the colon and "ENC1:abc" has the wrong letter case, so neither counts as the
    // prefix and both come back unchanged.
    for (const std::string& plain : {std::string("hunter2"), std::string("enc1"), std::string("ENC1:abc"), G("密码")})
        EXPECT_EQ(UnprotectSecret(plain), plain);
}

TEST_F(Secret, AValueThatCannotBeOpenedGivesTheEmptyTextAndSaysWhy) {
    const std::string good = ProtectSecret("secret password");
    ASSERT_EQ(UnprotectSecret(good), "secret password");
    std::string flipped = good;
    // Changes one character in the middle, well past the prefix. An 'A' becomes 'B' and everything
    // else becomes 'A', so the value surely differs yet remains valid base64; it has to fail when
    // opened with the key, not when decoded.
    flipped[good.size() / 2] = flipped[good.size() / 2] == 'A' ? 'B' : 'A';
    struct Case {
        std::string stored;
        std::string says;
    };
    // Two kinds of message are told apart: a value damaged in its form, and one that decodes but
    // does not open with the key. Dropping four characters removes a whole base64 group, so the
    // shortened value still decodes and belongs to the second kind.
    const Case cases[] = {
        {"enc1:AAAA", G("已损坏")},                         // decodes, shorter than nonce and tag
        {"enc1:@@@@", G("已损坏")},                         // not base64
        {good.substr(0, good.size() - 4), G("无法用密钥文件")}, // cut short
        {good + "AAAA", G("已损坏")},                       // data after the padding
        {good + " trailing", G("已损坏")},                  // text after the base64
        {flipped, G("无法用密钥文件")},                     // tampered
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(UnprotectSecret(c.stored, problem), "") << c.stored;
        EXPECT_NE(problem.find(c.says), std::string::npos) << c.stored << ": " << problem;
        EXPECT_EQ(UnprotectSecret(c.stored), "") << c.stored;
    }
    // Nothing to say about a value that was turned back, an empty one or a plain one.
    for (const std::string& fine : {good, std::string("enc1:"), std::string(), std::string("plain")}) {
        // Starts with old text to prove that a call without a problem clears the variable instead
        // of leaving it alone.
        std::string problem = "stale";
        UnprotectSecret(fine, problem);
        EXPECT_EQ(problem, "") << fine;
    }
}

// Runs through two states: first no key at all, then a new key that did not protect the stored
// value. Each has its own message, and the old value stays unreadable in both.
TEST_F(Secret, LostOrReplacedKeyGivesTheEmptyTextAndSaysWhy) {
    const std::string stored = ProtectSecret("secret");
    std::filesystem::remove(m_key);
    std::string problem;
    EXPECT_EQ(UnprotectSecret(stored, problem), "");
    EXPECT_NE(problem.find(G("不存在")), std::string::npos) << problem;
    EXPECT_NE(problem.find(m_key.string()), std::string::npos) << problem;
    EXPECT_FALSE(std::filesystem::exists(m_key)) << "reading alone creates no key";

    std::string other = ProtectSecret("other"); // a missing key may be made anew
    EXPECT_EQ(UnprotectSecret(stored, problem), "");
    EXPECT_NE(problem.find(G("无法用密钥文件")), std::string::npos) << problem;
    EXPECT_EQ(UnprotectSecret(other, problem), "other");
    EXPECT_EQ(problem, "");
}

// What stands at the key's path instead of a key; none of them may be replaced, since
// other workspaces' passwords may depend on the file, and none may hold up a reader.
TEST_F(Secret, AKeyFileThatCannotBeReadIsReportedAndNeverReplaced) {
    const std::string stored = ProtectSecret("secret");
    // The key is 32 bytes long: with one byte added, the message in the table below gives the size
    // as 33.
    const std::string goodKey = ReadAll(m_key);
    const std::filesystem::path elsewhere = m_dir / "real.key";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string says;
    };
    // Each make runs later, inside the loop, once the key's path has been cleared. The link row
    // points to a valid key, so it is refused for being a link and not for its content.
    const Case cases[] = {
        {"too short", [&] { m_dir.Write("config/morvane/secret.key", "short"); }, G("大小为5字节")},
        {"too long", [&] { m_dir.Write("config/morvane/secret.key", goodKey + "x"); }, G("大小为33字节")},
        {"empty", [&] { m_dir.Write("config/morvane/secret.key", ""); }, G("大小为0字节")},
        {"a directory", [&] { std::filesystem::create_directory(m_key); }, G("不是普通文件")},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(m_key.c_str(), 0600), 0); }, G("不是普通文件")},
        {"a link to the key",
         [&] {
             m_dir.Write("real.key", goodKey);
             std::filesystem::create_symlink(elsewhere, m_key);
         },
         G("是符号链接")},
        {"a dangling link", [&] { std::filesystem::create_symlink(m_dir / "gone.key", m_key); }, G("是符号链接")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link itself and not what it points to, so real.key survives for the check
        // after the loop.
        std::filesystem::remove_all(m_key);
        c.make();
        // symlink_status looks at the link and not at its target. The content is read only from a
        // regular file, because opening a FIFO that has no writer would block the test.
        const auto type = std::filesystem::symlink_status(m_key).type();
        const std::string content = std::filesystem::is_regular_file(std::filesystem::symlink_status(m_key))
                                        ? ReadAll(m_key)
                                        : std::string();

        std::string problem;
        EXPECT_EQ(UnprotectSecret(stored, problem), "");
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        // Protecting has to throw rather than return an empty text, which would lose the new
        // password unnoticed. The message must name the same cause as reading does and say that
        // the file won't be replaced.
        try {
            ProtectSecret("new secret");
            ADD_FAILURE() << "protected with a key that could not be read";
        } catch (const EInOutError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_NE(what.find(G("不会替换")), std::string::npos) << what;
        }
        EXPECT_EQ(std::filesystem::symlink_status(m_key).type(), type);
        if (type == std::filesystem::file_type::regular) {
            EXPECT_EQ(ReadAll(m_key), content);
        }
    }
    EXPECT_EQ(ReadAll(elsewhere), goodKey) << "the link's target untouched";

    // Put right by hand, the key opens what it protected.
    std::filesystem::remove_all(m_key);
    m_dir.Write("config/morvane/secret.key", goodKey);
    EXPECT_EQ(UnprotectSecret(stored), "secret");
}

TEST_F(Secret, WithoutXdgConfigHomeTheKeyGoesUnderHome) {
    TempDir home;
    ScopedEnv homeVar("HOME", home.path().string());
    // Unset, empty and relative values all count as not given, so the key's path falls back to
    // .config under HOME.
    for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("relative/config")}) {
        ScopedEnv config("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(SecretKeyFile(), home.path() / ".config" / "morvane" / "secret.key");
    }
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    std::string stored = ProtectSecret("secret");
    EXPECT_EQ(Mode(home.path() / ".config" / "morvane" / "secret.key"), 0600u);
    EXPECT_EQ(UnprotectSecret(stored), "secret");
}

TEST_F(Secret, AKeyThatCannotBeMadeIsAnErrorOnlyWhenProtecting) {
    const std::string stored = ProtectSecret("secret");
    // With a regular file in the directory's place nothing can be created beneath it, whatever
    // rights the test runs with. Reading finds no key there and gives the empty text without
    // throwing.
    m_dir.Write("blocked", "a file where a directory should be");
    ScopedEnv config("XDG_CONFIG_HOME", (m_dir / "blocked").string());
    EXPECT_THROW(ProtectSecret("secret"), EInOutError);
    EXPECT_EQ(UnprotectSecret(stored), "");
}

} // namespace
} // namespace morvane
