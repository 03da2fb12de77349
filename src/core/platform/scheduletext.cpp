/*
 * Turns schedule requests into text and back without touching files or running programs. One
 * ScheduleTime yields the systemd calendar, the cron fields, the default name and the display
 * texts; one argument list from ScheduledCommand feeds both the service unit and the crontab line,
 * each with its own quoting. The reverse path, UnitValue with SystemdUnquote and ServiceCommandOf,
 * recovers workspace and options from a written unit, so the writing and reading halves must
 * change together. NextRunsOf and ScheduleNotes handle systemctl's listing and the user's
 * instructions.
 */
#include "platform/scheduletext.h"

#include "regex/namerules.h"
#include "text/codepage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace morvane {
namespace {

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and few of them: the parsers check AllDigits and the length first, as
// nothing here guards against other characters or overflow.
int SmallNumber(std::string_view s) {
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

std::string TwoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// ASCII only: the window's process runs in the user's locale, where isalnum may take
// bytes of a multi-byte character for letters.
bool AsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a character can stand in a unit file's word without quotes. Bytes from 0x80 up pass, so
// UTF-8 text stays readable. The NUL test is needed because strchr also finds the terminator of
// its string. "%" and "$" need no quotes but are still doubled by SystemdQuote.
bool Bare(char c) {
    return AsciiAlnum(c) || static_cast<unsigned char>(c) >= 0x80 || (c != '\0' && std::strchr("-_./:=,+@%$", c));
}

} // namespace

bool operator==(const ScheduleTime& a, const ScheduleTime& b) {
    if (a.kind != b.kind)
        return false;
    // Only the fields of the shared kind count; whatever the others hold is ignored.
    return a.kind == ScheduleTime::Kind::Daily ? a.Hour == b.Hour && a.Minute == b.Minute : a.Hours == b.Hours;
}

ScheduleTime ParseDaily(std::string_view hhmm) {
    const std::string text(hhmm);
    size_t colon = hhmm.find(':');
    // One or two hour digits but exactly two minute digits: "8:05" gives 8 and 5, while "8:5" is
    // refused. "24:00" passes this test and fails the range test below.
    if (colon == std::string_view::npos || colon < 1 || colon > 2 || hhmm.size() - colon - 1 != 2 ||
        !AllDigits(hhmm.substr(0, colon)) || !AllDigits(hhmm.substr(colon + 1)))
        throw EScheduleUsage("--daily wants a time of day as HH:MM, e.g. 08:00; got \"" + text + "\"");
    ScheduleTime t;
    t.kind = ScheduleTime::Kind::Daily;
    t.Hour = SmallNumber(hhmm.substr(0, colon));
    t.Minute = SmallNumber(hhmm.substr(colon + 1));
    if (t.Hour > 23 || t.Minute > 59)
        throw EScheduleUsage("--daily: \"" + text + "\" is not a time of day (00:00 to 23:59)");
    return t;
}

ScheduleTime ParseEvery(std::string_view hours) {
    const std::string text(hours);
    std::string_view n = hours;
    // The unit is optional: "6h", "6H" and "6" all give 6. A lone "h" leaves an empty text, which
    // AllDigits refuses.
    if (!n.empty() && (n.back() == 'h' || n.back() == 'H'))
        n.remove_suffix(1);
    if (!AllDigits(n) || n.size() > 2)
        throw EScheduleUsage("--every wants a number of hours from 1 to 24, e.g. 6h; got \"" + text + "\"");
    ScheduleTime t;
    t.kind = ScheduleTime::Kind::Every;
    t.Hours = SmallNumber(n);
    if (t.Hours < 1 || t.Hours > 24)
        throw EScheduleUsage("--every: the number of hours must be 1 to 24; got \"" + text + "\"");
    return t;
}

std::string CalendarOf(const ScheduleTime& t) {
    if (t.kind == ScheduleTime::Kind::Daily)
        return "*-*-* " + TwoDigits(t.Hour) + ":" + TwoDigits(t.Minute) + ":00";
    // The hours count from midnight of each day: 6 gives "*-*-* 00/6:00:00", which runs at 0, 6,
    // 12 and 18.
    return "*-*-* 00/" + std::to_string(t.Hours) + ":00:00";
}

// The inverse of CalendarOf, for the two forms it writes; anything else gives no value. The
// parsers do the range checks, and their exception is turned into that same empty answer, so a
// foreign timer cannot make listing fail.
std::optional<ScheduleTime> ScheduleTimeOfCalendar(std::string_view calendar) {
    constexpr std::string_view prefix = "*-*-* ";
    if (calendar.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view rest = calendar.substr(prefix.size());
    try {
        // The 9 is "00/" plus ":00:00": "00/6:00:00" has 10 characters, which leaves the 1 of "6".
        // Requiring more than 9 ensures a number is there and keeps the length from wrapping
        // around.
        if (rest.substr(0, 3) == "00/" && rest.size() > 9 && rest.substr(rest.size() - 6) == ":00:00")
            return ParseEvery(rest.substr(3, rest.size() - 9));
        if (rest.size() == 8 && rest.substr(5) == ":00")
            return ParseDaily(rest.substr(0, 5));
    } catch (const EScheduleUsage&) {
    }
    return std::nullopt;
}

std::string CronTimeOf(const ScheduleTime& t) {
    // Cron puts the minute first, and no padding is used: 08:05 becomes "5 8 * * *".
    if (t.kind == ScheduleTime::Kind::Daily)
        return std::to_string(t.Minute) + " " + std::to_string(t.Hour) + " * * *";
    return "0 */" + std::to_string(t.Hours) + " * * *";
}

std::string DefaultScheduleName(const ScheduleTime& t) {
    if (t.kind == ScheduleTime::Kind::Daily)
        return "daily-" + TwoDigits(t.Hour) + TwoDigits(t.Minute);
    return "every-" + std::to_string(t.Hours) + "h";
}

std::string ScheduleTimeText(const ScheduleTime& t) {
    if (t.kind == ScheduleTime::Kind::Daily)
        return "daily " + TwoDigits(t.Hour) + ":" + TwoDigits(t.Minute);
    return "every " + std::to_string(t.Hours) + "h";
}

std::string ScheduleTimeChinese(const ScheduleTime& t) {
    if (t.kind == ScheduleTime::Kind::Daily)
        return "每天 " + TwoDigits(t.Hour) + ":" + TwoDigits(t.Minute);
    return "每 " + std::to_string(t.Hours) + " 小时";
}

bool IsValidScheduleName(std::string_view name) {
    // With only these characters a name holds no "/", ".", "%" or line break, so it stays a single
    // path component and can go into a unit's Description unquoted.
    return !name.empty() && name.size() <= 64 && name[0] != '-' && std::all_of(name.begin(), name.end(), [](char c) {
        return AsciiAlnum(c) || c == '_' || c == '-';
    });
}

void CheckScheduleName(std::string_view name) {
    if (!IsValidScheduleName(name))
        throw EScheduleUsage("--name: \"" + ShowControlChars(name) +
                             "\" is not a schedule name (1 to 64 letters, digits, \"_\" or \"-\", not starting "
                             "with \"-\")");
}


std::vector<std::string> ScheduledCommand(const ScheduleRequest& r) {
    // Other code depends on this order: CrontabProblem names the parts by index 0 and 2, and
    // ServiceCommandOf expects "--workspace", its value, "collect" and then "--notify".
    std::vector<std::string> argv{r.Cli.string(), "--workspace", r.Workspace.string(), "collect", "--notify"};
    argv.insert(argv.end(), r.CollectArgs.begin(), r.CollectArgs.end());
    return argv;
}

// Writes one argument so that systemd reads it back unchanged as one word. "%" starts a specifier
// and "$" a variable there, so both are doubled; control characters become hex escapes, which
// keeps a line break from ending the ExecStart line. For example, 50% off becomes "50%% off", and
// an empty argument becomes a pair of quotes.
std::string SystemdQuote(std::string_view arg) {
    const bool bare = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) { return Bare(c); });
    std::string s;
    if (!bare)
        s += '"';
    for (char c : arg) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '%' || c == '$') {
            s += c;
            s += c;
        } else if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            s += buf;
        } else {
            s += c;
        }
    }
    if (!bare)
        s += '"';
    return s;
}

