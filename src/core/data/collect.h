#pragma once
// How politely a collection run treats each engine: section "Collect" of "Fennix.ini".
// The defaults ask nothing of the run: every query goes out at once, none is retried, no
// engine is left alone after it blocked a request (the file's CoolDown defaults to 30).
#include <filesystem>

namespace morvane {

namespace fs = std::filesystem;

inline constexpr const char* kCollectSection = "Collect";

struct CollectSettings {
    int PerEngine = 0; // transfers in flight to one engine at most; 0: no limit
    int Interval = 0;  // milliseconds at least between two requests to one engine
    int Jitter = 0;    // random extra milliseconds on top of the interval
    int Retries = 0;   // retries of a request answered 429/503 or failing to connect
    int CoolDown = 0;  // minutes an engine that blocked a run is left alone (data/cooldown.h); 0: never
    // Runs whose result lists data/R_*.dat keep (query/resultlist.h), trimmed at a run's
    // start; 0: all of them.
    int KeepResultRuns = 365; // kDefaultKeepResultRuns
};

// Limits a value read from a file or typed on a command line can take.
inline constexpr int kMaxPerEngine = 1000;
inline constexpr int kMaxIntervalMs = 3600000;
inline constexpr int kMaxRetries = 20;
inline constexpr int kMaxCoolDown = 24 * 60;
inline constexpr int kMaxKeepResultRuns = 100000;
// CoolDown when the file does not say.
inline constexpr int kDefaultCoolDown = 30;
inline constexpr int kDefaultKeepResultRuns = 365;

// Missing keys, values that are not whole numbers and negative values give the
// defaults; values above the limits are held at the limits. EInOutError only when the
// file exists and cannot be read.
CollectSettings LoadCollectSettings(const fs::path& iniFile);
// Writes the six keys, keeping every other line of the file. EInOutError on failure.
void SaveCollectSettings(const fs::path& iniFile, const CollectSettings& s);

// The value held within 0..max.
int ClampSetting(long long v, int max);

} // namespace morvane
