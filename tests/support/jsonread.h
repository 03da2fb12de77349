#pragma once
// JSON a command printed, read back by an independent parser (python3's json module), so
// that a test sees what a script would: whether it parses, and what it holds.
#include <optional>
#include <string>

namespace morvane::test {

// Whether python3 is there to read JSON with; tests that need it skip without it.
bool HaveJsonReader();

// The value of the Python expression expr over d, the parsed document text, as compact
// JSON (non-ASCII characters as they are); nullopt when the text does not parse or expr
// fails. With lines set, text is one document a line and d is the list of them.
std::optional<std::string> JsonValue(const std::string& text, const std::string& expr, bool lines = false);

} // namespace morvane::test
