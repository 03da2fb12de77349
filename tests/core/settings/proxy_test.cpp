/*
 * Checks how TProxy holds one set of proxy settings and how LoadProxy and SaveProxySettings carry
 * such a set from and to the [Proxy] section of an ini file. TProxy is filled by single setters or
 * by Assign and read through Snapshot, which must give one whole set even while another thread
 * assigns. A password that is not empty is saved in protected form, with a key file under
 * XDG_CONFIG_HOME, so the fixture points that variable into its own directory first. LoadProxy
 * returns a text about what it had to leave empty and loads the rest, whereas SaveProxySettings
 * throws EInOutError and leaves the file as it was.
 */
#include "data/proxy.h"

#include "data/inifile.h"
#include "errors.h"
#include "platform/secret.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

using test::ScopedEnv;

// Compares field by field, so a failure names the field that differs and, through what, the case
// it came from. The checks do not stop the caller.
void ExpectSettings(const ProxySettings& got, const ProxySettings& want, const std::string& what) {
    EXPECT_EQ(got.Active, want.Active) << what;
    EXPECT_EQ(got.Server, want.Server) << what;
    EXPECT_EQ(got.Port, want.Port) << what;
    EXPECT_EQ(got.User, want.User) << what;
    EXPECT_EQ(got.Password, want.Password) << what;
}

// Switching off clears the server and port but keeps the user and password, so those two are still
// there when the proxy is switched on again.
TEST(TProxy, TurningItOffForgetsServerAndPortOnly) {
    TProxy p;
    ExpectSettings(p.Snapshot(), ProxySettings{}, "new object");

    p.SetActive(true);
    p.SetServer("proxy.lan");
    p.SetPort(3128);
    p.SetUser("u");
    p.SetPassword("pw");
    p.SetActive(true); // again: changes nothing
    ExpectSettings(p.Snapshot(), {"proxy.lan", 3128, "u", "pw", true}, "on");

    p.SetActive(false);
    ExpectSettings(p.Snapshot(), {"", 0, "u", "pw", false}, "off");

    // Assign applies the same rule to a whole set: with Active false, "other" and 8080 are dropped
    // while u2 and pw2 are taken.
    p.Assign({"other", 8080, "u2", "pw2", false});
    ExpectSettings(p.Snapshot(), {"", 0, "u2", "pw2", false}, "inactive set");
    p.Assign({"other", 8080, "u2", "pw2", true});
    ExpectSettings(p.Snapshot(), {"other", 8080, "u2", "pw2", true}, "active set");
}

// The set numbered n: every field says n, and every third set is inactive.
ProxySettings NumberedSet(int n) {
    std::string s = std::to_string(n);
    // Number 7 gives host7, 7, user7, pass7, active; number 6 is inactive, so a TProxy that is
    // assigned it keeps user6 and pass6 but no server or port.
    return {"host" + s, n, "user" + s, "pass" + s, n % 3 != 0};
}

