// The update server's answer as the About box reads it, compared with the program's own
// version.
#include "errors.h"
#include "fuzz_support.h"
#include "platform/version.h"
#include "query/updatecheck.h"

#include <cstdint>
#include <string>

using namespace morvane;

namespace {

// Each 32-bit half carries two 16-bit parts, the upper one first: high 0x00020003 gives Major 2
// and Minor 3. CheckAnswer needs this to turn parsed halves back into text.
FileVersion FromHalves(uint32_t high, uint32_t low) {
    FileVersion v;
    v.Major = static_cast<uint16_t>(high >> 16);
    v.Minor = static_cast<uint16_t>(high & 0xFFFF);
    v.Release = static_cast<uint16_t>(low >> 16);
    v.Build = static_cast<uint16_t>(low & 0xFFFF);
    return v;
}

void CheckAnswer(std::string_view answer) {
    // The same marker goes into both outputs, so the handler below can tell whether the parser
    // wrote to them before it threw.
    uint32_t high = 0x5EED, low = 0x5EED;
    bool parsed = false;
    try {
        parsed = ParseServerVersion(answer, high, low);
    } catch (const EConvertError& e) {
        if (std::string(e.what()).size() > 400)
            fuzz::Fail("the message of an unreadable answer is not cut short");
        if (high != 0x5EED || low != 0x5EED)
            fuzz::Fail("an unreadable answer changed the version");
        return;
    }
    if (!parsed) {
        if (!answer.empty())
            fuzz::Fail("an answer that is not empty gives no version and no error");
        return;
    }
    // Four parts, none of them negative: the text the version makes reads back as it.
    int dots = 0;
    for (char c : answer)
        dots += c == '.';
    if (dots != 3)
        fuzz::Fail("an answer without four parts was taken");
    // Only a minus before 1 to 9 is refused; "-0" passes, as its value is not negative.
    for (size_t at = 0; at < answer.size(); ++at)
        if (answer[at] == '-' && at + 1 < answer.size() && answer[at + 1] >= '1' && answer[at + 1] <= '9')
            fuzz::Fail("an answer with a negative part was taken");
    uint32_t high2 = 0, low2 = 0;
    if (!ParseVersion(VersionText(FromHalves(high, low)), high2, low2) || high2 != high || low2 != low)
        fuzz::Fail("the version taken reads back otherwise");

    // The comparison with the own version is a strict order.
    static uint32_t ownHigh = 0, ownLow = 0;
    // Initialised on the first answer that gets this far, which also fills ownHigh and ownLow;
    // later inputs reuse all three.
    static const bool own = ParseVersion(VersionText(GetFileVersion()), ownHigh, ownLow);
    if (!own)
        fuzz::Fail("the own version does not read");
    const bool newer = IsNewerVersion(high, low, ownHigh, ownLow);
    const bool older = IsNewerVersion(ownHigh, ownLow, high, low);
    if (newer && older)
        fuzz::Fail("two versions are each newer than the other");
    // Together with the check above, exactly one of three holds: newer, older, or both halves
    // equal.
    if (!newer && !older && (high != ownHigh || low != ownLow))
        fuzz::Fail("two different versions are neither newer nor older");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    CheckAnswer(text);
    return 0;
}
