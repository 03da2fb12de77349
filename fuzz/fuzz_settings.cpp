// Fennix.ini as the window and morvane-cli read it, what the program writes into it read
// back from the saved file, and the proxy dialog's save into it.
#include "data/inifile.h"
#include "data/proxy.h"
#include "errors.h"
#include "fuzz_support.h"
#include "text/textutil.h"

#include <string>
#include <vector>

using namespace morvane;

namespace {

const char* const kKeys[] = {"Active", "Server", "Port", "User", "Password"};

bool SameSettings(const ProxySettings& a, const ProxySettings& b) {
    return a.Server == b.Server && a.Port == b.Port && a.User == b.User && a.Password == b.Password &&
           a.Active == b.Active;
}

struct Setting {
    std::string Section, Key, Value;
};

bool SameName(std::string_view a, std::string_view b) { return SameTextAscii(a, b); }

// A section and key name the file can hold as such: no line break, nothing that would
// make the line read as another kind of line (a section, a comment), no blanks around.
bool IsPlainName(std::string_view name, bool key) {
    if (name.empty() || TrimBlanks(name) != name || name.find_first_of("\r\n]") != std::string_view::npos)
        return false;
    if (key && (name.find('=') != std::string_view::npos || name.front() == '[' || name.front() == ';' ||
                name.front() == '#'))
        return false;
    return true;
}

// What the file says of each probed setting after the writes: the last value written to
// it (names compared as the file compares them), else what it said before.
std::string Expected(const std::vector<Setting>& written, const IniFile& before, const std::string& section,
                     const std::string& key) {
    for (auto w = written.rbegin(); w != written.rend(); ++w)
        if (SameName(w->Section, section) && SameName(w->Key, key))
            return std::string(TrimBlanks(w->Value));
    return before.ReadString(section, key, "?absent?");
}

// Writes, saves and reads back: every setting written reads back as written, every other
// one as it was.
void CheckWritesReadBack(const std::filesystem::path& file, std::string_view section, std::string_view key,
                         std::string_view value) {
    const IniFile before(file);
    IniFile ini(file);
    std::vector<Setting> written;
    if (IsPlainName(section, false) && IsPlainName(key, true)) {
        if (value.find_first_of("\r\n") != std::string_view::npos) {
            try {
                ini.WriteString(section, key, value);
                fuzz::Fail("a value holding a line break was written");
            } catch (const EInOutError&) {
            }
        } else {
            ini.WriteString(section, key, value);
            written.push_back({std::string(section), std::string(key), std::string(value)});
        }
    }
    ini.WriteString("Other", "Key", "value");
    written.push_back({"Other", "Key", "value"});
    ini.WriteInteger(kProxySection, "Port", 8080);
    written.push_back({kProxySection, "Port", "8080"});
    ini.Save();

    const IniFile back(file);
    std::vector<Setting> probes = written;
    for (const char* k : kKeys)
        probes.push_back({kProxySection, k, {}});
    probes.push_back({"Collect", "PerEngine", {}});
    for (const Setting& p : probes)
        if (back.ReadString(p.Section, p.Key, "?absent?") != Expected(written, before, p.Section, p.Key))
            fuzz::Fail("a setting reads back otherwise than it was written or than it stood");
    if (back.ReadInteger(kProxySection, "Port", -7) != 8080 && !(SameName(section, kProxySection) && SameName(key, "Port")))
        fuzz::Fail("a number written reads back otherwise");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the file [NUL section NUL key NUL value written into it]
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 4);
    const auto file = fuzz::WriteScratch(kSettingsFileName, parts[0]);
    try {
        IniFile ini(file);
        // What Save would write must read back as the same values.
        const auto copy = fuzz::WriteScratch("copy.ini", ini.Text());
        IniFile reread(copy);
        for (const char* key : kKeys) {
            if (ini.ReadString(kProxySection, key, "?") != reread.ReadString(kProxySection, key, "?"))
                fuzz::Fail("a value reads differently after the file is written back");
            if (ini.ReadInteger(kProxySection, key, -7) != reread.ReadInteger(kProxySection, key, -7))
                fuzz::Fail("a number reads differently after the file is written back");
        }
    } catch (const EMorvane&) {
        fuzz::Fail("a settings file that was just written does not read");
    }

    // The proxy as the programs load it: never a server name the dialog would refuse.
    TProxy proxy;
    (void)LoadProxy(proxy, file);
    const ProxySettings loaded = proxy.Snapshot();
    if (!IsValidProxyServer(loaded.Server))
        fuzz::Fail("a proxy server name the dialog refuses was loaded");

    CheckWritesReadBack(file, parts[1], parts[2], parts[3]);

    // The dialog saves what was loaded, and it loads again as it was.
    try {
        SaveProxySettings(file, loaded.Active ? 1 : 0, loaded);
    } catch (const EInOutError&) {
        // A user name or password holding a lone CR loads but cannot be written.
        if (loaded.User.find('\r') == std::string::npos && loaded.Password.find('\r') == std::string::npos)
            fuzz::Fail("the proxy settings as loaded cannot be saved");
        return 0;
    }
    TProxy again;
    (void)LoadProxy(again, file);
    if (!SameSettings(loaded, again.Snapshot()))
        fuzz::Fail("the proxy settings change when saved and loaded again");
    return 0;
}
