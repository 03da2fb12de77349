#include "regex/namerules.h"

#include "regex/regexpr.h"

namespace morvane {

bool IsSiteName(std::string_view text) {
    RegExpr re(R"([www.|][a-zA-Z\s\d\.\_\-\=\%].[com|net|org|cn|biz|info])");
    return re.Exec(text);
}

bool IsValidFileName(std::string_view text) {
    RegExpr re(R"([\\\/\:\?\*\"\<\>\|])");
    return !re.Exec(text);
}

} // namespace morvane
