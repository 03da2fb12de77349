#pragma once
// Access databases (.mdb) read through libmdb: whole tables, the columns asked for, in
// the order the rows are stored. Filtering and ordering are done by the caller over the
// rows, so no value read from a file ever becomes part of a query text.
#include "errors.h"

#include <compare>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The file is no database, cannot be read, or lacks a table or column the import needs.
class EDatabaseError : public EMorvane {
public:
    using EMorvane::EMorvane;
};

// The file is an Access database, but parts of it are missing or unreadable (cut short,
// overwritten), or reading it crashed or ran out of time or memory.
class EDatabaseDamaged : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// "文件已损坏或无法读取：\"file\"", then the detail (GBK) when one is given.
std::string DamagedText(const std::filesystem::path& file, std::string_view detail = {});

// A date and time value as stored (no time zone), to the second.
struct DbDateTime {
    int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0;
    auto operator<=>(const DbDateTime&) const = default;
};

// A stored date value: days since 1899-12-30 with the time of day as the fraction; before
// that day the whole days count backwards while the fraction still counts forwards.
// False for a value outside the years 100 to 9999, which no database holds.
bool DbDateFromDays(double days, DbDateTime& out);

// "yyyy-mm-dd_hh:mm:ss", the stamp of a history line.
std::string HistoryStamp(const DbDateTime& t);

enum class DbType { Text, Integer, DateTime };

struct DbColumn {
    std::string Name; // compared without regard to ASCII letter case, as the database does
    DbType Type;
};

struct DbValue {
    bool Null = true;     // NULL; a text column also reads an empty text as NULL
    std::string Text;     // GBK; empty when Null
    long long Integer = 0;
    DbDateTime Date;
};

using DbRow = std::vector<DbValue>;

// Where the imports take their tables from.
class TableSource {
public:
    virtual ~TableSource() = default;
    virtual const std::filesystem::path& File() const = 0;
    // Every row of the table, with the values of the given columns in the given order.
    virtual std::vector<DbRow> ReadTable(std::string_view table, const std::vector<DbColumn>& columns) = 0;
};

// Reads the file in this process. libmdb trusts the file: a crafted one can crash it or
// make it spin, so the program itself reads through IsolatedDatabase (isolated.h).
class AccessDatabase : public TableSource {
public:
    // Opens the file for reading; other programs may keep it open. EDatabaseError when it
    // cannot be read or is not an Access database; EDatabaseDamaged when it is one whose
    // catalogue is cut short or unreadable.
    explicit AccessDatabase(const std::filesystem::path& file);
    ~AccessDatabase();
    AccessDatabase(const AccessDatabase&) = delete;
    AccessDatabase& operator=(const AccessDatabase&) = delete;

    const std::filesystem::path& File() const override { return m_file; }

    // EDatabaseError when the table or a column is missing or a column is not of the type
    // asked for (any whole-number type serves as Integer, text and memo as Text);
    // EDatabaseDamaged when the catalogue lists the table but its definition cannot be
    // read, or fewer rows can be read than the table says it holds.
    std::vector<DbRow> ReadTable(std::string_view table, const std::vector<DbColumn>& columns) override;

private:
    struct Handle;
    std::filesystem::path m_file;
    std::unique_ptr<Handle> m_handle;
};

} // namespace morvane
