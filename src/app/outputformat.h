#pragma once
// The machine-readable forms of the commands' output: --format table|tsv|json. A table is
// the command's own prose or columns; TSV has a header line and one record a line; JSON is
// UTF-8 with stable field names.
#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace morvane::cli {

enum class OutputFormat { Table, Tsv, Json };

// "table", "tsv" or "json"; a UsageError naming the option for anything else.
OutputFormat ParseOutputFormat(const std::string& text);

// Adds --format FORMAT (table, tsv or json, default table) to the command; the text it
// was given is read by ParseOutputFormat after parsing.
CLI::Option* AddFormatOption(CLI::App& app, std::string& format);

// A JSON string of UTF-8 text, quotes included; '"', '\\' and control characters escaped.
std::string JsonString(std::string_view utf8);

// A TSV field: tabs and line breaks, which would split it, written as blanks.
std::string TsvField(std::string s);

} // namespace morvane::cli
