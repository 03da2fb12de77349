#pragma once
// "morvane-cli overview": every keyword's current rank, its changes and the sites' counts.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace morvane::cli {

// args are the words after "overview" ([--site SITE] [--engine NAME] [--tag TAG]
// [--bucket B] [--format table|tsv|json], --help). Warnings go to err. Exit status: 0 done
// (or help shown, to out); 2 a usage error (UsageError) or a failure (EMorvane).
int OverviewCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out,
                    std::ostream& err);

} // namespace morvane::cli
