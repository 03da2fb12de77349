#pragma once
// "morvane-cli proxies": the proxy pool of the workspace (proxies.ini).
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace morvane::cli {

// args are the words after "proxies" (add ..., list, remove HOST:PORT, --help); a password
// is read from in (its first line) with --password-stdin. Exit status: 0 done (or help
// shown, to out); 2 a usage error (with the usage on err) or a failure (the reason on err).
int ProxiesCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::istream& in,
                   std::ostream& out, std::ostream& err);

} // namespace morvane::cli
