/*
 * Turns the --format word into a form and escapes text for the two machine-readable ones. The
 * option itself only stores the word, so a command calls ParseOutputFormat after parsing, where a
 * bad word ends in a UsageError.
 */
#include "app/outputformat.h"

#include "app/collectoptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

namespace morvane::cli {

OutputFormat ParseOutputFormat(const std::string& text) {
    if (text == "table")
        return OutputFormat::Table;
    if (text == "tsv")
        return OutputFormat::Tsv;
    if (text == "json")
        return OutputFormat::Json;
    throw UsageError{"--format: \"" + text + "\" is none of table, tsv, json"};
}

CLI::Option* AddFormatOption(CLI::App& app, std::string& format) {
    return app.add_option("--format", format, "table, tsv or json (default table)")->type_name("FORMAT");
}

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string TsvField(std::string s) {
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return s;
}

} // namespace morvane::cli
