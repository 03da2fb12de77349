#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

// A whole decimal number (optional sign, digits, within 32 bits).
bool TryStrToInt(std::string_view text, int32_t& value);

// As TryStrToInt; otherwise EConvertError "'text' is not a valid integer value".
int32_t StrToInt(std::string_view text);

std::string IntToStr(long long value);

} // namespace morvane
