/*
 * Stores the cooling engines as lines of text and works out how long each is left alone. A change
 * runs through ChangeCoolDowns, which reads, edits and saves within one hold of the history lock,
 * while LoadCoolDowns reads without taking it. The functions that find, extend or drop an entry
 * work in memory only, so their results reach the file only through a save. The state file
 * functions handle bytes and know nothing of the line format.
 */
#include "data/cooldown.h"

#include "data/history.h"
#include "data/lines.h"
#include "errors.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "io/ioerror.h"
#include "text/codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace morvane {
namespace {

// A count beyond this cannot lengthen anything: the longest cool-down is reached long before.
constexpr int kMaxCount = 1000;

// Reads exactly n digits and does not check for overflow, so callers keep n at nine or less:
// 999999999 still fits a 32-bit int. After a false return, out may hold a partial number.
bool Digits(std::string_view s, size_t from, size_t n, int& out) {
    if (from + n > s.size())
        return false;
    out = 0;
    for (size_t i = from; i < from + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "yyyy-mm-dd_hh:mm:ss", local time; false for anything else.
bool ParseStamp(std::string_view s, std::time_t& out) {
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != '_' || s[13] != ':' || s[16] != ':')
        return false;
    int y, mo, d, h, mi, se;
    if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, mo) || !Digits(s, 8, 2, d) || !Digits(s, 11, 2, h) ||
        !Digits(s, 14, 2, mi) || !Digits(s, 17, 2, se))
        return false;
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
        return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    // Lets mktime decide whether summer time applies; with 0, stamps in summer would come out an
    // hour off in zones that have it.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return false;
    out = t;
    return true;
}

// strftime fills buf before the string is built and returns the length used. The longest format
// used here gives 19 characters for a four-digit year, well within the 32 bytes.
std::string FormatTime(std::time_t t, const char* format) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

} // namespace

std::vector<EngineCoolDown> ParseCoolDowns(std::string_view text, std::vector<std::string>* warnings) {
    std::vector<EngineCoolDown> out;
    size_t number = 0;
    // Reads number by reference, so the line must be counted before this is called.
    auto bad = [&](std::string_view why) {
        if (warnings)
            warnings->push_back(Gbk("冷却状态文件“") + kCoolDownFileName + Gbk("”第") + std::to_string(number) +
                                Gbk("行") + std::string(why) + Gbk("，已忽略"));
    };
    ForEachLine(
        text,
        [&](std::string_view line) {
            // Counted before the empty check, so that the numbers in warnings match the lines of
            // the file.
            ++number;
            if (line.empty())
                return;
            // From the right: the stamp and the count hold no GBK bytes, the Target may.
            const size_t countBar = line.rfind('|');
            // With the only bar at position 0, countBar - 1 would wrap round to npos and find the
            // same bar again. A line "a|b|2024-01-02_03:04:05|2" yields the Target "a|b".
            const size_t untilBar = countBar == std::string_view::npos || countBar == 0
                                        ? std::string_view::npos
                                        : line.rfind('|', countBar - 1);
            if (untilBar == std::string_view::npos || untilBar == 0) {
                bad(Gbk("格式不对"));
                return;
            }
            EngineCoolDown e;
            e.Target = std::string(line.substr(0, untilBar));
            const std::string_view until = line.substr(untilBar + 1, countBar - untilBar - 1);
            const std::string_view count = line.substr(countBar + 1);
            if (!ParseStamp(until, e.Until)) {
                bad(Gbk("的时间无效"));
                return;
            }
            int n = 0;
            // Nine digits at most keep the sum within an int; larger counts that pass are cut to
            // kMaxCount below.
            if (count.empty() || count.size() > 9 || !Digits(count, 0, count.size(), n) || n < 1) {
                bad(Gbk("的次数无效"));
                return;
            }
            e.Count = std::min(n, kMaxCount);
            // A later line overwrites the earlier entry in place, so the Target keeps its first
            // position in the list.
            if (auto it = std::find_if(out.begin(), out.end(), [&](const EngineCoolDown& o) { return o.Target == e.Target; });
                it != out.end())
                *it = std::move(e);
            else
                out.push_back(std::move(e));
        },
        [&](std::string_view) {
            // Overlong lines count too, or each later warning would name the wrong line.
            ++number;
            bad(Gbk("过长"));
        });
    return out;
}

