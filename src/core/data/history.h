#pragma once
// History files: one text line per measurement, fields separated by "|", every line
// ended by CR LF, GBK bytes. Count files "S_"/"L_" hold stamp|engine|count, rank files
// "K_" hold stamp|engine|rank|page.
//
// Appends and rewrites of the files in one directory are serialised by an advisory
// flock on ".history.lock" in that directory, taken afresh for each append and each
// rewrite, so the queries of a run, the main window and a scheduled command-line run in
// another process never lose or interleave a line.
#include "io/file.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

// Bare names (GBK). Full paths come from DataFilePath (workspace.h).
std::string SiteHistoryName(std::string_view site);
std::string LinkHistoryName(std::string_view site);
std::string KeywordHistoryName(std::string_view site, std::string_view keyword);
// The result lists of a keyword, shared by every site that tracks it (query/resultlist.h).
// Never longer than a K_ name of that keyword, so it fits wherever that one does.
std::string ResultListName(std::string_view keyword);

// Whether the site's history files, and those of each of these keywords of it, can be
// made: a name on disk (DataFileName) longer than kMaxFileNameBytes never can, so such
// names are refused where they are entered, before anything is written.
bool HistoryNamesFit(std::string_view site, const std::vector<std::string>& keywords = {});
// The message for a name HistoryNamesFit refuses (GBK).
std::string NameTooLongText(std::string_view name);

// Appends line + CR LF as one write, creating the file when missing; a last line the
// file holds without its line break is ended first. The bytes are written unchanged. EInOutError when the file cannot be opened or written; a write
// that fails halfway is cut back, so no torn line is left behind.
// links: whether a symbolic link in the file's place is followed (a history file) or
// refused (the program's own journal).
void AppendHistoryLine(const fs::path& file, std::string_view line, FileLinks links = FileLinks::Follow);

// Several lines appended under one acquisition of the lock of dataDir, where every file
// must lie: a batch of measurements ending together costs one lock, not one each. The
// lines of one file go out in one write, in their order; the files are written in the
// order of their first lines. Error is empty after success, else says why that file
// could not be written (its lines are then absent, whole).
struct PendingLine {
    fs::path File;
    std::string Line;
    std::string Error;
    FileLinks Links = FileLinks::Follow; // as for AppendHistoryLine, from a file's first line
};
void AppendHistoryLines(const fs::path& dataDir, std::vector<PendingLine>& lines);

// Lines of a text: a line ends at CR, LF or CR LF; a last line without an ending
// counts; an empty text has no lines. A line longer than kMaxLineBytes (data/lines.h)
// is unreadable and left out, as every reader of history files leaves it out.
std::vector<std::string> SplitLines(std::string_view text);
// The same as views into text, without one allocation per line: for long files.
std::vector<std::string_view> SplitLineViews(std::string_view text);

// A history file read through once in pieces, never whole: fn gets blocks of whole lines
// in order, and ForEachLine (data/lines.h) or HistoryLineReader over each gives the
// file's lines as SplitLines would; a line too long to read is never held whole. The
// length read is taken under a shared hold of the history lock when it is free at once,
// so a line that an append of ours is writing, or cutting back, is not read; without
// the hold the file is read to its end. EInOutError when the file cannot be read, or
// whatever fn throws.
void ReadHistoryBlocks(const fs::path& file, const std::function<void(std::string_view block)>& fn);

// All lines of a file, read in pieces by ReadHistoryBlocks (a view shows the file as it
// is at that moment). EInOutError when it cannot be read.
std::vector<std::string> ReadHistoryLines(const fs::path& file);

// A history file's bytes as they stand, for reading through once: mapped, so a long
// file is neither copied nor given fresh memory to fault in. The length is taken under
// a shared hold of the history lock, so no append of ours that fails and is cut back can
// take mapped bytes away; where there is no lock to take, or nothing to map, the bytes
// are read into one buffer instead. EInOutError when the file cannot be read.
class HistoryFileText {
public:
    explicit HistoryFileText(const fs::path& file);
    ~HistoryFileText();
    HistoryFileText(const HistoryFileText&) = delete;
    HistoryFileText& operator=(const HistoryFileText&) = delete;

    std::string_view Text() const { return m_text; }

private:
    void* m_map = nullptr;
    size_t m_mapSize = 0;
    std::string m_bytes;
    std::string_view m_text;
};

// Fields of a history line: separated by "|" and by runs of bytes 1..32, which belong
// to no field; a field opened by '"' runs to the closing quote, "" standing for one
// quote; "||" encloses an empty field and a "|" ending the line adds an empty one.
// A NUL byte ends the line. A GBK double-byte character is one character, even when
// its second byte is "|".
std::vector<std::string> SplitHistoryFields(std::string_view line);

// The same split as views, reusing its storage from line to line: for loops over many
// lines. The views stay valid while the line lives and until the next Split.
class HistoryFieldSplitter {
public:
    const std::vector<std::string_view>& Split(std::string_view line);

private:
    void AddUndoubled(std::string_view raw, size_t lineSize);

    std::vector<std::string_view> m_fields;
    std::string m_unquoted; // quoted fields with their doubled quotes undone
};

// The lines of a text one after another, each with its fields: the lines SplitLineViews
// gives and the fields SplitHistoryFields gives, as views. Lines and fields point into
// the text (a field with doubled quotes into the reader's own storage); the fields stay
// valid until the next call of Next. For reading a whole file in one pass, block by
// block (ReadHistoryBlocks). A line too long to read is skipped.
class HistoryLineReader {
public:
    explicit HistoryLineReader(std::string_view text) : m_p(text.data()), m_e(text.data() + text.size()) {}

    // Moves to the next line; false after the last.
    bool Next();
    std::string_view Line() const { return m_line; }
    const std::vector<std::string_view>& Fields() const { return *m_current; }

private:
    bool FastLine();

    const char* m_p;
    const char* m_e;
    std::string_view m_line;
    std::vector<std::string_view> m_fields;
    HistoryFieldSplitter m_general; // lines with blanks, quotes or other rare bytes
    const std::vector<std::string_view>* m_current = &m_fields;
};

// Reads all lines of the file (a missing file has none), passes them to change and
// saves what it returns, each line + CR LF, replacing the file atomically; all of it
// under the lock, so an append at the same moment lands before or after, never lost.
// A line too long to read reaches change as a placeholder (IsLongLinePlaceholder): what
// change keeps of it is written as the old line, its bytes copied through unchanged in
// pieces; what it leaves out is gone. EInOutError (or whatever change throws) leaves the
// old file as it was.
void RewriteHistory(const fs::path& file,
                    const std::function<std::vector<std::string>(std::vector<std::string>)>& change);

// Whether a line that RewriteHistory passed to change stands for a line too long to
// read. Such a line has no fields; a change that filters lines keeps it.
bool IsLongLinePlaceholder(std::string_view line);

// Runs fn while holding the lock of the history files in dataDir (for files beside
// them that change together with a read, such as the run journal). fn must not append
// or rewrite a history file itself: the lock is not reentrant.
void WithHistoryLock(const fs::path& dataDir, const std::function<void()>& fn);

} // namespace morvane
