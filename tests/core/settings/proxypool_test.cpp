// The proxy pool's file, proxies.ini, and the addresses and import lines it is made from.
#include "data/proxypool.h"

#include "errors.h"
#include "platform/secret.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

// The address is split into a server and a port from 1 to 65535, and a refusal has to come with a
// reason.
TEST(ProxyAddress, TakesHostPortSocksAndBracketedIpv6AndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        const char* server;
        int port;
    };
    const Case cases[] = {
        {"proxy.lan:3128", true, "proxy.lan", 3128},
        {" 10.0.0.1:1 ", true, "10.0.0.1", 1},
        {"http://h:80", true, "h", 80},
        {"SOCKS5://h:1080", true, "socks5://h", 1080},
        {"[::1]:8080", true, "[::1]", 8080},
        {"socks5://[2001:db8::2]:65535", true, "socks5://[2001:db8::2]", 65535},
        {"h", false, "", 0},
        {"h:", false, "", 0},
        {":80", false, "", 0},
        {"h:0", false, "", 0},
        {"h:65536", false, "", 0},
        {"h:80x", false, "", 0},
        {"h:80:u", false, "", 0},      // an address has no user
        {"::1:8080", false, "", 0},    // IPv6 only in brackets
        {"[::1:8080", false, "", 0},
        {"[zz]:80", false, "", 0},
        {"a b:80", false, "", 0},
        {"a|b:80", false, "", 0},
        {"a\x01:80", false, "", 0},
    };
    for (const Case& c : cases) {
        // New for each row, so a server or reason from an earlier row cannot make a later one
        // pass.
        PoolProxy p;
        std::string why;
        EXPECT_EQ(ParseProxyAddress(c.text, p, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p.Server, c.server) << c.text;
            EXPECT_EQ(p.Port, c.port) << c.text;
        } else {
            // After a refusal only the reason is checked, so nothing here promises what p then
            // holds.
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
}

// Fields are split at colons only as far as the user, so "[::1]:3:bob:pa:ss:word" gives the
// password "pa:ss:word". The colons inside the brackets belong to the address.
TEST(ProxyImport, ThePasswordIsTheRestOfTheLine) {
    std::vector<std::string> warnings;
    const std::vector<PoolProxy> got = ParseProxyLines("h1:1\r\n"
                                                       "# a comment\n"
                                                       "\n"
                                                       "h2:2:alice\n"
                                                       "[::1]:3:bob:pa:ss:word\n"
                                                       "socks5://h4:4:carol:\n"
                                                       "nonsense\n"
                                                       "h5:99999:x:y\n",
                                                       &warnings);
    // Of the eight lines four give a proxy, the comment and the blank line give nothing, and the
    // last two give a warning each. The size is asserted because the entries are indexed below.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].Address(), "h1:1");
    EXPECT_EQ(got[0].User, "");
    EXPECT_EQ(got[1].User, "alice");
    EXPECT_EQ(got[1].Password, "");
    EXPECT_EQ(got[2].Address(), "[::1]:3");
    EXPECT_EQ(got[2].User, "bob");
    EXPECT_EQ(got[2].Password, "pa:ss:word");
    EXPECT_TRUE(got[3].Socks5());
    EXPECT_EQ(got[3].Address(), "socks5://h4:4");
    EXPECT_EQ(got[3].User, "carol");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind(G("第7行："), 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1].rfind(G("第8行："), 0), 0u) << warnings[1];
}

// dir has to be declared first, since config and file are both built from it.
class ProxyPoolFile : public ::testing::Test {
protected:
    TempDir dir;
    // The key the passwords are protected with lives in the test's own directory.
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    std::filesystem::path file = PoolFile(dir.path());
};

