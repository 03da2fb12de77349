/*
 * Carries the six collection settings between an ini section and a plain struct. Both directions
 * pass each number through the same clamp, so an out-of-range value neither reaches the struct
 * from the file nor the file from the struct.
 */
#include "data/collect.h"

#include "data/inifile.h"

namespace morvane {

// Takes a long long so that the range is checked before the value is narrowed. With max 1000, 5000
// gives 1000 and -3 gives 0.
int ClampSetting(long long v, int max) {
    if (v < 0)
        return 0;
    return v > max ? max : static_cast<int>(v);
}

CollectSettings LoadCollectSettings(const fs::path& iniFile) {
    IniFile ini(iniFile);
    CollectSettings s;
    s.PerEngine = ClampSetting(ini.ReadInteger(kCollectSection, "PerEngine", 0), kMaxPerEngine);
    s.Interval = ClampSetting(ini.ReadInteger(kCollectSection, "Interval", 0), kMaxIntervalMs);
    s.Jitter = ClampSetting(ini.ReadInteger(kCollectSection, "Jitter", 0), kMaxIntervalMs);
    s.Retries = ClampSetting(ini.ReadInteger(kCollectSection, "Retries", 0), kMaxRetries);
    // Zero means never here, so the clamp alone would turn a negative number into "off". Negatives
    // are caught first: -5 loads as 30, while a written 0 stays 0.
    const int coolDown = ini.ReadInteger(kCollectSection, "CoolDown", kDefaultCoolDown);
    s.CoolDown = coolDown < 0 ? kDefaultCoolDown : ClampSetting(coolDown, kMaxCoolDown);
    const int keep = ini.ReadInteger(kCollectSection, "KeepResultRuns", kDefaultKeepResultRuns);
    s.KeepResultRuns = keep < 0 ? kDefaultKeepResultRuns : ClampSetting(keep, kMaxKeepResultRuns);
    return s;
}

void SaveCollectSettings(const fs::path& iniFile, const CollectSettings& s) {
    IniFile ini(iniFile);
    ini.WriteInteger(kCollectSection, "PerEngine", ClampSetting(s.PerEngine, kMaxPerEngine));
    ini.WriteInteger(kCollectSection, "Interval", ClampSetting(s.Interval, kMaxIntervalMs));
    ini.WriteInteger(kCollectSection, "Jitter", ClampSetting(s.Jitter, kMaxIntervalMs));
    ini.WriteInteger(kCollectSection, "Retries", ClampSetting(s.Retries, kMaxRetries));
    ini.WriteInteger(kCollectSection, "CoolDown", ClampSetting(s.CoolDown, kMaxCoolDown));
    ini.WriteInteger(kCollectSection, "KeepResultRuns", ClampSetting(s.KeepResultRuns, kMaxKeepResultRuns));
    ini.Save();
}

} // namespace morvane
