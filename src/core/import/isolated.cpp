/*
 * Reads an Access database in a child process, so that a crash, an endless loop or runaway memory
 * while parsing becomes an exception here. IsolatedDatabase passes file, table and columns as
 * program arguments; RunReader forks, StartReader turns the child into the reader, and there
 * ReaderAnswer opens the file and builds the reply that AccessReaderMain writes to descriptor 3.
 * The parent collects bytes until end of file, then the exit status, and Interpret accepts a reply
 * only when both agree. Opening and each table read start a new child. Encoding and decoding must
 * change together.
 */
#include "import/isolated.h"

#include "io/ioerror.h"
#include "text/codepage.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvane {
namespace {

// Sanitizers reserve terabytes of address space for their shadow memory: under an
// address-space limit such a build could not even start.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr const char* kReaderName = "morvane-mdb-reader";
constexpr int kAnswerFd = 3;
// An answer that does not begin with this is not decoded any further, so a program that is not the
// reader ends in an error, not in rows.
constexpr std::string_view kMagic = "MVDB1";
// Closes every complete answer; together with the check that nothing follows, it shows that both
// sides counted the same bytes.
constexpr std::string_view kTrailer = "END";
constexpr int kExitAnswered = 0;
constexpr int kExitRefused = 2; // an EDatabaseError was answered
constexpr int kExitNoMemory = 3;
constexpr int kExitNoExec = 127;
// More than a reader under the memory limit can produce: the answer is garbage.
constexpr size_t kMaxAnswer = size_t{1} << 30;

// Guards g_readerPath, which may be set while another thread starts a read.
std::mutex g_pathMutex;
std::filesystem::path g_readerPath;

std::string Quoted(std::string_view gbk) { return "\"" + std::string(gbk) + "\""; }

// ---- the answer on the pipe ----

void Put32(std::string& out, uint32_t v) {
    // Least significant byte first, whatever the machine: 258 goes out as 02 01 00 00.
    // Answer::Unsigned puts the bytes together in the same order.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

void Put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// The length goes in front, so the text may hold any byte, a zero byte or the trailer's letters
// included.
void PutText(std::string& out, std::string_view s) {
    Put32(out, static_cast<uint32_t>(s.size()));
    out.append(s);
}

// Reads what the reader wrote; every read is checked against what is left, so a count
// that promises more than the answer holds makes it fail rather than allocate.
class Answer {
public:
    explicit Answer(std::string_view data) : m_data(data) {}
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_pos == m_data.size(); }

    // A mismatch fails the whole answer, not just this test, and leaves the position where it was.
    bool Literal(std::string_view s) {
        if (!Has(s.size()) || m_data.substr(m_pos, s.size()) != s)
            return m_ok = false;
        m_pos += s.size();
        return true;
    }
    char Byte() { return Has(1) ? m_data[m_pos++] : '\0'; }
    uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
    uint64_t U64() { return Unsigned(8); }
    // When the length itself cannot be read, U32 gives 0 but the failure is already recorded, so
    // Has(0) refuses too and the result is empty.
    std::string Text() {
        uint32_t n = U32();
        if (!Has(n))
            return {};
        std::string s(m_data.substr(m_pos, n));
        m_pos += n;
        return s;
    }
    size_t Left() const { return m_data.size() - m_pos; }

private:
    // Compares with what is left instead of adding n to the position, which could wrap around;
    // m_pos never passes the end, so the subtraction cannot.
    bool Has(size_t n) {
        if (!m_ok || m_data.size() - m_pos < n)
            return m_ok = false;
        return true;
    }
    uint64_t Unsigned(int size) {
        if (!Has(static_cast<size_t>(size)))
            return 0;
        uint64_t v = 0;
        // The step through unsigned char matters: where char is signed, a byte such as FF would
        // otherwise widen to all ones and overwrite the higher bytes.
        for (int i = 0; i < size; ++i)
            v |= static_cast<uint64_t>(static_cast<unsigned char>(m_data[m_pos + i])) << (8 * i);
        m_pos += static_cast<size_t>(size);
        return v;
    }

    std::string_view m_data;
    size_t m_pos = 0;
    // Once false it stays false and later reads give zero or empty values, so a caller may read
    // several fields and check once at the end.
    bool m_ok = true;
};

// These letters are the type prefixes ReaderAnswer parses from its arguments; a new type needs a
// change in both places.
char TypeLetter(DbType t) {
    switch (t) {
    case DbType::Text:
        return 'T';
    case DbType::Integer:
        return 'I';
    case DbType::DateTime:
        return 'D';
    }
    return '?';
}

// Layout: column count (4 bytes), row count (8), then per value a presence byte and, unless NULL,
// its content. One row with the Integer 5 takes 4 + 8 + 1 + 8 = 21 bytes. Types are not written:
// the decoder relies on the column list it sent with the request.
void EncodeRows(std::string& out, const std::vector<DbRow>& rows, const std::vector<DbColumn>& columns) {
    Put32(out, static_cast<uint32_t>(columns.size()));
    Put64(out, rows.size());
    for (const DbRow& row : rows)
        for (size_t i = 0; i < columns.size(); ++i) {
            const DbValue& v = row[i];
            out.push_back(v.Null ? '\0' : '\1');
            if (v.Null)
                continue;
            switch (columns[i].Type) {
            case DbType::Text:
                PutText(out, v.Text);
                break;
            case DbType::Integer:
                // Negative numbers travel as their two's complement bits, -1 as eight FF bytes,
                // and the cast in DecodeRows turns them back.
                Put64(out, static_cast<uint64_t>(v.Integer));
                break;
            case DbType::DateTime:
                for (int part : {v.Date.Year, v.Date.Month, v.Date.Day, v.Date.Hour, v.Date.Minute, v.Date.Second})
                    Put32(out, static_cast<uint32_t>(part));
                break;
            }
        }
}

bool DecodeRows(Answer& a, const std::vector<DbColumn>& columns, std::vector<DbRow>& rows) {
    if (a.U32() != columns.size() || !a.Ok())
        return false;
    // The count is checked before memory is reserved for it: with 3 columns and 12 bytes left, a
    // count above 4 is refused.
    const uint64_t count = a.U64();
    // Each row takes at least one byte a column.
    if (!a.Ok() || (!columns.empty() && count > a.Left() / columns.size()))
        return false;
    rows.reserve(static_cast<size_t>(count));
    for (uint64_t r = 0; r < count && a.Ok(); ++r) {
        DbRow row(columns.size());
        for (size_t i = 0; i < columns.size() && a.Ok(); ++i) {
            DbValue& v = row[i];
            char present = a.Byte();
            // Any other byte means that reading has got out of step with the layout. Past the end
            // Byte gives zero, which looks like NULL here; the final Ok() catches that case.
            if (present != '\0' && present != '\1')
                return false;
            v.Null = present == '\0';
            if (v.Null)
                continue;
            switch (columns[i].Type) {
            case DbType::Text:
                v.Text = a.Text();
                break;
            case DbType::Integer:
                v.Integer = static_cast<long long>(a.U64());
                break;
            case DbType::DateTime:
                for (int* part : {&v.Date.Year, &v.Date.Month, &v.Date.Day, &v.Date.Hour, &v.Date.Minute,
                                  &v.Date.Second})
                    *part = static_cast<int>(static_cast<int32_t>(a.U32()));
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    // On failure rows may hold a part of the table, so the caller must drop it.
    return a.Ok();
}

// ---- running the reader ----

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // May be called more than once: resetting to -1 keeps the destructor from closing a number
    // that another thread has meanwhile been given.
    void Close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// What came through the pipe, unchecked, and the raw waitpid status; Interpret turns the two into
// a result or an error.
struct RunResult {
    std::string answer;
    int status = 0;
    bool timedOut = false;
    bool tooLarge = false;
};

#ifdef MORVANE_FUZZ_BUILD
std::atomic<const ReaderForkHooks*> g_forkHooks{nullptr};
#endif

// Declared ahead because the fuzz branch of StartReader calls it directly.
std::string ReaderAnswer(int argc, char* const* argv, int& status);

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartReader(int answer, int devNull, pid_t parent, const char* program, char* const* argv,
                              const rlimit* memory) {
    // The parent's other threads may have opened descriptors without close-on-exec; the
    // two kept are first moved above the three standard ones and the answer's place.
    int out = ::fcntl(answer, F_DUPFD, 10);
    int null = ::fcntl(devNull, F_DUPFD, 10);
    if (out < 0 || null < 0)
        ::_exit(kExitNoExec);
    // libmdb writes its warnings and hex dumps to the standard streams.
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(out, kAnswerFd);
    // Originals that sat at 0 to 3 were replaced by dup2; the rest, the copies from 10 up and
    // anything inherited lie above 3 and go here. The loop is the fallback where the kernel has no
    // close_range.
    if (::syscall(SYS_close_range, kAnswerFd + 1, ~0U, 0) != 0)
        for (int fd = kAnswerFd + 1; fd < 1024; ++fd)
            ::close(fd);
    // A reader left behind by a parent that died would spin on a bad file for ever.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is sent only for a parent that dies after the prctl call. If it died
    // before, this process already has another parent, and it leaves here.
    if (::getppid() != parent)
        ::_exit(kExitNoExec);
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (memory)
        ::setrlimit(RLIMIT_AS, memory);
    ::signal(SIGPIPE, SIG_DFL);
#ifdef MORVANE_FUZZ_BUILD
    // The reader's work in this fork itself, not in the program: for the fuzz targets,
    // whose process has no other threads that could hold a lock here.
    if (const ReaderForkHooks* hooks = g_forkHooks.load()) {
        hooks->InChild();
        int argc = 0;
        while (argv[argc])
            ++argc;
        int status = kExitAnswered;
        const std::string out = ReaderAnswer(argc, argv, status);
        for (size_t sent = 0; sent < out.size();) {
            const ssize_t n = ::write(kAnswerFd, out.data() + sent, out.size() - sent);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        hooks->AtEnd();
        ::_exit(status);
    }
#endif
    ::execve(program, argv, environ);
    // Tell the parent why: the magic, 'X', errno.
    const int err = errno;
    // Built on the stack, since another thread may have held the allocator's lock at the fork. 5 +
    // 1 + 4 + 3 = 13 bytes fit in the 16.
    char msg[16];
    size_t n = 0;
    for (char c : kMagic)
        msg[n++] = c;
    msg[n++] = 'X';
    for (int i = 0; i < 4; ++i)
        msg[n++] = static_cast<char>(static_cast<uint32_t>(err) >> (8 * i) & 0xFF);
    for (char c : kTrailer)
        msg[n++] = c;
    ssize_t w = ::write(kAnswerFd, msg, n);
    (void)w;
    ::_exit(kExitNoExec);
}

// Gives the pid once the child is reaped, 0 when WNOHANG finds it still running, and -1 on an
// error other than an interrupted call.
int WaitFor(pid_t pid, int options, int& status) {
    for (;;) {
        pid_t r = ::waitpid(pid, &status, options);
        if (r >= 0 || errno != EINTR)
            return static_cast<int>(r);
    }
}

RunResult RunReader(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ReaderLimits& limits) {
    std::vector<std::string> all;
    all.push_back(program.string());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of all, which must not change from here on. The list is
    // finished before the fork because the child must not allocate.
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    rlimit memory{static_cast<rlim_t>(limits.MemoryBytes), static_cast<rlim_t>(limits.MemoryBytes)};
    // A limit of 0 bytes means no limit.
    const bool limitMemory = limits.MemoryBytes > 0 && ReaderMemoryLimitApplies();

    Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int p[2];
    if (devNull.get() < 0 || ::pipe2(p, O_CLOEXEC) != 0)
        throw EDatabaseError(Gbk("无法启动数据库读取程序") + Quoted(PathText(program)) + Gbk("：") +
                             Gbk(std::strerror(errno)));
    Fd readEnd(p[0]), writeEnd(p[1]);
    // Taken before the fork so that the child can tell whether its parent is still the same.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw EDatabaseError(Gbk("无法启动数据库读取程序") + Quoted(PathText(program)) + Gbk("：") +
                             Gbk(std::strerror(errno)));
    if (pid == 0)
        StartReader(writeEnd.get(), devNull.get(), parent, all[0].c_str(), argv.data(),
                    limitMemory ? &memory : nullptr);
    // While the parent held its own copy of the write end, read would never report end of file,
    // even after the child had exited.
    writeEnd.Close();
    devNull.Close();

    RunResult r;
    using Clock = std::chrono::steady_clock;
    // One deadline covers both the reading and the wait for the exit; the steady clock is not
    // moved by changes to the system time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limits.TimeLimitMs);
    auto leftMs = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // At most a second per poll: with 2500 ms left it waits 1000, then the loop looks at the
        // deadline again. The cap also keeps the value within int.
        return ms < 0 ? 0 : static_cast<int>(ms > 1000 ? 1000 : ms);
    };
    bool done = false;
    char buf[65536];
    while (!done) {
        if (Clock::now() >= deadline) {
            r.timedOut = true;
            break;
        }
        pollfd pfd{readEnd.get(), POLLIN, 0};
        int n = ::poll(&pfd, 1, leftMs());
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        ssize_t got = ::read(readEnd.get(), buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            done = true;
            break;
        }
        // Checked before appending, so the buffer never grows past the limit; leaving the loop
        // this way leads to the kill below.
        if (r.answer.size() + static_cast<size_t>(got) > kMaxAnswer) {
            r.tooLarge = true;
            break;
        }
        r.answer.append(buf, static_cast<size_t>(got));
    }
    readEnd.Close();
    // The pipe is closed: now the exit, within what is left of the time.
    int status = 0;
    // Entered only after the pipe has ended. The child is polled every 2 ms rather than waited
    // for, as it could close the pipe and still hang.
    while (done && !r.timedOut) {
        if (WaitFor(pid, WNOHANG, status) == pid) {
            r.status = status;
            return r;
        }
        if (Clock::now() >= deadline)
            r.timedOut = true;
        else
            ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    // Reaps the killed child, which would otherwise remain as a zombie.
    WaitFor(pid, 0, status);
    r.status = status;
    return r;
}

// Whole seconds are shown as such: 30000 gives "30秒", 1500 gives "1500毫秒".
std::string TimeText(long ms) {
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + Gbk("秒");
    return std::to_string(ms) + Gbk("毫秒");
}

// The reader's answer, or the error it stands for.
void Interpret(const RunResult& r, const std::filesystem::path& file, const std::filesystem::path& program,
               const ReaderLimits& limits, const std::vector<DbColumn>* columns, std::vector<DbRow>* rows) {
    // Comes first because a reader killed for running over time would otherwise be reported as one
    // that crashed.
    if (r.timedOut)
        throw EDatabaseDamaged(DamagedText(file, Gbk("（读取超过") + TimeText(limits.TimeLimitMs) + Gbk("）")));
    const bool exited = WIFEXITED(r.status);
    const int code = exited ? WEXITSTATUS(r.status) : -1;
    Answer a(r.answer);
    // Stays zero when the magic is missing, for instance in an empty answer, and then matches none
    // of the kinds below.
    char kind = a.Literal(kMagic) ? a.Byte() : '\0';
    // The child never became the reader, so this says nothing about the file: a plain
    // EDatabaseError, not a damaged one.
    if (kind == 'X' && a.Ok()) {
        const int err = static_cast<int>(a.U32());
        throw EDatabaseError(Gbk("无法启动数据库读取程序") + Quoted(PathText(program)) + Gbk("：") +
                             Gbk(std::strerror(err)));
    }
    // A reader out of memory sends no bytes at all, so its exit code alone tells.
    if (exited && code == kExitNoMemory)
        throw EDatabaseDamaged(DamagedText(file, Gbk("（读取时内存超过限制）")));
    if (!exited)
        throw EDatabaseDamaged(DamagedText(file, Gbk("（读取时异常终止）")));
    // Kind and exit code must both say refused. The message is the reader's own full text and is
    // passed on without another wrapping.
    if ((kind == 'E' || kind == 'D') && code == kExitRefused) {
        std::string message = a.Text();
        if (a.Literal(kTrailer) && a.AtEnd()) {
            if (kind == 'D')
                throw EDatabaseDamaged(message);
            throw EDatabaseError(message);
        }
    } else if (kind == 'O' && code == kExitAnswered && !columns) {
        if (a.Literal(kTrailer) && a.AtEnd())
            return;
    } else if (kind == 'R' && code == kExitAnswered && columns) {
        std::vector<DbRow> got;
        // The caller's rows are replaced only once the trailer and the end have matched, so a
        // broken answer never leaves part of a table there.
        if (DecodeRows(a, *columns, got) && a.Literal(kTrailer) && a.AtEnd()) {
            *rows = std::move(got);
            return;
        }
    }
    // Whatever is left contradicts itself or is incomplete: unknown kind, unexpected exit code,
    // bad rows or a missing trailer.
    throw EDatabaseDamaged(DamagedText(file));
}

} // namespace

// Order of choice: the path set by the program, the environment variable if not empty, the
// executable's own directory, then libexec next to that directory, as /usr/libexec/morvane for a
// program in /usr/bin. When neither file exists the path beside the program is returned, and the
// start error names it.
std::filesystem::path AccessReaderPath() {
    {
        std::lock_guard lock(g_pathMutex);
        if (!g_readerPath.empty())
            return g_readerPath;
    }
    if (const char* env = std::getenv("MORVANE_MDB_READER"); env && *env)
        return env;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path dir = ec ? std::filesystem::path(".") : self.parent_path();
    const std::filesystem::path beside = dir / kReaderName;
    const std::filesystem::path installed = dir.parent_path() / "libexec" / "morvane" / kReaderName;
    if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec))
        return installed;
    return beside;
}

// An empty path brings back the search in AccessReaderPath.
void SetAccessReaderPath(const std::filesystem::path& program) {
    std::lock_guard lock(g_pathMutex);
    g_readerPath = program;
}

bool ReaderMemoryLimitApplies() { return !kSanitized; }

#ifdef MORVANE_FUZZ_BUILD
void SetAccessReaderFork(const ReaderForkHooks* hooks) { g_forkHooks = hooks; }
#endif

// Has a reader open the file and nothing more, so that an unreadable database is reported here
// rather than at the first table. The null column list tells Interpret to expect a bare
// confirmation.
IsolatedDatabase::IsolatedDatabase(const std::filesystem::path& file, const ReaderLimits& limits)
    : m_file(file), m_limits(limits) {
    const std::filesystem::path program = AccessReaderPath();
    Interpret(RunReader(program, {file.string()}, m_limits), m_file, program, m_limits, nullptr, nullptr);
}

// Columns go as arguments such as "T:site" or "I:google". The file is opened anew for each table,
// and each call has the full time limit to itself.
std::vector<DbRow> IsolatedDatabase::ReadTable(std::string_view table, const std::vector<DbColumn>& columns) {
    std::vector<std::string> args{m_file.string(), std::string(table)};
    for (const DbColumn& c : columns)
        args.push_back(std::string(1, TypeLetter(c.Type)) + ":" + c.Name);
    const std::filesystem::path program = AccessReaderPath();
    std::vector<DbRow> rows;
    Interpret(RunReader(program, args, m_limits), m_file, program, m_limits, &columns, &rows);
    return rows;
}

namespace {

// The reader's answer to its arguments, and its exit status; empty for kExitNoMemory.
std::string ReaderAnswer(int argc, char* const* argv, int& status) {
    std::string out(kMagic);
    status = kExitAnswered;
    try {
        if (argc < 2)
            throw EDatabaseError("usage: morvane-mdb-reader FILE [TABLE TYPE:COLUMN...]");
        AccessDatabase db(argv[1]);
        if (argc == 2) {
            out += 'O';
        } else {
            std::vector<DbColumn> columns;
            for (int i = 3; i < argc; ++i) {
                std::string_view a = argv[i];
                DbType type = DbType::Text;
                // Only the first two characters are checked; the rest is the name as it stands,
                // which may itself contain a colon.
                if (a.size() < 2 || a[1] != ':' || (a[0] != 'T' && a[0] != 'I' && a[0] != 'D'))
                    throw EDatabaseError("bad column argument: " + std::string(a));
                type = a[0] == 'T' ? DbType::Text : a[0] == 'I' ? DbType::Integer : DbType::DateTime;
                columns.push_back({std::string(a.substr(2)), type});
            }
            std::vector<DbRow> rows = db.ReadTable(argv[2], columns);
            out += 'R';
            EncodeRows(out, rows, columns);
        }
    } catch (const EDatabaseDamaged& e) {
        // Cuts back to the magic, dropping rows already encoded. This handler must stay ahead of
        // the EMorvane one, which would also catch the derived class and answer 'E'.
        out.resize(kMagic.size());
        out += 'D';
        PutText(out, e.what());
        status = kExitRefused;
    } catch (const EMorvane& e) {
        out.resize(kMagic.size());
        out += 'E';
        PutText(out, e.what());
        status = kExitRefused;
    } catch (const std::bad_alloc&) {
        // No message is built, since that would need memory again.
        status = kExitNoMemory;
        return {};
    }
    out += kTrailer;
    return out;
}

} // namespace

int AccessReaderMain(int argc, char** argv) {
    int status = kExitAnswered;
    const std::string out = ReaderAnswer(argc, argv, status);
    if (status == kExitNoMemory)
        return status;
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
        // A pipe may take only part of a large answer, so the loop goes on from the first unsent
        // byte.
        ssize_t n = ::write(kAnswerFd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return kExitNoExec; // nobody reads: the parent has given up
        p += n;
        left -= static_cast<size_t>(n);
    }
    return status;
}

} // namespace morvane
