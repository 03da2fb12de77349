// The timer and service units of a schedule as "schedule list" reads them back: what the
// program wrote for any workspace, collect options and time must list as it was asked
// for, and units edited by hand (any text at all) are read without harm.
#include "errors.h"
#include "fuzz_support.h"
#include "platform/schedule.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace morvane;

namespace {

void WriteFile(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush())
        fuzz::Fail("a unit file cannot be written");
}

ScheduleTime TimeOf(std::string_view text) {
    try {
        return ParseDaily(text);
    } catch (const EScheduleUsage&) {
    }
    try {
        return ParseEvery(text);
    } catch (const EScheduleUsage&) {
    }
    return ParseDaily("08:00");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // systemctl is never found: listing asks it for the next runs, and a run of the real
    // one per input would be all this target does.
    const std::filesystem::path empty = fuzz::Scratch() / "no-programs";
    std::filesystem::create_directories(empty);
    setenv("PATH", empty.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // time NUL workspace NUL collect option NUL ... (every further part one option)
    const std::string_view input = fuzz::AsText(data, size);
    std::vector<std::string_view> parts = fuzz::SplitParts(input, 2);
    const std::string_view when = parts[0];
    parts = fuzz::SplitParts(parts[1], 2);
    const std::string_view workspaceName = parts[0];
    std::vector<std::string> args;
    for (std::string_view rest = parts[1]; !rest.empty();) {
        const auto next = fuzz::SplitParts(rest, 2);
        args.emplace_back(next[0]);
        rest = next[1];
    }

    const std::filesystem::path units = UserUnitDir();
    std::error_code ec;
    std::filesystem::remove_all(units, ec);
    std::filesystem::create_directories(units, ec);

    ScheduleRequest r;
    r.When = TimeOf(when);
    r.Cli = "/usr/bin/morvane-cli";
    r.Workspace = fuzz::Scratch() / "ws" / std::string(workspaceName);
    r.CollectArgs = args;
    WriteFile(units / (UnitBaseName("fuzz") + ".service"), ServiceUnitText(r, "fuzz"));
    WriteFile(units / (UnitBaseName("fuzz") + ".timer"), TimerUnitText(r, "fuzz"));
    // The whole input as a unit edited by hand, next to it.
    WriteFile(units / (UnitBaseName("hand") + ".service"), input);
    WriteFile(units / (UnitBaseName("hand") + ".timer"), input);
    (void)ScheduleTimeOfCalendar(when);
    (void)SystemdUnquote(input);

    std::vector<ScheduleInfo> list;
    try {
        list = ListSchedules(r.Workspace);
    } catch (const EMorvane&) {
        fuzz::Fail("the schedules of a workspace cannot be listed");
    }
    const ScheduleInfo* mine = nullptr;
    for (const ScheduleInfo& s : list)
        if (s.Name == "fuzz")
            mine = &s;
    if (!mine)
        fuzz::Fail("a schedule the program wrote is not listed for its workspace");
    if (mine->Workspace != r.Workspace)
        fuzz::Fail("a schedule lists another workspace than it was written for");
    if (mine->CollectArgs != r.CollectArgs)
        fuzz::Fail("a schedule lists other collect options than it was written with");
    if (mine->Calendar != CalendarOf(r.When) || !mine->When || !(*mine->When == r.When))
        fuzz::Fail("a schedule lists another time than it was written for");
    return 0;
}
