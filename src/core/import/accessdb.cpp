#include "import/accessdb.h"

#include "io/ioerror.h"
#include "text/codepage.h"

// mdbtools.h includes glib inside its extern "C" block; taken first, glib's own guard
// keeps it out of there (its C++ parts cannot have C linkage).
#include <glib.h>

#include <mdbtools.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

struct AccessDatabase::Handle {
    MdbHandle* mdb = nullptr;
    ~Handle() {
        if (mdb)
            mdb_close(mdb);
    }
};

namespace {

std::string Quoted(std::string_view gbk) { return "\"" + std::string(gbk) + "\""; }

[[noreturn]] void NotADatabase(const fs::path& file) {
    throw EDatabaseError(Gbk("文件") + Quoted(PathText(file)) + Gbk("不是Access数据库"));
}

[[noreturn]] void Damaged(const fs::path& file, std::string_view detail = {}) {
    throw EDatabaseDamaged(DamagedText(file, detail));
}

[[noreturn]] void Unreadable(const fs::path& file, int err) {
    throw EDatabaseError(Gbk("无法读取数据库文件") + Quoted(PathText(file)) + Gbk("：") + Gbk(std::strerror(err)));
}

// The size of a readable regular file; libmdb itself takes an empty file for a database
// of the oldest format and says nothing useful about a directory.
off_t CheckReadable(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Unreadable(file, errno);
    struct stat st {};
    int rc = ::fstat(fd, &st);
    int err = errno;
    ::close(fd);
    if (rc != 0)
        Unreadable(file, err);
    if (S_ISDIR(st.st_mode))
        Unreadable(file, EISDIR);
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        NotADatabase(file);
    return st.st_size;
}

const char* TypeText(DbType t) {
    switch (t) {
    case DbType::Text:
        return "文本";
    case DbType::Integer:
        return "整数";
    case DbType::DateTime:
        return "日期时间";
    }
    return "";
}

bool TypeFits(DbType want, int colType) {
    switch (want) {
    case DbType::Text:
        return colType == MDB_TEXT || colType == MDB_MEMO;
    case DbType::Integer:
        return colType == MDB_BYTE || colType == MDB_INT || colType == MDB_LONGINT;
    case DbType::DateTime:
        return colType == MDB_DATETIME;
    }
    return false;
}

struct TableDeleter {
    void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};

// One requested column: where it sits in the table and, for text, the buffer libmdb
// writes the converted value into.
struct Binding {
    MdbColumn* col = nullptr;
    int number = 0; // 1-based, as libmdb counts columns
    DbType type = DbType::Text;
    std::vector<char> text;
    int length = 0;
};

// How many rows of the table libmdb can read; a cut or overwritten data page is skipped
// with no more than a warning, so only this count against the stored one shows it.
unsigned CountRows(MdbTableDef* t) {
    unsigned n = 0;
    mdb_rewind_table(t);
    while (mdb_fetch_row(t))
        ++n;
    return n;
}

std::string RowsDetail(std::string_view table, unsigned stored, unsigned read) {
    return Gbk("（表") + Quoted(table) + Gbk("应有") + std::to_string(stored) + Gbk("行，只能读出") +
           std::to_string(read) + Gbk("行）");
}

} // namespace

std::string DamagedText(const fs::path& file, std::string_view detail) {
    return Gbk("文件已损坏或无法读取：") + Quoted(PathText(file)) + std::string(detail);
}

bool DbDateFromDays(double days, DbDateTime& out) {
    // 0100-01-01 and 9999-12-31, the range of the stored type.
    if (!std::isfinite(days) || days < -657434.0 || days >= 2958466.0)
        return false;
    double whole = std::trunc(days);
    auto day = static_cast<long long>(whole);
    auto seconds = static_cast<long long>(std::llround(std::fabs(days - whole) * 86400.0));
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    using namespace std::chrono;
    // 1899-12-30 is 25569 days before 1970-01-01.
    year_month_day ymd{sys_days{std::chrono::days{day - 25569}}};
    out.Year = static_cast<int>(ymd.year());
    out.Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    out.Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    out.Hour = static_cast<int>(seconds / 3600);
    out.Minute = static_cast<int>(seconds / 60 % 60);
    out.Second = static_cast<int>(seconds % 60);
    return out.Year <= 9999; // the last second of 9999 may round up into the year after
}

std::string HistoryStamp(const DbDateTime& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second);
    return buf;
}