std::string FormatCoolDowns(const std::vector<EngineCoolDown>& entries) {
    std::string text;
    for (const EngineCoolDown& e : entries) {
        // Either kind of Target would not survive the way back: ParseCoolDowns rejects an empty
        // one, and a line break would split the entry in two.
        if (e.Target.empty() || e.Target.find_first_of("\r\n") != std::string::npos)
            continue;
        text += e.Target + "|" + FormatTime(e.Until, "%Y-%m-%d_%H:%M:%S") + "|" +
                std::to_string(std::clamp(e.Count, 1, kMaxCount)) + "\r\n";
    }
    return text;
}

std::string ReadStateFile(const fs::path& file) {
    try {
        return ReadFileBytes(file, FileLinks::Refuse);
    } catch (const EInOutError& e) {
        // Only a missing file reads as empty. If other errors did too, ChangeCoolDowns could take
        // an unreadable file for an empty list and overwrite it.
        if (e.Code() == ENOENT)
            return std::string();
        throw;
    }
}

void SaveStateFile(const fs::path& file, const std::string& text) {
    if (text.empty()) {
        // A file already gone is the wanted state, so ENOENT is no failure.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            ThrowIo("无法删除文件", file, errno);
        return;
    }
    AtomicSave(file, text, FileLinks::Refuse);
}

std::vector<EngineCoolDown> LoadCoolDowns(const fs::path& dataDir, std::vector<std::string>* warnings) {
    return ParseCoolDowns(ReadStateFile(CoolDownFile(dataDir)), warnings);
}

void ChangeCoolDowns(const fs::path& dataDir, const std::function<bool(std::vector<EngineCoolDown>&)>& change,
                     std::vector<std::string>* warnings) {
    // The read belongs inside the lock: two programs that had read the same list would otherwise
    // each save it, and the later save would lose the earlier change.
    WithHistoryLock(dataDir, [&] {
        std::vector<EngineCoolDown> entries = LoadCoolDowns(dataDir, warnings);
        // When change returns false its edits to entries are dropped with the vector.
        if (change(entries))
            SaveStateFile(CoolDownFile(dataDir), FormatCoolDowns(entries));
    });
}

int CoolDownMinutes(int baseMinutes, int count) {
    if (baseMinutes <= 0)
        return 0;
    long long minutes = std::min(baseMinutes, kMaxCoolDownMinutes);
    // Stops as soon as the limit is reached, so a large count neither overflows nor costs more
    // rounds. A base of 30 gives 30, 60, 120, 240, 480 and 960 minutes, then 1920 held at 1440
    // from the seventh run on.
    for (int i = 1; i < count && minutes < kMaxCoolDownMinutes; ++i)
        minutes *= 2;
    return static_cast<int>(std::min<long long>(minutes, kMaxCoolDownMinutes));
}

EngineCoolDown BlockedAgain(const EngineCoolDown* before, const std::string& target, std::time_t now, int baseMinutes) {
    EngineCoolDown e;
    e.Target = target;
    e.Count = before ? std::min(before->Count + 1, kMaxCount) : 1;
    // Widened to time_t before the minutes become seconds.
    e.Until = now + static_cast<std::time_t>(CoolDownMinutes(baseMinutes, e.Count)) * 60;
    return e;
}

// The pointer leads into entries and is invalid once that vector is changed or destroyed.
const EngineCoolDown* FindCoolDown(const std::vector<EngineCoolDown>& entries, std::string_view target) {
    for (const EngineCoolDown& e : entries)
        if (e.Target == target)
            return &e;
    return nullptr;
}

bool RemoveCoolDown(std::vector<EngineCoolDown>& entries, std::string_view target) {
    const auto before = entries.size();
    std::erase_if(entries, [&](const EngineCoolDown& e) { return e.Target == target; });
    return entries.size() != before;
}

std::string CoolDownUntilText(std::time_t until) { return FormatTime(until, "%m-%d %H:%M"); }

std::string CoolDownReason(std::time_t until) {
    return Gbk("引擎冷却中（至") + CoolDownUntilText(until) + Gbk("）");
}

} // namespace morvane
