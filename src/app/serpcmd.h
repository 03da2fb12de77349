#pragma once
// "morvane-cli serp" (a run's stored result list of a keyword) and "morvane-cli
// competitors" (competitors.ini).
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace morvane::cli {

// args are the words after "serp" (--keyword SITE KEYWORD [--engine NAME] [--run STAMP]
// [--format table|tsv|json], --help). Exit status: 0 done (or help shown, to out); 2 a
// usage error (UsageError) or a failure (EMorvane).
int SerpCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out);

// args are the words after "competitors" (add SITE HOST..., list [SITE], remove SITE
// HOST..., --help). Exit status as SerpCommand's.
int CompetitorsCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace,
                       std::ostream& out, std::ostream& err);

} // namespace morvane::cli
