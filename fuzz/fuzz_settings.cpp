// Fennix.ini as the window and morvane-cli read it, and the proxy dialog's save into it.
#include "data/inifile.h"
#include "data/proxy.h"
#include "errors.h"
#include "fuzz_support.h"

using namespace morvane;

namespace {

const char* const kKeys[] = {"Active", "Server", "Port", "User", "Password"};

bool SameSettings(const ProxySettings& a, const ProxySettings& b) {
    return a.Server == b.Server && a.Port == b.Port && a.User == b.User && a.Password == b.Password &&
           a.Active == b.Active;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteScratch(kSettingsFileName, fuzz::AsText(data, size));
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
        ini.WriteString("Other", "Key", "value");
        ini.WriteInteger(kProxySection, "Port", 8080);
        (void)ini.Text();

        TProxy proxy;
        LoadProxy(proxy, file);
        const ProxySettings loaded = proxy.Snapshot();
        SaveProxySettings(file, loaded.Active ? 1 : 0, loaded);
        TProxy again;
        LoadProxy(again, file);
        if (!SameSettings(loaded, again.Snapshot()))
            fuzz::Fail("the proxy settings change when saved and loaded again");
    } catch (const EMorvane&) {
    }
    return 0;
}
