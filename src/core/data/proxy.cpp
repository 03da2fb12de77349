/*
 * Guards the proxy values with one mutex and moves them to and from the settings file. LoadProxy
 * builds a full set outside the lock and then swaps it in, while SaveProxySettings works from a
 * set the caller passes and never touches a TProxy. Passwords are plain in memory and go through
 * ProtectSecret and UnprotectSecret at the file boundary. IsValidProxyServer is applied to the
 * server name on both paths.
 */
#include "data/proxy.h"

#include "data/inifile.h"
#include "errors.h"
#include "io/ioerror.h"
#include "platform/secret.h"
#include "text/codepage.h"

#include <cerrno>

namespace morvane {

// The returned copy is made before the guard releases the mutex, so the caller can use it without
// the lock.
ProxySettings TProxy::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_values;
}

void TProxy::Assign(const ProxySettings& s) {
    std::lock_guard lock(m_mutex);
    m_values = s;
    if (!m_values.Active) {
        m_values.Server.clear();
        m_values.Port = 0;
    }
}

std::string TProxy::Server() const {
    std::lock_guard lock(m_mutex);
    return m_values.Server;
}

int TProxy::Port() const {
    std::lock_guard lock(m_mutex);
    return m_values.Port;
}

std::string TProxy::User() const {
    std::lock_guard lock(m_mutex);
    return m_values.User;
}

std::string TProxy::Password() const {
    std::lock_guard lock(m_mutex);
    return m_values.Password;
}

bool TProxy::Active() const {
    std::lock_guard lock(m_mutex);
    return m_values.Active;
}

void TProxy::SetServer(std::string server) {
    std::lock_guard lock(m_mutex);
    m_values.Server = std::move(server);
}

void TProxy::SetPort(int port) {
    std::lock_guard lock(m_mutex);
    m_values.Port = port;
}

void TProxy::SetUser(std::string user) {
    std::lock_guard lock(m_mutex);
    m_values.User = std::move(user);
}

void TProxy::SetPassword(std::string password) {
    std::lock_guard lock(m_mutex);
    m_values.Password = std::move(password);
}

void TProxy::SetActive(bool active) {
    std::lock_guard lock(m_mutex);
    m_values.Active = active;
    // Order matters to callers: a server set before SetActive(false) is lost, and turning the
    // proxy on again needs server and port set anew.
    if (!active) {
        m_values.Server.clear();
        m_values.Port = 0;
    }
}

bool IsValidProxyServer(std::string_view server) {
    for (char c : server) {
        // Where char is signed, a GBK byte of 0x80 and above would be negative and count as below
        // 0x20; the cast lets it pass. An empty name passes as well.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

std::string LoadProxy(TProxy& proxy, const fs::path& iniFile) {
    IniFile ini(iniFile);
    ProxySettings s;
    s.Active = ini.ReadInteger(kProxySection, "Active", 0) != 0;
    s.Server = ini.ReadString(kProxySection, "Server", "");
    s.Port = ini.ReadInteger(kProxySection, "Port", 0);
    s.User = ini.ReadString(kProxySection, "User", "");
    std::string problem;
    s.Password = UnprotectSecret(ini.ReadString(kProxySection, "Password", ""), problem);
    std::string warning;
    if (!problem.empty())
        // The proxy would answer 407 with no hint why.
        warning = PathText(iniFile) + Gbk(" 中保存的代理密码无法还原，现按空密码使用: ") + problem;
    if (!IsValidProxyServer(s.Server)) {
        // The dialog would refuse to save it: the name is not used at all.
        s.Server.clear();
        if (!warning.empty())
            warning += "\n";
        warning += PathText(iniFile) + Gbk(" 中的代理服务器地址含有控制字符，已忽略");
    }

    // Loading sets Active first and then every other value, so an inactive file's server
    // and port are kept as written; all five change under one lock.
    {
        // The file is read and the password turned back before the lock is taken, so readers wait
        // only for the move.
        std::lock_guard lock(proxy.m_mutex);
        proxy.m_values = std::move(s);
    }
    return warning;
}

void SaveProxySettings(const fs::path& iniFile, int mode, const ProxySettings& s) {
    if (!IsValidProxyServer(s.Server))
        throw EInOutError(Gbk("代理服务器地址不能包含控制字符: ") + PathText(iniFile), EINVAL);
    std::string password = ProtectSecret(s.Password);
    // The present file is loaded first so that its other sections and comments go into the saved
    // text.
    IniFile ini(iniFile);
    ini.WriteInteger(kProxySection, "Active", mode);
    ini.WriteString(kProxySection, "Server", s.Server);
    ini.WriteInteger(kProxySection, "Port", s.Port);
    // WriteString throws on a line break in the user name. That happens before Save, so the file
    // is still unchanged.
    ini.WriteString(kProxySection, "User", s.User);
    ini.WriteString(kProxySection, "Password", password);
    ini.Save();
}

} // namespace morvane