// Splits an ExecStart value into words, undoing SystemdQuote and also accepting single quotes and
// a few letter escapes that it does not write. An unclosed quote is not an error: the word runs to
// the end of the line.
std::vector<std::string> SystemdUnquote(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (!quote && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        // Kept apart from word being empty, so that a pair of quotes with nothing between them
        // still yields an empty argument.
        inWord = true;
        if ((c == '%' || c == '$') && next == c) {
            word += c;
            ++i;
        } else if (c == '"' || c == '\'') {
            // Inside one kind of quote the other kind is an ordinary character.
            if (!quote)
                quote = c;
            else if (quote == c)
                quote = 0;
            else
                word += c;
        } else if (c == '\\' && i + 1 < line.size()) {
            // From here i stands on the escaped character, which next still holds. For \x0a it is
            // on the "x", the two digits after it give 10, and i then skips them. Without two hex
            // digits the "x" is taken literally.
            ++i;
            switch (next) {
            case 'n': word += '\n'; break;
            case 't': word += '\t'; break;
            case 'r': word += '\r'; break;
            case 'x':
                if (i + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
                    word += static_cast<char>(std::stoi(std::string(line.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                } else {
                    word += 'x';
                }
                break;
            default: word += next;
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

// Single quotes stop the shell from interpreting anything but a single quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'. The bare set is kept narrow,
// so a path with "/" is quoted too.
std::string ShellQuote(std::string_view arg) {
    const bool bare = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return AsciiAlnum(c) || c == '-';
    });
    if (bare)
        return std::string(arg);
    std::string s = "'";
    for (char c : arg)
        s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

std::string ServiceUnitText(const ScheduleRequest& r, std::string_view name) {
    std::string exec;
    for (const std::string& a : ScheduledCommand(r))
        exec += (exec.empty() ? "" : " ") + SystemdQuote(a);
    // A oneshot service counts as starting until its command exits, so the timer does not start a
    // second run beside one still going. SuccessExitStatus makes systemd accept exit codes 130 and
    // 143 as success besides 0.
    return "[Unit]\nDescription=Morvane scheduled collection " + std::string(name) +
           "\n\n[Service]\nType=oneshot\nExecStart=" + exec + "\nSuccessExitStatus=130 143\n";
}

std::string TimerUnitText(const ScheduleRequest& r, std::string_view name) {
    // Persistent makes systemd catch up on a run missed while the timer was inactive, for instance
    // with the machine off. The Install section is what "systemctl enable" acts on.
    return "[Unit]\nDescription=Morvane scheduled collection " + std::string(name) +
           "\n\n[Timer]\nOnCalendar=" + CalendarOf(r.When) +
           "\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n";
}

// Reports the first argument that cannot be written on one crontab line, or an empty string when
// all can. AddSchedule calls it before CrontabLine, which does no such check itself.
std::string CrontabProblem(const ScheduleRequest& r) {
    const std::vector<std::string> argv = ScheduledCommand(r);
    for (size_t i = 0; i < argv.size(); ++i) {
        if (!HasControlChar(argv[i]))
            continue;
        const char* part = i == 0 ? "程序路径" : i == 2 ? "工作目录" : "采集选项";
        return Gbk("无法给出 crontab 行：") + Gbk(part) + Gbk("“") + Utf8ToGbk(ShowControlChars(argv[i])) +
               Gbk("”含有换行符或其他控制字符，写进 crontab 会变成另外的行；没有写入任何文件");
    }
    return std::string();
}

std::string CrontabLine(const ScheduleRequest& r) {
    std::string line = CronTimeOf(r.When);
    for (const std::string& a : ScheduledCommand(r))
        for (char c : " " + ShellQuote(a))
            line += c == '%' ? std::string("\\%") : std::string(1, c);
    return line;
}

// The first line that starts with the key and an immediate "=" wins, whatever section it is in;
// indented keys or a space before "=" do not match. The size test comes first so that
// line[key.size()] exists.
std::optional<std::string> UnitValue(std::string_view unitText, std::string_view key) {
    std::istringstream in{std::string(unitText)};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

std::optional<ServiceCommand> ServiceCommandOf(std::string_view serviceText) {
    std::optional<std::string> exec = UnitValue(serviceText, "ExecStart");
    if (!exec)
        return std::nullopt;
    std::vector<std::string> words = SystemdUnquote(*exec);
    auto ws = std::find(words.begin(), words.end(), "--workspace");
    if (ws == words.end() || ws + 1 == words.end())
        return std::nullopt;
    // The search starts after the workspace value, so a workspace that is itself called "collect"
    // is not taken for the command.
    auto collect = std::find(ws + 2, words.end(), "collect");
    if (collect == words.end())
        return std::nullopt;
    auto first = collect + 1;
    // The flag is dropped because ScheduledCommand adds it itself; what remains are the options
    // the schedule was made with. A command without it is accepted too.
    if (first != words.end() && *first == "--notify")
        ++first;
    return ServiceCommand{*(ws + 1), std::vector<std::string>(first, words.end())};
}

std::vector<std::pair<std::string, std::string>> NextRunsOf(std::string_view listTimers) {
    std::vector<std::pair<std::string, std::string>> next;
    std::istringstream lines{std::string(listTimers)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> t;
        for (std::string w; in >> w;)
            t.push_back(w);
        // The unit is found by its shape and not by a column number, since the elapsed and
        // remaining times between the columns take a varying number of words.
        auto unit = std::find_if(t.begin(), t.end(), [](const std::string& w) {
            return w.rfind("morvane-", 0) == 0 && w.size() > 6 && w.compare(w.size() - 6, 6, ".timer") == 0;
        });
        // The first column is the next run, a weekday, a date, a time and a zone; "n/a" or
        // "-" when there is none.
        const bool dated = t.size() >= 4 && t[1].size() == 10 && t[1][4] == '-' && t[1][7] == '-';
        if (unit != t.end() && dated)
            next.emplace_back(*unit, t[0] + " " + t[1] + " " + t[2] + " " + t[3]);
    }
    return next;
}

std::vector<std::string> ScheduleNotes(const ScheduleOutcome& o) {
    std::vector<std::string> notes;
    // For an outcome that was not installed, AddSchedule fills in no file or user fields, so this
    // returns before they are read.
    if (!o.Installed) {
        notes.push_back("没有可用的 systemd 用户会话，没有写入任何文件。");
        notes.push_back("要按时采集，请用 crontab -e 加入下面这一行：");
        notes.push_back(o.Crontab);
        return notes;
    }
    notes.push_back("已添加定时采集 " + o.Name + "（" + ScheduleTimeChinese(o.When) + "），单元文件在 " +
                    o.TimerFile.parent_path().string() + "。");
    // The command is an element of its own, with no other words around it, as the crontab line is
    // above.
    if (!o.Lingering) {
        notes.push_back("用户 " + o.User + " 未启用 linger，定时采集只在该用户登录期间运行。");
        notes.push_back("要让它在未登录时也运行，请执行：");
        notes.push_back("loginctl enable-linger " + o.User);
    }
    return notes;
}

} // namespace morvane
