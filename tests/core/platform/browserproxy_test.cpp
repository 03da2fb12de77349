#include "platform/browserproxy.h"

#include "support/scopedenv.h"
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace morvane {
namespace {

// Before anything in this process touches GSettings: the tests below change the proxy
// settings, which must never reach the real user's desktop configuration.
const bool kMemorySettings = [] {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    return true;
}();

using test::ScopedEnv;

// The four variables as a test gives them; unset unless named.
struct ProxyEnv {
    std::optional<std::string> http = std::nullopt, HTTP = std::nullopt, https = std::nullopt, HTTPS = std::nullopt;
};

class ScopedProxyEnv {
public:
    explicit ScopedProxyEnv(const ProxyEnv& e)
        : m_a("http_proxy", e.http), m_b("HTTP_PROXY", e.HTTP), m_c("https_proxy", e.https),
          m_d("HTTPS_PROXY", e.HTTPS) {}

private:
    ScopedEnv m_a, m_b, m_c, m_d;
};

class BrowserProxy : public ::testing::Test {
protected:
    void TearDown() override { SetBrowserProxySource({}); }
};

TEST_F(BrowserProxy, PicksTheEntryOfTheScheme) {
    ASSERT_TRUE(kMemorySettings);
    struct Case {
        const char* list;
        const char* scheme;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"p1:8080", "http", "p1", 8080},
        {"http=p1:8080;https=p2:8443", "http", "p1", 8080},
        {"https=p2:8443;http=p1:3128", "http", "p1", 3128},
        {"http=p1:8080;https=p2:8443", "https", "p2", 8443},
        // No entry for the scheme: the whole list is split at its first colon.
        {"ftp=p3:21", "http", "ftp=p3", 21},
        {"https=p2:8443", "http", "https=p2", 8443},
        {"HTTP=p1:8080", "http", "HTTP=p1", 8080},
        {"p1", "http", "", 0},
        {"http=p1;https=p2:8443", "http", "", 0},
        {"p1:abc", "http", "p1", 0},
        {"p1:", "http", "p1", 0},
        {"p1:99999999999", "http", "p1", 0},
        {"http=p1:8080;", "http", "p1", 8080},
        {"", "http", "", 0}, // direct connection or automatic configuration
    };
    for (const Case& c : cases) {
        SetBrowserProxySource([&c] { return std::string(c.list); });
        ProxyAddress a = GetBrowserProxyFor(c.scheme);
        EXPECT_EQ(a.Host, c.host) << c.list << " for " << c.scheme;
        EXPECT_EQ(a.Port, c.port) << c.list << " for " << c.scheme;
    }
}

TEST_F(BrowserProxy, EnvironmentVariablesBecomeAProxyList) {
    struct Case {
        ProxyEnv env;
        const char* list;
    };
    const Case cases[] = {
        {{.http = "http://user:pw@proxy.lan:3128/"}, "http=proxy.lan:3128"},
        {{.http = "proxy.lan:8080"}, "http=proxy.lan:8080"},
        {{.http = "http://proxy.lan"}, "http=proxy.lan"},
        {{.http = "http://proxy.lan/"}, "http=proxy.lan"},
        {{.http = " http://proxy.lan:1?x=1 "}, "http=proxy.lan:1"},
        {{.http = "http://us@r:p@ss@proxy.lan:1"}, "http=proxy.lan:1"},
        {{.http = "http://a:1", .HTTP = "http://b:2"}, "http=a:1"},
        {{.HTTP = "http://b:2"}, "http=b:2"},
        {{.http = "", .HTTP = "http://b:2"}, "http=b:2"},
        {{.http = "http://a:1", .https = "http://s:3"}, "http=a:1;https=s:3"},
        {{.HTTPS = "https://s:3"}, "https=s:3"},
        {{.http = "http://:3128", .https = "s:3"}, "https=s:3"},
    };
    for (const Case& c : cases) {
        ScopedProxyEnv env(c.env);
        EXPECT_EQ(GetBrowserProxy(), c.list);
    }

    ScopedProxyEnv env({.http = "http://user:secret@proxy.lan:3128/", .https = "http://other:1"});
    ProxyAddress a = GetBrowserProxyFor("http");
    EXPECT_EQ(a.Host, "proxy.lan");
    EXPECT_EQ(a.Port, 3128);
}

// GNOME's settings as the tests leave them: defaults in the in-memory store.
class GnomeProxy : public BrowserProxy {
protected:
    void SetUp() override {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (!source || !HasSchema(source, "org.gnome.system.proxy") || !HasSchema(source, "org.gnome.system.proxy.http") ||
            !HasSchema(source, "org.gnome.system.proxy.https"))
            GTEST_SKIP() << "GNOME proxy settings are not installed";
        m_proxy = g_settings_new("org.gnome.system.proxy");
        m_http = g_settings_new("org.gnome.system.proxy.http");
        m_https = g_settings_new("org.gnome.system.proxy.https");
    }
    void TearDown() override {
        for (GSettings* s : {m_proxy, m_http, m_https}) {
            if (!s)
                continue;
            GSettingsSchema* schema = nullptr;
            g_object_get(s, "settings-schema", &schema, nullptr);
            gchar** keys = g_settings_schema_list_keys(schema);
            for (gchar** k = keys; *k; ++k)
                g_settings_reset(s, *k);
            g_strfreev(keys);
            g_settings_schema_unref(schema);
            g_object_unref(s);
        }
        BrowserProxy::TearDown();
    }
    static bool HasSchema(GSettingsSchemaSource* source, const char* id) {
        GSettingsSchema* s = g_settings_schema_source_lookup(source, id, TRUE);
        if (s)
            g_settings_schema_unref(s);
        return s != nullptr;
    }
    void Manual(const char* httpHost, int httpPort, const char* httpsHost, int httpsPort) {
        g_settings_set_string(m_proxy, "mode", "manual");
        g_settings_set_string(m_http, "host", httpHost);
        g_settings_set_int(m_http, "port", httpPort);
        g_settings_set_string(m_https, "host", httpsHost);
        g_settings_set_int(m_https, "port", httpsPort);
    }

    ScopedProxyEnv m_noEnv{{}};
    GSettings* m_proxy = nullptr;
    GSettings* m_http = nullptr;
    GSettings* m_https = nullptr;
};

TEST_F(GnomeProxy, ManualModeNamesItsHosts) {
    struct Case {
        const char* httpHost;
        int httpPort;
        const char* httpsHost;
        int httpsPort;
        const char* list;
    };
    const Case cases[] = {
        {"gh", 8080, "gs", 8443, "http=gh:8080;https=gs:8443"},
        {"gh", 0, "", 8443, "http=gh"},
        {"", 8080, "gs", 443, "https=gs:443"},
        {"", 8080, "", 0, ""},
    };
    for (const Case& c : cases) {
        Manual(c.httpHost, c.httpPort, c.httpsHost, c.httpsPort);
        EXPECT_EQ(GetBrowserProxy(), c.list) << c.httpHost << " " << c.httpsHost;
    }
}

TEST_F(GnomeProxy, OtherModesNameNoProxy) {
    Manual("gh", 8080, "gs", 8443);
    g_settings_set_string(m_proxy, "mode", "auto");
    g_settings_set_string(m_proxy, "autoconfig-url", "http://127.0.0.1:9/proxy.pac");
    EXPECT_EQ(GetBrowserProxy(), "");
    g_settings_set_string(m_proxy, "mode", "none");
    EXPECT_EQ(GetBrowserProxy(), "");
}

TEST_F(GnomeProxy, EnvironmentComesFirst) {
    Manual("gh", 8080, "gs", 8443);
    ScopedEnv env("http_proxy", "http://envhost:3128");
    EXPECT_EQ(GetBrowserProxy(), "http=envhost:3128");
}

} // namespace
} // namespace morvane