// The reader takes the number out of one field, rebuilds the set that belongs to it and compares
// the others. A snapshot taken halfway through an Assign would show fields from two numbers.
TEST(TProxy, ASnapshotIsNeverHalfOfOneSetAndHalfOfAnother) {
    TProxy proxy;
    // Assigned before the writer starts, so the first snapshot already has a user name with a
    // number in it. The reader skips four characters of that name, which an empty one does not
    // have.
    proxy.Assign(NumberedSet(1));
    constexpr int kSets = 200000;
    // Atomic, because both flags are written by one thread while the other reads them; with plain
    // bools that would be a data race.
    std::atomic<bool> reading{false}, done{false};
    std::thread writer([&] {
        while (!reading) // start together, so that the reads overlap the writes
            std::this_thread::yield();
        for (int n = 2; n <= kSets; ++n)
            proxy.Assign(NumberedSet(n));
        done = true;
    });
    int bad = 0;
    reading = true;
    // Stops at ten mixed snapshots, so a broken lock does not flood the log with failures. The
    // writer runs on to its end either way.
    while (!done && bad < 10) {
        ProxySettings s = proxy.Snapshot();
        // Skips the four letters of "user", so "user42" gives 42. The user name serves as the
        // source because it survives in inactive sets, where the server and port are cleared.
        int n = std::atoi(s.User.c_str() + 4);
        ProxySettings want = NumberedSet(n);
        // Repeats what Assign does to an inactive set; without this every third number would be
        // counted as mixed.
        if (!want.Active) {
            want.Server.clear();
            want.Port = 0;
        }
        if (s.User != want.User || s.Password != want.Password || s.Active != want.Active ||
            s.Server != want.Server || s.Port != want.Port) {
            ++bad;
            ADD_FAILURE() << "mixed snapshot: " << s.Server << " " << s.Port << " " << s.User << " "
                          << s.Password << " " << s.Active;
        }
    }
    // A thread must be joined before its object is destroyed, and after the join the last Assign
    // is certain to be done. 200000 % 3 is 2, so the last set is active and is compared with its
    // server and port.
    writer.join();
    ExpectSettings(proxy.Snapshot(), NumberedSet(kSets), "last set");
}

// Members are initialised in the order they are declared, and m_config and m_ini are built from
// m_dir, so m_dir has to stay first.
class ProxyFile : public ::testing::Test {
protected:
    TempDir m_dir;
    // Puts the key file under the test's directory, so that no test reads or replaces the key of
    // the user who runs it.
    ScopedEnv m_config{"XDG_CONFIG_HOME", (m_dir / "config").string()};
    std::filesystem::path m_ini = m_dir / "Fennix.ini";

    // Drops the text that LoadProxy returns; tests that care about the warning call LoadProxy
    // themselves.
    ProxySettings Load(const std::string& content) {
        m_dir.Write("Fennix.ini", content);
        TProxy p;
        p.SetUser("left over"); // loading replaces every value
        LoadProxy(p, m_ini);
        return p.Snapshot();
    }
};

TEST_F(ProxyFile, MissingFileGivesTheDefaults) {
    TProxy p;
    // Starts from a full, active set, so the defaults seen afterwards must have been put there by
    // the load.
    p.Assign({"h", 1, "u", "p", true});
    LoadProxy(p, m_ini);
    ExpectSettings(p.Snapshot(), ProxySettings{}, "missing file");
}

TEST_F(ProxyFile, LoadsWhatTheFileSays) {
    struct Case {
        const char* what;
        std::string content;
        ProxySettings want;
    };
    // ProxySettings keeps only whether Active is something other than 0, so 1, 2 and 7 all load as
    // true. "yes" and "80a" are not whole numbers and count as 0, which makes that proxy inactive
    // with port 0 while its server stays. A password starting with "enc1:" that cannot be turned
    // back loads as empty and does not stop the other values.
    const Case cases[] = {
        {"only Active 2", "[Proxy]\r\nActive=2\r\n", {"", 0, "", "", true}},
        {"mode 1", "[Proxy]\r\nActive=1\r\nServer=p1\r\nPort=8080\r\nUser=\r\nPassword=\r\n",
         {"p1", 8080, "", "", true}},
        {"any value but 0 is active", "[Proxy]\r\nActive=7\r\nServer=p1\r\nPort=1\r\n", {"p1", 1, "", "", true}},
        {"hand-written plain password", "[Proxy]\r\nActive=2\r\nServer=p1\r\nPort=3128\r\nUser=me\r\nPassword=hunter2\r\n",
         {"p1", 3128, "me", "hunter2", true}},
        {"non-numeric Active and Port", "[Proxy]\r\nActive=yes\r\nServer=p1\r\nPort=80a\r\n", {"p1", 0, "", "", false}},
        // Active is set before the others, so an inactive file's server and port stay.
        {"inactive with a server", "[Proxy]\r\nActive=0\r\nServer=p1\r\nPort=8080\r\nUser=u\r\n",
         {"p1", 8080, "u", "", false}},
        {"GBK user name", "[Proxy]\r\nActive=2\r\nUser=" + G("王五") + "\r\nPassword=" + G("密码") + "\r\n",
         {"", 0, G("王五"), G("密码"), true}},
        {"garbage, comments, other sections, lower case",
         "junk\n[Other]\nActive=1\nServer=wrong\n[proxy]\n;Active=0\nnonsense line\n  server = p2 \nport=81\nactive=2\n",
         {"p2", 81, "", "", true}},
        {"protected password that is damaged", "[Proxy]\r\nActive=2\r\nPassword=enc1:@@not base64@@\r\n",
         {"", 0, "", "", true}},
        {"protected password too short", "[Proxy]\r\nActive=2\r\nPassword=enc1:AAAA\r\n", {"", 0, "", "", true}},
    };
    for (const Case& c : cases)
        ExpectSettings(Load(c.content), c.want, c.what);
}

