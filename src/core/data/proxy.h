#pragma once
// The proxy settings of the run (AppProxy) and their settings file, "Fennix.ini".
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace morvane {

namespace fs = std::filesystem;

// One consistent set of the five values, as a fetch uses them.
struct ProxySettings {
    std::string Server;
    int Port = 0;
    std::string User;
    std::string Password; // plain
    bool Active = false;
};

// Written on the main thread while the transfer engine's threads read it: every access takes the
// lock, and a fetch takes its values with one Snapshot so it never sees half of a change.
class TProxy {
public:
    TProxy() = default;
    TProxy(const TProxy&) = delete;
    TProxy& operator=(const TProxy&) = delete;

    ProxySettings Snapshot() const;
    // All five at once; an inactive set keeps only its user and password.
    void Assign(const ProxySettings& s);

    std::string Server() const;
    int Port() const;
    std::string User() const;
    std::string Password() const;
    bool Active() const;

    void SetServer(std::string server);
    void SetPort(int port);
    void SetUser(std::string user);
    void SetPassword(std::string password);
    // Turning the proxy off also forgets its server and port; turning it on changes nothing else.
    void SetActive(bool active);

private:
    friend std::string LoadProxy(TProxy& proxy, const fs::path& iniFile);

    mutable std::mutex m_mutex;
    ProxySettings m_values;
};

// A proxy server name the settings take: no control character (below 0x20, or 0x7F). A
// line break would split the settings line, and any of them would go into the request.
// The settings dialog refuses such a name, and so does loading the settings.
bool IsValidProxyServer(std::string_view server);

inline constexpr const char* kSettingsFileName = "Fennix.ini";
inline constexpr const char* kProxySection = "Proxy";

inline fs::path SettingsFile(const fs::path& appDir) { return appDir / kSettingsFileName; }

// Fills the object from the "Proxy" section. Missing file, section or keys, and
// non-numeric numbers, give the defaults (inactive, empty, 0). Any "Active" other than
// 0 makes the proxy active. EInOutError only when the file exists but cannot be read.
// A stored password that cannot be turned back (its key missing or unreadable) is
// taken as empty, and the result says so for the user (GBK); it is empty otherwise. So is
// a server name that IsValidProxyServer refuses (the proxy then names no server, and an
// active one goes direct), and the result says that too.
std::string LoadProxy(TProxy& proxy, const fs::path& iniFile);

// Writes "Active" = mode and the other four keys from s (s.Active is not used; the
// caller passes the values its mode stores) in one save, the password in protected
// form. The password is protected before anything is written, so a failure of either
// step leaves the old file as it was. EInOutError on failure, and for a server name that
// IsValidProxyServer refuses (nothing written).
void SaveProxySettings(const fs::path& iniFile, int mode, const ProxySettings& s);

} // namespace morvane
