#pragma once
// What the history views make of a history file: a table with one row per run (the
// newest first) and one column per engine, the chart's points for one engine, and the
// two maintenance rewrites.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct HistoryTable {
    std::vector<std::string> Stamps;              // row r's stamp, newest first
    std::vector<std::vector<std::string>> Values; // Values[r][engine]
};

// Fills table from the lines. Stamps are the distinct first fields, the last line's
// first; a value is the third field of the first line in the file with that stamp and
// engine (both compared ignoring ASCII case); lines of unknown engines add their stamp
// only. A line lacking a needed field raises EListIndexError: in the stamp pass table is
// left as it was, in the value pass it keeps the rows and the values filled so far.
void BuildHistoryTable(const std::vector<std::string>& lines, const std::vector<std::string>& engineNames,
                       HistoryTable& table);

// The same table straight from a history file, read in pieces and split in one pass
// without a string per line; a line too long to read is skipped, never held whole. False, with table untouched, when the file has no lines. EInOutError
// when it cannot be read (table untouched), else the errors of BuildHistoryTable.
bool LoadHistoryTable(const std::filesystem::path& file, const std::vector<std::string>& engineNames,
                      HistoryTable& table);

// An empty row for each run that wrote no line in the file but whose queries of it the
// run journal names (failed or skipped), given those runs' stamps: placed among the rows
// by stamp, the newest first, so that a day whose every query failed is not missing from
// the view. A stamp the table holds already (ignoring ASCII case) adds nothing.
void AddJournalRuns(HistoryTable& table, const std::vector<std::string>& stamps, size_t engines);

// Whether a keyword file's value says the site was not found: a rank of 0 (the line's
// "0|0"), or below, as the chart takes it.
bool IsNotFoundRank(std::string_view value);

// A whole number with its thousands grouped ("1234567" -> "1,234,567"); any other text
// as it is.
std::string GroupThousands(std::string_view value);

struct ChartPoint {
    int64_t MSecsSinceEpoch = 0; // the stamp as local date and time
    int64_t Value = 0;
    std::string Label;           // the stamp with blanks for underscores
};

// The points of one engine's column, row by row, skipping empty values. A value that is
// not a whole number or a stamp that is not a date and time raises EConvertError, with
// the points before it in points.
void BuildChartPoints(const HistoryTable& table, size_t engine, std::vector<ChartPoint>& points);

// "yyyy-mm-dd hh:mm:ss" as local time; false when the text is not of that form.
bool ParseStampDateTime(const std::string& text, int64_t& msecsSinceEpoch);

// The chart title split into lines at commas and runs of blanks or control characters,
// double-quoted parts kept together.
std::vector<std::string> SplitCommaText(const std::string& text);

// Removes every line whose first 19 characters are the stamp. EInOutError when the file
// is missing or cannot be rewritten. A line too long to read stays, byte for byte, as in
// every rewrite.
void DeleteStampLines(const std::filesystem::path& file, const std::string& stamp);

// Removes every line whose third field is exactly "0". A line with fewer than three
// fields raises EListIndexError before anything is saved; a line too long to read has
// no fields to tell and stays.
void RemoveZeroValueLines(const std::filesystem::path& file);

// How many lines RemoveZeroValueLines would remove now, by the same rule and with the
// same EListIndexError; EInOutError when the file is missing or cannot be read.
size_t CountZeroValueLines(const std::filesystem::path& file);

} // namespace morvane
