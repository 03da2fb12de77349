#pragma once
// "morvane-cli schedule": scheduled collection for a workspace.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace morvane::cli {

// args are the words after "schedule" (add ..., list, remove NAME, --help). Exit status:
// 0 done (or help shown, to out); 2 a usage error (with the usage on err) or a failure
// (the reason on err).
int ScheduleCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out,
                    std::ostream& err);

} // namespace morvane::cli
