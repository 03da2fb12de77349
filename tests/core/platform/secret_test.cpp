#include "platform/secret.h"

#include "errors.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

using test::ScopedEnv;

mode_t Mode(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class Secret : public ::testing::Test {
protected:
    TempDir m_dir;
    ScopedEnv m_config{"XDG_CONFIG_HOME", (m_dir / "config").string()};
    std::filesystem::path m_key = m_dir / "config" / "morvane" / "secret.key";
};

TEST_F(Secret, RoundTripsAnyBytes) {
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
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
    EXPECT_FALSE(std::filesystem::exists(m_key));
}

TEST_F(Secret, AValueNotInTheProtectedFormIsThePlainSecret) {
    for (const std::string& plain : {std::string("hunter2"), std::string("enc1"), std::string("ENC1:abc"), G("密码")})
        EXPECT_EQ(UnprotectSecret(plain), plain);
}

TEST_F(Secret, AValueThatCannotBeOpenedGivesTheEmptyText) {
    const std::string good = ProtectSecret("secret password");
    ASSERT_EQ(UnprotectSecret(good), "secret password");
    std::string flipped = good;
    flipped[good.size() / 2] = flipped[good.size() / 2] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        "enc1:",
        "enc1:AAAA",                         // decodes, shorter than nonce and tag
        "enc1:@@@@",                         // not base64
        good.substr(0, good.size() - 4),     // cut short
        good + "AAAA",                       // extra data after the box
        good + " trailing",                  // text after the base64
        flipped,                             // tampered
    };
    for (const std::string& c : cases)
        EXPECT_EQ(UnprotectSecret(c), "") << c;
}

TEST_F(Secret, LostOrReplacedKeyGivesTheEmptyText) {
    const std::string stored = ProtectSecret("secret");
    std::filesystem::remove(m_key);
    EXPECT_EQ(UnprotectSecret(stored), "");
    EXPECT_FALSE(std::filesystem::exists(m_key)) << "reading alone creates no key";

    std::string other = ProtectSecret("other"); // makes a new key
    EXPECT_EQ(UnprotectSecret(stored), "");
    EXPECT_EQ(UnprotectSecret(other), "other");
}

TEST_F(Secret, ADamagedKeyFileIsReplaced) {
    m_dir.Write("config/morvane/secret.key", "short");
    std::string stored = ProtectSecret("secret");
    EXPECT_EQ(UnprotectSecret(stored), "secret");
    EXPECT_EQ(Mode(m_key), 0600u);
}

TEST_F(Secret, WithoutXdgConfigHomeTheKeyGoesUnderHome) {
    TempDir home;
    ScopedEnv homeVar("HOME", home.path().string());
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
    m_dir.Write("blocked", "a file where a directory should be");
    ScopedEnv config("XDG_CONFIG_HOME", (m_dir / "blocked").string());
    EXPECT_THROW(ProtectSecret("secret"), EInOutError);
    EXPECT_EQ(UnprotectSecret(stored), "");
}

} // namespace
} // namespace morvane
