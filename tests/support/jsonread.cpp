/*
 * Writes the text and a small Python program into a temporary directory and runs python3 on them;
 * a failed parse or expression ends in a non-zero status, which becomes nullopt.
 */
#include "support/jsonread.h"

#include "support/shell.h"
#include "support/tempdir.h"

namespace morvane::test {

bool HaveJsonReader() { return RunShell("command -v python3 >/dev/null 2>&1").status == 0; }

std::optional<std::string> JsonValue(const std::string& text, const std::string& expr, bool lines) {
    TempDir dir;
    const auto input = dir.Write("in.json", text);
    // Input and output pass through the byte buffers as explicit UTF-8, so the locale cannot
    // change the text.
    const auto program = dir.Write(
        "read.py", std::string("import json, sys\n"
                               "raw = sys.stdin.buffer.read().decode('utf-8')\n") +
                       (lines ? "d = [json.loads(l) for l in raw.split('\\n') if l]\n" : "d = json.loads(raw)\n") +
                       "sys.stdout.buffer.write(json.dumps(" + expr +
                       ", ensure_ascii=False, separators=(',', ':')).encode('utf-8'))\n");
    const ShellResult r = RunShell("python3 " + Quoted(program) + " < " + Quoted(input));
    if (r.status != 0)
        return std::nullopt;
    return r.out;
}

} // namespace morvane::test