TEST_F(ProxyFile, SavedSettingsLoadBackAndThePasswordIsNotInPlainText) {
    // The file already has a comment, another section and an old [Proxy], to show that saving
    // replaces the values in place and keeps the rest.
    m_dir.Write("Fennix.ini", "; kept\r\n[Window]\r\nLeft=5\r\n[Proxy]\r\nPassword=old\r\nActive=0\r\n");
    // Mixes GBK bytes with ASCII; the ASCII part is what the saved text is searched for below.
    const std::string password = G("秘密") + "hunter2";
    SaveProxySettings(m_ini, 2, {"proxy.lan", 3128, G("用户"), password, true});

    std::string text = ReadAll(m_ini);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("; kept\r\n[Window]\r\nLeft=5\r\n"), std::string::npos);
    IniFile ini(m_ini);
    EXPECT_EQ(ini.ReadInteger("Proxy", "Active", -1), 2);
    EXPECT_EQ(ini.ReadString("Proxy", "Server", ""), "proxy.lan");
    EXPECT_EQ(ini.ReadInteger("Proxy", "Port", -1), 3128);
    EXPECT_EQ(ini.ReadString("Proxy", "User", ""), G("用户"));
    EXPECT_TRUE(IsProtectedSecret(ini.ReadString("Proxy", "Password", "")));

    TProxy p;
    LoadProxy(p, m_ini);
    ExpectSettings(p.Snapshot(), {"proxy.lan", 3128, G("用户"), password, true}, "loaded");

    // Mode 0 stores empty values; the empty password is stored as the empty text.
    SaveProxySettings(m_ini, 0, {});
    // Opened anew, because the IniFile above still holds the text from before this save. The
    // default "missing" tells a key stored empty from one that was removed.
    IniFile off(m_ini);
    EXPECT_EQ(off.ReadString("Proxy", "Password", "missing"), "");
    EXPECT_EQ(off.ReadString("Proxy", "Server", "missing"), "");
    EXPECT_EQ(off.ReadInteger("Proxy", "Port", -1), 0);
    // p still holds the settings loaded before, so the load has to overwrite each of them to reach
    // the defaults.
    LoadProxy(p, m_ini);
    ExpectSettings(p.Snapshot(), ProxySettings{}, "mode 0");
}

