/*
 * Parses decimal text into 32-bit integers and prints integers as text; StrToInt relies on
 * TryStrToInt and turns its refusal into an exception.
 */
#include "text/convert.h"

#include "errors.h"

namespace morvane {

bool TryStrToInt(std::string_view t, int32_t& value) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        neg = t[i] == '-';
        ++i;
    }
    if (i == t.size())
        return false;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        v = v * 10 + (t[i] - '0');
        // Tested after each digit, so v cannot overflow however long the text is. 2147483648
        // passes here for the sake of "-2147483648"; unsigned, it fails the range test below.
        if (v > 2147483648LL)
            return false;
    }
    if (neg)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t StrToInt(std::string_view text) {
    int32_t v = 0;
    if (!TryStrToInt(text, v))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

std::string IntToStr(long long value) { return std::to_string(value); }

} // namespace morvane
