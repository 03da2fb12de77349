// engines.ini as a collection run reads it (an engine's own block markers and "no
// results" texts, its probes), and those texts in the verdict on a page without a match.
#include "data/enginesettings.h"
#include "errors.h"
#include "fuzz_support.h"
#include "query/pagecheck.h"
#include "text/textutil.h"

#include <string>
#include <vector>

using namespace morvane;

namespace {

// A piece of a list as the reader hands it out: not empty, no blanks around it, no "|"
// of its own (the second byte of a double-byte character aside).
bool IsPlainPiece(std::string_view piece) {
    if (piece.empty() || TrimBlanks(piece) != piece)
        return false;
    for (size_t i = 0; i < piece.size(); ++i) {
        const auto b = static_cast<unsigned char>(piece[i]);
        const auto next = i + 1 < piece.size() ? static_cast<unsigned char>(piece[i + 1]) : 0;
        if (b >= 0x81 && b <= 0xFE && next >= 0x40 && next <= 0xFE && next != 0x7F)
            ++i;
        else if (piece[i] == '|')
            return false;
    }
    return true;
}

void CheckList(const std::vector<std::string>& list) {
    for (const std::string& piece : list)
        if (!IsPlainPiece(piece))
            fuzz::Fail("a list of engines.ini gave an empty piece, blanks around one, or a bar in one");
    // Joined again with bars between blanks, as a user writes a list, it splits into itself.
    std::string joined;
    for (const std::string& piece : list)
        joined += (joined.empty() ? "" : " | ") + piece;
    if (SplitSettingList(joined) != list)
        fuzz::Fail("a list joined with bars splits otherwise");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the file NUL an engine's Target NUL a result page
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 3);
    const auto file = fuzz::WriteScratch("engines.ini", parts[0]);
    const std::string target = parts[1].empty() ? std::string("demo") : std::string(parts[1]);
    const std::string page(parts[2]);
    EngineSettings s;
    try {
        const EngineSettingsTable table(file);
        s = table.For(target);
        // The section is found whatever the letter case of its name.
        const EngineSettings again = table.For(LowerAscii(target));
        if (again.Markers != s.Markers || again.NoResult != s.NoResult || again.ProbeSite != s.ProbeSite ||
            again.ProbeKeyword != s.ProbeKeyword)
            fuzz::Fail("an engine's section is found otherwise in other letter case");
    } catch (const EMorvane&) {
        fuzz::Fail("an engines.ini that was just written does not read");
    }
    CheckList(s.Markers);
    CheckList(s.NoResult);

    // Every marker of the engine's blocks a page that holds it, wherever it stands.
    const std::string url = "http://127.0.0.1/s?wd=x";
    for (const std::string& m : s.Markers)
        if (BlockedReason(url, url, page + "\n" + m + "\n", "", s.Markers).empty())
            fuzz::Fail("a page holding one of the engine's markers is not blocked");

    // The verdict on the page itself, as a keyword query takes it.
    PageRules rules;
    rules.Forms = KeywordForms(target, "GB2312");
    rules.Markers = s.Markers;
    rules.NoResult = s.NoResult;
    const EmptyPage verdict = CheckEmptyPage(rules, url, url, page, page, false);
    if ((verdict.What == EmptyPage::Kind::NoResults) != verdict.Reason.empty())
        fuzz::Fail("a failure without a reason, or a real empty result with one");
    if (verdict.What == EmptyPage::Kind::NoResults && !HoldsNoResultText(page, page, s.NoResult))
        fuzz::Fail("a page without the engine's no-results texts counts as a real empty result");
    return 0;
}