AccessDatabase::AccessDatabase(const fs::path& file) : m_file(file), m_handle(std::make_unique<Handle>()) {
    off_t size = CheckReadable(file);
    m_handle->mdb = mdb_open(file.c_str(), MDB_NOFLAGS);
    MdbHandle* mdb = m_handle->mdb;
    if (!mdb)
        NotADatabase(file);
    if (mdb->fmt->pg_size <= 0)
        NotADatabase(file);
    // A file cut short still opens: its header is that of a database, but a whole number
    // of pages or its catalogue is missing.
    if (size % mdb->fmt->pg_size != 0 || !mdb_read_catalog(mdb, MDB_ANY) || mdb->num_catalog == 0)
        Damaged(file);
    // Tables whose catalogue rows are lost would otherwise just be missing.
    if (MdbCatalogEntry* sys = mdb_get_catalogentry_by_name(mdb, "MSysObjects")) {
        std::unique_ptr<MdbTableDef, TableDeleter> t(mdb_read_table(sys));
        if (!t || !mdb_read_columns(t.get()))
            Damaged(file);
        const unsigned read = CountRows(t.get());
        if (read < t->num_rows)
            Damaged(file, RowsDetail("MSysObjects", t->num_rows, read));
    }
}

AccessDatabase::~AccessDatabase() = default;

std::vector<DbRow> AccessDatabase::ReadTable(std::string_view table, const std::vector<DbColumn>& columns) {
    MdbHandle* mdb = m_handle->mdb;
    const std::string where = Gbk("数据库") + Quoted(PathText(m_file)) + Gbk("的表") + Quoted(std::string(table));
    std::string name(table);
    std::unique_ptr<MdbTableDef, TableDeleter> t(mdb_read_table_by_name(mdb, name.data(), MDB_TABLE));
    const std::string unreadable = Gbk("（表") + Quoted(name) + Gbk("无法读取）");
    if (!t) {
        // Listed but unreadable is a damaged file, not a missing table.
        MdbCatalogEntry* entry = mdb_get_catalogentry_by_name(mdb, name.c_str());
        if (entry && entry->object_type == MDB_TABLE)
            Damaged(m_file, unreadable);
        throw EDatabaseError(Gbk("数据库") + Quoted(PathText(m_file)) + Gbk("中没有表") + Quoted(name));
    }
    if (!mdb_read_columns(t.get()))
        Damaged(m_file, unreadable);

    std::vector<Binding> bindings(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        const DbColumn& want = columns[i];
        Binding& b = bindings[i];
        b.type = want.Type;
        for (unsigned c = 0; c < t->num_cols && !b.col; ++c) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, c));
            if (g_ascii_strcasecmp(col->name, want.Name.c_str()) == 0) {
                b.col = col;
                b.number = static_cast<int>(c) + 1;
            }
        }
        if (!b.col)
            throw EDatabaseError(where + Gbk("中没有列") + Quoted(want.Name));
        if (!TypeFits(want.Type, b.col->col_type))
            throw EDatabaseError(where + Gbk("的列") + Quoted(want.Name) + Gbk("不是") + Gbk(TypeText(want.Type)) +
                                 Gbk("类型"));
        // Numbers and dates are read from their stored bytes; only texts need libmdb's
        // conversion into a buffer.
        if (want.Type == DbType::Text) {
            b.text.assign(mdb->bind_size + 1, '\0');
            mdb_bind_column(t.get(), b.number, b.text.data(), &b.length);
        }
    }

    std::vector<DbRow> rows;
    mdb_rewind_table(t.get());
    while (mdb_fetch_row(t.get())) {
        DbRow row(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            Binding& b = bindings[i];
            DbValue& v = row[i];
            const int start = b.col->cur_value_start;
            v.Null = b.col->cur_value_len == 0;
            if (v.Null)
                continue;
            switch (b.type) {
            case DbType::Text:
                v.Text = Utf8ToGbk(std::string_view(b.text.data(), static_cast<size_t>(b.length)));
                break;
            case DbType::Integer:
                if (b.col->col_type == MDB_BYTE)
                    v.Integer = mdb_get_byte(mdb->pg_buf, start);
                else if (b.col->col_type == MDB_INT)
                    v.Integer = static_cast<int16_t>(mdb_get_int16(mdb->pg_buf, start));
                else
                    v.Integer = static_cast<int32_t>(mdb_get_int32(mdb->pg_buf, start));
                break;
            case DbType::DateTime:
                if (b.col->cur_value_len < 8 || !DbDateFromDays(mdb_get_double(mdb->pg_buf, start), v.Date))
                    throw EDatabaseError(where + Gbk("的列") + Quoted(columns[i].Name) + Gbk("中有无效的日期"));
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    if (rows.size() < t->num_rows)
        Damaged(m_file, RowsDetail(name, t->num_rows, static_cast<unsigned>(rows.size())));
    return rows;
}

} // namespace morvane
