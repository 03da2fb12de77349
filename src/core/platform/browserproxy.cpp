/*
 * Finds the proxy named for web browsing and hands it out as a list or split for one scheme.
 * GetBrowserProxyFor asks GetBrowserProxy, which calls the replacement source if one is set and
 * otherwise reads the environment, then GNOME's settings. The settings are read anew on each call;
 * only the replacement source is kept, behind a mutex.
 */
#include "platform/browserproxy.h"

#include "text/textutil.h"

#include <gio/gio.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace morvane {
namespace {

// "http://user:pw@host:3128/path" -> "host:3128"; empty when no host is left.
std::string RenderProxyUrl(std::string_view v) {
    v = TrimBlanks(v);
    if (std::size_t scheme = v.find("://"); scheme != std::string_view::npos)
        v.remove_prefix(scheme + 3);
    // The path goes before the credentials are looked for, so that an "@" in it is not taken for
    // their end. The last "@" counts, because a password may hold one itself.
    v = v.substr(0, v.find_first_of("/?#"));
    if (std::size_t at = v.rfind('@'); at != std::string_view::npos)
        v.remove_prefix(at + 1);
    if (v.empty() || v.front() == ':')
        return {};
    return std::string(v);
}

std::string EnvProxy(const char* lower, const char* upper) {
    const char* v = std::getenv(lower);
    if (!v || !*v)
        v = std::getenv(upper);
    return v ? RenderProxyUrl(v) : std::string();
}

void AddEntry(std::string& list, std::string_view scheme, const std::string& hostPort) {
    if (hostPort.empty())
        return;
    if (!list.empty())
        list += ';';
    list += scheme;
    list += '=';
    list += hostPort;
}

// Every GSettings call on a schema or key that is not installed aborts the process, so
// each one is looked up first.
class GnomeSchema {
public:
    // Without the schema both pointers stay null, and HasKey then answers false whatever the key.
    // The null arguments below stand for the default backend and the schema's own path.
    explicit GnomeSchema(const char* id) {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default(); // not owned
        m_schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
        if (m_schema)
            m_settings = g_settings_new_full(m_schema, nullptr, nullptr);
    }
    ~GnomeSchema() {
        if (m_settings)
            g_object_unref(m_settings);
        if (m_schema)
            g_settings_schema_unref(m_schema);
    }
    GnomeSchema(const GnomeSchema&) = delete;
    GnomeSchema& operator=(const GnomeSchema&) = delete;

    std::optional<std::string> String(const char* key) const {
        if (!HasKey(key, "s"))
            return std::nullopt;
        gchar* v = g_settings_get_string(m_settings, key);
        std::string out = v ? v : "";
        g_free(v);
        return out;
    }
    std::optional<int> Int(const char* key) const {
        if (!HasKey(key, "i"))
            return std::nullopt;
        return g_settings_get_int(m_settings, key);
    }

private:
    bool HasKey(const char* key, const char* type) const {
        if (!m_settings || !g_settings_schema_has_key(m_schema, key))
            return false;
        // Reading a key as another type is an error in GSettings too, so the type must match as
        // well as the name.
        GSettingsSchemaKey* k = g_settings_schema_get_key(m_schema, key);
        bool ok = g_variant_type_equal(g_settings_schema_key_get_value_type(k), G_VARIANT_TYPE(type));
        g_settings_schema_key_unref(k);
        return ok;
    }

    GSettingsSchema* m_schema = nullptr;
    GSettings* m_settings = nullptr;
};

std::string GnomeHostPort(const char* schemaId) {
    GnomeSchema s(schemaId);
    std::string host(TrimBlanks(s.String("host").value_or("")));
    if (host.empty())
        return {};
    int port = s.Int("port").value_or(0);
    return port > 0 ? host + ":" + std::to_string(port) : host;
}

std::string DesktopProxy() {
    std::string list;
    AddEntry(list, "http", EnvProxy("http_proxy", "HTTP_PROXY"));
    AddEntry(list, "https", EnvProxy("https_proxy", "HTTPS_PROXY"));
    // One variable is enough to leave GNOME out: with http_proxy alone set, https gets no entry.
    if (!list.empty())
        return list;

    // Only the manual mode names a proxy; "auto" would need the PAC file from the network.
    if (GnomeSchema("org.gnome.system.proxy").String("mode").value_or("") != "manual")
        return {};
    AddEntry(list, "http", GnomeHostPort("org.gnome.system.proxy.http"));
    AddEntry(list, "https", GnomeHostPort("org.gnome.system.proxy.https"));
    return list;
}

// Built on first use, as the source below is, so that a call made during static initialization
// finds them ready.
std::mutex& SourceMutex() {
    static std::mutex m;
    return m;
}

std::function<std::string()>& Source() {
    static std::function<std::string()> source;
    return source;
}

int PortNumber(std::string_view s) {
    s = TrimBlanks(s);
    // from_chars takes a "-" but no "+", so one "+" is dropped here: "+80" gives 80, while "+-80"
    // and "++80" give 0.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-'))
            return 0;
    }
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must reach the end of the text: "80a" stops at the "a" and gives 0, as do an
    // empty text and a value too large for int.
    return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

} // namespace

std::string GetBrowserProxy() {
    // Copied under the lock but called after its release, so that a slow source holds nobody up
    // and one that sets another source does not deadlock.
    std::function<std::string()> source;
    {
        std::lock_guard lock(SourceMutex());
        source = Source();
    }
    return source ? source() : DesktopProxy();
}

void SetBrowserProxySource(std::function<std::string()> source) {
    std::lock_guard lock(SourceMutex());
    Source() = std::move(source);
}

ProxyAddress GetBrowserProxyFor(std::string_view scheme) {
    ProxyAddress result;
    std::string list = GetBrowserProxy();
    std::string_view s = list;
    if (s.empty())
        return result;
    std::string key = std::string(scheme) + "=";
    // The "=" in the key keeps "http" from matching "https=": in "https=a:1;http=b:2" the search
    // for "http=" lands on the second entry and leaves "b:2", so host "b" and port 2.
    if (std::size_t at = s.find(key); at != std::string_view::npos) {
        s.remove_prefix(at + key.size());
        s = s.substr(0, s.find(';'));
    }
    std::size_t colon = s.find(':');
    if (colon == std::string_view::npos)
        return result;
    result.Host = std::string(s.substr(0, colon));
    result.Port = PortNumber(s.substr(colon + 1));
    return result;
}

} // namespace morvane