TEST_F(ProxyPoolFile, WhatIsSavedReadsBackWithThePasswordsProtected) {
    // Active is set on the second entry alone; the first is still expected to be saved as
    // Active=1, so a new PoolProxy starts out active.
    std::vector<PoolProxy> pool(3);
    pool[0].Server = "127.0.0.1";
    pool[0].Port = 8080;
    pool[0].User = G("用户");
    pool[0].Password = "s3cret:with:colons";
    pool[0].Engines = {"t-a", G("引擎乙")};
    pool[1].Server = "socks5://[::1]";
    pool[1].Port = 1080;
    pool[1].Active = false;
    pool[2].Server = "p.lan";
    pool[2].Port = 3128;
    SaveProxyPool(file, pool);

    const std::string text = ReadAll(file);
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    // Sections are numbered from 1, so pool[0] becomes [1]. The search text runs across several
    // lines and thereby fixes the order of the keys as well.
    EXPECT_NE(text.find("[1]\r\nServer=127.0.0.1\r\nPort=8080\r\nUser=" + G("用户") + "\r\nPassword=enc1:"),
              std::string::npos)
        << text;
    // Engine names are joined with '|', and the next section follows without a blank line.
    EXPECT_NE(text.find("Engines=t-a|" + G("引擎乙") + "\r\nActive=1\r\n[2]\r\nServer=socks5://[::1]\r\n"),
              std::string::npos)
        << text;

    std::vector<std::string> warnings;
    const std::vector<PoolProxy> back = LoadProxyPool(file, &warnings);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].Password, "s3cret:with:colons");
    EXPECT_EQ(back[0].User, G("用户"));
    EXPECT_EQ(back[0].Engines, pool[0].Engines);
    // A list of engines limits the proxy to those; the third entry has none and serves any engine,
    // as the check with "anything" shows.
    EXPECT_TRUE(back[0].Serves("t-a"));
    EXPECT_FALSE(back[0].Serves("t-c"));
    EXPECT_TRUE(back[1].Socks5());
    EXPECT_FALSE(back[1].Active);
    EXPECT_TRUE(back[2].Serves("anything"));
    // One active entry is enough: the second is switched off and the pool still counts as active.
    EXPECT_TRUE(PoolActive(back));

    // An empty pool leaves no file.
    SaveProxyPool(file, {});
    // The file from the first save was still there, so saving an empty pool has to delete it. A
    // missing file then loads as an empty pool.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(LoadProxyPool(file).empty());
}

TEST_F(ProxyPoolFile, SectionsThatCannotServeAreToldAndLeftOut) {
    // Sections in number order, whatever the file's; a hand-written plain password is taken.
    dir.Write("proxies.ini", "[2]\r\nServer=b\r\nPort=2\r\nActive=0\r\n"
                             "[1]\r\nServer=a\r\nPort=1\r\nPassword=plain\r\nEngines= t-a | | t-a |t-b\r\n"
                             "[3]\r\nServer=c\r\nPort=0\r\n"
                             "[4]\r\nPort=4\r\n"
                             "[5]\r\nServer=e\r\nPort=5\r\nPassword=enc1:AAAA\r\n"
                             "[Proxy]\r\nServer=x\r\nPort=9\r\n");
    // [3] has port 0 and [4] no server, so both are left out with a warning. [5] stays with an
    // empty password and a warning. [Proxy] is not a number and gives neither an entry nor a
    // warning.
    std::vector<std::string> warnings;
    const std::vector<PoolProxy> got = LoadProxyPool(file, &warnings);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Address(), "a:1");
    EXPECT_EQ(got[0].Password, "plain");
    // " t-a | | t-a |t-b" is split at '|' and trimmed; the empty piece and the second t-a are
    // dropped, which leaves two names in their first order.
    EXPECT_EQ(got[0].Engines, (std::vector<std::string>{"t-a", "t-b"}));
    EXPECT_EQ(got[1].Address(), "b:2");
    EXPECT_FALSE(got[1].Active);
    EXPECT_EQ(got[2].Address(), "e:5");
    EXPECT_EQ(got[2].Password, ""); // cannot be turned back
    // A pool whose entries are all switched off does not count as active.
    EXPECT_FALSE(PoolActive({got[1]}));
    // The inactive [2] is not among the warnings: being switched off is a setting, not a problem.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find(G("的代理[3]无法使用")), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find(G("的代理[4]无法使用")), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[2].find(G("的代理[5]中保存的密码无法还原")), std::string::npos) << warnings[2];
}

TEST_F(ProxyPoolFile, AFileThatCannotBeReadIsAnError) {
    // A directory at the path makes the read fail for any user. The load throws instead of
    // returning an empty pool, which would look the same as having no proxies.
    std::filesystem::create_directory(file);
    EXPECT_THROW(LoadProxyPool(file), EInOutError);
}

} // namespace
} // namespace morvane