TEST_F(ProxyFile, APasswordThatCannotBeTurnedBackLoadsEmptyAndIsReported) {
    // This has to come before the key is read: in the fresh directory there is no key file until a
    // password is protected.
    SaveProxySettings(m_ini, 2, {"p1", 1, "u", "secret", true});
    const std::filesystem::path key = SecretKeyFile();
    const std::string saved = ReadAll(key);
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string says; // "" : nothing to report
        std::string password;
    };
    // Each row spoils the key in one way and names a piece of the expected report. A foreign key
    // of 32 bytes is reported as not fitting the password, one cut to 16 bytes by its size. The
    // last row puts the right key back and gets the password again, so a failed load has not
    // harmed the ini file.
    const Case cases[] = {
        {"key intact", [] {}, "", "secret"},
        {"key lost", [&] { std::filesystem::remove(key); }, G("不存在"), ""},
        {"key replaced", [&] { m_dir.Write("config/morvane/secret.key", std::string(32, 'k')); }, G("无法用密钥文件"), ""},
        {"key cut short", [&] { m_dir.Write("config/morvane/secret.key", saved.substr(0, 16)); }, G("大小为16字节"), ""},
        // Would hold up every run if it were opened to wait for a writer.
        {"a FIFO at the key's path", [&] {
             // mkfifo fails on a path that exists, so the key that was just restored has to go
             // first.
             std::filesystem::remove(key);
             // A failed assertion here returns from the lambda only, not from the test.
             ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
         }, G("不是普通文件"), ""},
        {"key back in place", [&] { m_dir.Write("config/morvane/secret.key", saved); }, "", "secret"},
    };
    for (const Case& c : cases) {
        // Removed, not just overwritten: after the FIFO row the path is still a FIFO, and opening
        // that for writing would wait for a reader.
        std::filesystem::remove(key);
        m_dir.Write("config/morvane/secret.key", saved);
        c.damage();
        TProxy p;
        const std::string warning = LoadProxy(p, m_ini);
        // The same in every row but for the password: a bad key costs no other setting.
        ExpectSettings(p.Snapshot(), {"p1", 1, "u", c.password, true}, c.name);
        if (c.says.empty()) {
            EXPECT_EQ(warning, "") << c.name;
            continue;
        }
        // The report has to name three things: that the password is lost, the cause, and the ini
        // file concerned.
        EXPECT_NE(warning.find(G("代理密码无法还原")), std::string::npos) << c.name;
        EXPECT_NE(warning.find(c.says), std::string::npos) << c.name;
        EXPECT_NE(warning.find(m_ini.string()), std::string::npos) << c.name;
    }
    // A plain password, or none, needs no key and gives nothing to report.
    std::filesystem::remove(key);
    for (const char* content : {"[Proxy]\r\nActive=2\r\nPassword=plain\r\n", "[Proxy]\r\nActive=0\r\n"}) {
        m_dir.Write("Fennix.ini", content);
        TProxy p;
        EXPECT_EQ(LoadProxy(p, m_ini), "") << content;
    }
}

TEST_F(ProxyFile, WhenThePasswordCannotBeProtectedNothingIsWritten) {
    const std::string before = "[Proxy]\r\nActive=1\r\nServer=p1\r\nPort=8080\r\nUser=\r\nPassword=\r\n";
    m_dir.Write("Fennix.ini", before);
    // A regular file stands where a directory is needed, so the key cannot be created there, not
    // even by root.
    m_dir.Write("blocked", "a file where the key's directory would go");
    ScopedEnv config("XDG_CONFIG_HOME", (m_dir / "blocked").string());

    // The password must not be empty here, since an empty one is stored as empty text without a
    // key. All other fields differ from the file as well, so a save that wrote them before
    // protecting the password would show in the comparison below.
    EXPECT_THROW(SaveProxySettings(m_ini, 2, {"p2", 3128, "u", "pw", true}), EInOutError);
    EXPECT_EQ(ReadAll(m_ini), before);
}

// The dialog refuses to save a server name holding a control character; loading one
// refuses it the same way, so a hand-edited file never holds the window to a name it
// cannot write back.
TEST_F(ProxyFile, AServerNameWithAControlCharacterIsRefusedOnLoadAndOnSave) {
    struct Case {
        const char* what;
        std::string server; // as it stands in the file, between "Server=" and CR LF
        bool refused;
    };
    // Refused are bytes below 0x20 and 0x7F; a blank and bytes from 0x80 up pass. Where char is
    // signed those high bytes are negative, so a plain "less than 0x20" would wrongly refuse GBK
    // names. With a CR at the end the line ends in CR CR LF: one CR belongs to the line end, the
    // other to the name, and it must not be trimmed away silently.
    const Case cases[] = {
        {"a lone CR", "proxy\rlan", true},
        {"a CR at the end", "proxy.lan\r", true},
        {"a tab inside", "proxy\tlan", true},
        {"a byte 0x01", std::string("proxy") + '\x01' + "lan", true},
        {"DEL", std::string("proxy.lan") + '\x7f', true},
        {"an escape sequence", "\x1b[31mproxy", true},
        {"plain", "proxy.lan", false},
        {"a blank inside", "proxy lan", false},
        {"GBK", G("代理") + ".lan", false},
        {"bytes 0x80 and 0xFF", std::string("p\x80\xff"), false},
    };
    for (const Case& c : cases) {
        const std::string file = "; kept\r\n[Proxy]\r\nActive=2\r\nServer=" + c.server +
                                 "\r\nPort=3128\r\nUser=me\r\nPassword=pw\r\n";
        m_dir.Write("Fennix.ini", file);
        TProxy p;
        const std::string warning = LoadProxy(p, m_ini);
        const ProxySettings loaded = p.Snapshot();
        // A refused name loads as empty, while the port, user, password and Active are taken as
        // usual.
        ExpectSettings(loaded, {c.refused ? "" : c.server, 3128, "me", "pw", true}, c.what);
        if (c.refused) {
            EXPECT_NE(warning.find(G("代理服务器地址含有控制字符")), std::string::npos) << c.what;
            EXPECT_NE(warning.find(m_ini.string()), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(warning, "") << c.what;
        }

        // Saving the name itself is refused before anything is written.
        if (c.refused) {
            EXPECT_THROW(SaveProxySettings(m_ini, 2, {c.server, 3128, "me", "pw", true}), EInOutError) << c.what;
            // Equal to the text written at the top of the loop, so neither the load nor the
            // refused save has touched the file.
            EXPECT_EQ(ReadAll(m_ini), file) << c.what;
        }
        // What was loaded saves and loads back unchanged, as the dialog's OK does.
        SaveProxySettings(m_ini, 2, loaded);
        TProxy again;
        // No warning is left even in the refused rows, because the save has replaced the bad name
        // with an empty one.
        EXPECT_EQ(LoadProxy(again, m_ini), "") << c.what;
        ExpectSettings(again.Snapshot(), loaded, c.what);
        EXPECT_NE(ReadAll(m_ini).find("; kept\r\n"), std::string::npos) << c.what;
    }
}

TEST_F(ProxyFile, BothProblemsOfOneFileAreReported) {
    SaveProxySettings(m_ini, 2, {"p1", 1, "u", "secret", true});
    // Without its key the password just saved can no longer be turned back, which is the first of
    // the two problems.
    std::filesystem::remove(SecretKeyFile());
    IniFile ini(m_ini);
    const std::string password = ini.ReadString("Proxy", "Password", "");
    // Written by hand because SaveProxySettings would refuse a server name with a CR. The
    // protected password is copied from the saved file, so it is well formed and lacks only its
    // key.
    m_dir.Write("Fennix.ini", "[Proxy]\r\nActive=2\r\nServer=p\r1\r\nPort=1\r\nPassword=" + password + "\r\n");
    TProxy p;
    const std::string warning = LoadProxy(p, m_ini);
    ExpectSettings(p.Snapshot(), {"", 1, "", "", true}, "both");
    // Both messages must be in the one returned text; the second may not replace the first.
    EXPECT_NE(warning.find(G("代理密码无法还原")), std::string::npos);
    EXPECT_NE(warning.find(G("代理服务器地址含有控制字符")), std::string::npos);
}

} // namespace
} // namespace morvane
