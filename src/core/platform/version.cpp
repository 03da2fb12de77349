/*
 * Embeds the program's version as an ELF note, reads such notes back from executables, and fetches
 * and compares version texts for the update check. The assembler record and ElfFile are two ends
 * of one format: owner, type and the packing of two 16-bit parts per word must agree. A version
 * travels as a high and a low 32-bit word, so comparing needs integers only. GetURLText runs one
 * curl transfer in a loop of its own; its callbacks leave their reasons in a UrlTransfer, and
 * UrlTextCancel lets another thread end the wait.
 */
#include "platform/version.h"

#include "errors.h"
#include "io/ioerror.h"
#include "platform/browserproxy.h"
#include "platform/curlsetup.h"
#include "text/codepage.h"
#include "text/convert.h"

#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

// Two steps are needed because # does not expand its argument: MORVANE_STR expands the version
// macro first, so the assembler text gets the number and not the macro's name.
#define MORVANE_STR2(x) #x
#define MORVANE_STR(x) MORVANE_STR2(x)

// The note packs two parts into each 32-bit word, so a part above 65535 would spill into its
// neighbour.
static_assert(MORVANE_VERSION_MAJOR <= 0xFFFF && MORVANE_VERSION_MINOR <= 0xFFFF &&
                  MORVANE_VERSION_RELEASE <= 0xFFFF && MORVANE_VERSION_BUILD <= 0xFFFF,
              "each part of a file version is a 16-bit number");

// The version record. Every executable that links the core library is linked with
// "--undefined=morvane_version_note", which pulls this object in even when nothing
// calls GetFileVersion, so each of them carries its version.
asm(".pushsection .note.morvane.version,\"a\",%note\n"
    "\t.balign 4\n"
    "\t.globl morvane_version_note\n"
    "\t.type morvane_version_note, %object\n"
    "morvane_version_note:\n"
    "\t.long 8\n"
    "\t.long 8\n"
    "\t.long 1\n"
    "\t.asciz \"Morvane\"\n"
    "\t.long (" MORVANE_STR(MORVANE_VERSION_MAJOR) " << 16) | " MORVANE_STR(MORVANE_VERSION_MINOR) "\n"
    "\t.long (" MORVANE_STR(MORVANE_VERSION_RELEASE) " << 16) | " MORVANE_STR(MORVANE_VERSION_BUILD) "\n"
    "\t.size morvane_version_note, 24\n"
    "\t.popsection\n");

namespace morvane {
namespace {

constexpr const char* kBuiltInUpdateHost = "update.morvane.org";
// Must equal the owner in the assembler record above, whose length of 8 counts the closing zero
// byte as well.
constexpr const char kNoteOwner[] = "Morvane";
constexpr uint32_t kNoteVersionType = 1;
// ELF numbers section types and segment types separately, hence two values for "note".
constexpr uint32_t kShtNote = 7;
constexpr uint32_t kPtNote = 4;
// A note area larger than this is not one of ours and is not read.
constexpr uint64_t kMaxNoteArea = 1u << 20;

// Reads fields by offset rather than through structs, so that 32-bit and 64-bit files of either
// byte order work on any host. Each read moves the one stream, so an object must not be shared
// between threads.
class ElfFile {
public:
    explicit ElfFile(const std::filesystem::path& file) : m_in(file, std::ios::binary) {
        if (!m_in)
            throw EInOutError(Gbk("无法读取文件\"") + PathText(file) + "\"", errno);
        unsigned char ident[16] = {};
        // Byte 4 gives the class (1 is 32-bit, 2 is 64-bit) and byte 5 the byte order (1 little, 2
        // big). Other values are refused because every later offset and number depends on these
        // two. A file shorter than 16 bytes gets the same error.
        if (!ReadAt(0, ident, sizeof ident) || ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' ||
            ident[3] != 'F' || (ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2))
            throw EMorvane(Gbk("文件\"") + PathText(file) + Gbk("\"不是可执行文件"));
        m_is64 = ident[4] == 2;
        m_big = ident[5] == 2;
    }

    // The descriptor of the first note of that owner and type, or false.
    bool FindNote(std::string_view owner, uint32_t type, std::vector<unsigned char>& desc) {
        std::array<unsigned char, 64> h{};
        if (!ReadAt(0, h.data(), m_is64 ? 64 : 52))
            return false;
        // In each pair the first offset and width belong to the 64-bit header, the second to the
        // 32-bit one.
        const uint64_t shoff = m_is64 ? Get(&h[40], 8) : Get(&h[32], 4);
        const uint64_t shentsize = Get(&h[m_is64 ? 58 : 46], 2);
        uint64_t shnum = Get(&h[m_is64 ? 60 : 48], 2);
        const uint64_t phoff = m_is64 ? Get(&h[32], 8) : Get(&h[28], 4);
        const uint64_t phentsize = Get(&h[m_is64 ? 54 : 42], 2);
        const uint64_t phnum = Get(&h[m_is64 ? 56 : 44], 2);

        // Entries may be longer than the standard size: the loop steps by shentsize but reads only
        // the fields it knows. Shorter ones would make fields overlap the next entry, so such a
        // table is not used.
        if (shoff != 0 && shentsize >= (m_is64 ? 64u : 40u)) {
            std::array<unsigned char, 64> s{};
            // More sections than the header can count: the number stands in section 0.
            if (shnum == 0 && ReadAt(shoff, s.data(), shentsize > 64 ? 64 : shentsize))
                shnum = m_is64 ? Get(&s[32], 8) : Get(&s[20], 4);
            // The cap bounds the work when a damaged file claims a huge count in section 0.
            for (uint64_t i = 0; i < shnum && i < 65536; ++i) {
                if (!ReadAt(shoff + i * shentsize, s.data(), m_is64 ? 64 : 40))
                    break;
                if (Get(&s[4], 4) != kShtNote)
                    continue;
                const uint64_t off = m_is64 ? Get(&s[24], 8) : Get(&s[16], 4);
                const uint64_t size = m_is64 ? Get(&s[32], 8) : Get(&s[20], 4);
                const uint64_t align = m_is64 ? Get(&s[48], 8) : Get(&s[32], 4);
                // An executable may hold several note sections, such as a build ID, so a miss here
                // moves on to the next one.
                if (SearchNotes(off, size, align, owner, type, desc))
                    return true;
            }
            // A usable section table decides alone; the segments below are not tried after it.
            return false;
        }
        // No section table (a fully stripped file): the loader's note segments.
        if (phoff != 0 && phentsize >= (m_is64 ? 56u : 32u)) {
            std::array<unsigned char, 56> p{};
            // No cap is needed here: phnum comes from a two-byte field and cannot exceed 65535.
            for (uint64_t i = 0; i < phnum; ++i) {
                if (!ReadAt(phoff + i * phentsize, p.data(), m_is64 ? 56 : 32))
                    break;
                if (Get(&p[0], 4) != kPtNote)
                    continue;
                // The size taken is the one in the file, not the one in memory, since the notes
                // are read from disk.
                const uint64_t off = m_is64 ? Get(&p[8], 8) : Get(&p[4], 4);
                const uint64_t size = m_is64 ? Get(&p[32], 8) : Get(&p[16], 4);
                const uint64_t align = m_is64 ? Get(&p[48], 8) : Get(&p[28], 4);
                if (SearchNotes(off, size, align, owner, type, desc))
                    return true;
            }
        }
        return false;
    }

    // A 32-bit word of a note's descriptor, in the file's byte order.
    uint32_t Word(const std::vector<unsigned char>& desc, size_t at) const {
        // The caller must make sure that desc holds at least at + 4 bytes; nothing is checked
        // here.
        return static_cast<uint32_t>(Get(&desc[at], 4));
    }

private:
    bool ReadAt(uint64_t off, unsigned char* buf, uint64_t n) {
        // An earlier short read leaves the stream in a failed state, in which seeking and reading
        // would do nothing. Clearing it lets one object go on after a failed read.
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(off));
        m_in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
        return m_in.gcount() == static_cast<std::streamsize>(n);
    }

    // Builds the value from the lowest byte up, so the host's own byte order plays no part. The
    // bytes 12 34 (hex) give 0x3412 in a little-endian file and 0x1234 in a big-endian one. Size
    // may be at most 8.
    uint64_t Get(const unsigned char* p, int size) const {
        uint64_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= static_cast<uint64_t>(p[m_big ? size - 1 - i : i]) << (8 * i);
        return v;
    }

    // Walks the notes of one area and copies the descriptor of the first match into desc, which
    // stays untouched otherwise. The area is read whole first, so its size is limited before
    // memory is taken for it.
    bool SearchNotes(uint64_t off, uint64_t size, uint64_t align, std::string_view owner, uint32_t type,
                     std::vector<unsigned char>& desc) {
        if (size == 0 || size > kMaxNoteArea)
            return false;
        std::vector<unsigned char> area(size);
        if (!ReadAt(off, area.data(), size))
            return false;
        // Notes are padded to 4 bytes, or to 8 in areas aligned so (GNU property notes).
        const uint64_t pad = align == 8 ? 8 : 4;
        auto up = [pad](uint64_t n) { return (n + pad - 1) / pad * pad; };
        uint64_t pos = 0;
        // A note starts with three 4-byte words: name size, descriptor size and type. For the
        // record this file emits, at pos 0 with 4-byte padding, the name is at 12, the descriptor
        // at 20 and the next note at 28.
        while (pos + 12 <= size) {
            const uint64_t namesz = Get(&area[pos], 4);
            const uint64_t descsz = Get(&area[pos + 4], 4);
            const uint64_t ntype = Get(&area[pos + 8], 4);
            const uint64_t name = pos + 12;
            const uint64_t descAt = name + up(namesz);
            // The order matters: once descAt is known to lie within the area, size - descAt cannot
            // wrap around. A note that runs past the end stops the search of this area, as the
            // place of the next one is then unknown.
            if (descAt > size || descsz > size - descAt)
                return false;
            std::string_view noteName(reinterpret_cast<const char*>(&area[name]), namesz);
            // The stored name size counts the closing zero, which the owner passed in does not
            // have.
            if (!noteName.empty() && noteName.back() == '\0')
                noteName.remove_suffix(1);
            if (ntype == type && noteName == owner) {
                desc.assign(area.begin() + static_cast<std::ptrdiff_t>(descAt),
                            area.begin() + static_cast<std::ptrdiff_t>(descAt + descsz));
                return true;
            }
            pos = descAt + up(descsz);
        }
        return false;
    }

    std::ifstream m_in;
    bool m_is64 = true;
    bool m_big = false;
};

} // namespace

// Throws EInOutError when the file cannot be opened, and EMorvane when it is not ELF or has no
// version note. The file need not be for this machine, since its words are read in its own byte
// order.
FileVersion GetFileVersion(const std::filesystem::path& file) {
    ElfFile elf(file);
    std::vector<unsigned char> desc;
    // Both words must be there before Word may read at 0 and 4.
    if (!elf.FindNote(kNoteOwner, kNoteVersionType, desc) || desc.size() < 8)
        throw EMorvane(Gbk("文件\"") + PathText(file) + Gbk("\"没有版本信息"));
    const uint32_t ms = elf.Word(desc, 0);
    const uint32_t ls = elf.Word(desc, 4);
    FileVersion v;
    v.Major = static_cast<uint16_t>(ms >> 16);
    v.Minor = static_cast<uint16_t>(ms & 0xFFFF);
    v.Release = static_cast<uint16_t>(ls >> 16);
    v.Build = static_cast<uint16_t>(ls & 0xFFFF);
    return v;
}

// On Linux this path leads to the running executable, so each program that links the library
// reports its own record.
FileVersion GetFileVersion() { return GetFileVersion("/proc/self/exe"); }

std::string VersionText(const FileVersion& v) {
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) + "." +
           std::to_string(v.Build);
}

// Takes four parts separated by dots and packs them as the note does. Empty text gives false, a
// bad part throws EConvertError, and in both cases high and low keep their old values because they
// are set last.
bool ParseVersion(std::string_view text, uint32_t& high, uint32_t& low) {
    if (text.empty())
        return false;
    // A negative part would count by its low 16 bits as well: "-1" as 65535, later than
    // any version there is.
    auto number = [](std::string_view part) {
        const int32_t v = StrToInt(part);
        if (v < 0)
            throw EConvertError("'" + std::string(part) + "' is not a valid version part");
        return static_cast<uint32_t>(v);
    };
    uint32_t parts[4] = {};
    for (int i = 0; i < 3; ++i) {
        // Without a "." the part before it is empty, and the text stays as it is.
        size_t dot = text.find('.');
        std::string_view part = dot == std::string_view::npos ? std::string_view() : text.substr(0, dot);
        parts[i] = number(part);
        if (dot != std::string_view::npos)
            text.remove_prefix(dot + 1);
    }
    parts[3] = number(text);
    high = (parts[0] & 0xFFFF) << 16 | (parts[1] & 0xFFFF);
    low = (parts[2] & 0xFFFF) << 16 | (parts[3] & 0xFFFF);
    return true;
}

bool IsNewerVersion(uint32_t highA, uint32_t lowA, uint32_t highB, uint32_t lowB) {
    if (highA == highB)
        return lowA > lowB;
    return highA > highB;
}

std::string UpdateHost() {
    const char* env = std::getenv("MORVANE_UPDATE_HOST");
    // A variable that is set but empty counts as unset.
    return env && *env ? std::string(env) : std::string(kBuiltInUpdateHost);
}

std::string UpdateUrl(std::string_view path) { return "http://" + UpdateHost() + std::string(path); }

// May be called from another thread than the transfer's. The wake-up happens under the lock so
// that the handle cannot be detached, and then destroyed, between the test and the call.
void UrlTextCancel::Cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

bool UrlTextCancel::Cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

// Storing the handle and testing the flag under one lock closes the gap between them: a Cancel
// that comes earlier is seen here as false, a later one finds the handle and wakes it.
bool UrlTextCancel::Attach(void* multi) {
    std::lock_guard lock(m_mutex);
    m_multi = multi;
    return !m_cancelled;
}

namespace {

// State shared by the two callbacks and GetURLText. The flags record why a callback stopped the
// transfer, which curl's result code alone does not tell.
struct UrlTransfer {
    std::string body;
    size_t limit = 0;
    bool tooLarge = false;
    long readTimeoutMs = 0;
    bool stalled = false;
    // No real count is -1, so the first progress call always starts the read clock afresh, even at
    // 0 bytes.
    curl_off_t lastBytes = -1;
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
};

size_t OnUrlData(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<UrlTransfer*>(user);
    const size_t len = size * n;
    // A block that would pass the limit is refused whole: with a limit of 100 and 90 bytes held,
    // 10 more fit and 11 do not. Returning less than was offered makes curl end the transfer with
    // an error.
    if (t->body.size() + len > t->limit) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, len);
    return len;
}

// Ends the transfer when no byte has arrived for the read time-out.
int OnUrlProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<UrlTransfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Any change counts as activity, also a drop to a smaller count. Until the first byte the
    // count stays 0, so waiting for the server uses up the read time-out too.
    if (dlnow != t->lastBytes) {
        t->lastBytes = dlnow;
        t->lastData = now;
        return 0;
    }
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - t->lastData).count() > t->readTimeoutMs) {
        t->stalled = true;
        // A non-zero return makes curl abort the transfer.
        return 1;
    }
    return 0;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

} // namespace

// Returns the body of a 2xx answer; every other end is an exception, ERequestCancelled for a
// cancellation and EHttpError for the failures told apart below. Blocks the calling thread
// meanwhile.
std::string GetURLText(const std::string& url, const UrlTextOptions& options) {
    static std::once_flag once;
    // The global set-up has to come before the first handle, and call_once keeps simultaneous
    // first calls from running it twice.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const ProxyAddress browser = GetBrowserProxyFor("http");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        throw EHttpError("HTTP client could not be created");
    CURL* c = easy.get();
    UrlTransfer t;
    t.limit = options.MaxBodyBytes;
    t.readTimeoutMs = options.ReadTimeoutMs;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Both options are needed: the first limits the address given, the second the addresses a
    // redirect may lead to.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.MaxRedirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.ConnectTimeoutMs);
    // Keeps curl from using signals for its time-outs, which do not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    ApplyTrustAndDecoding(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnUrlData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Curl calls the progress function only when this is switched off, and the read time-out
    // depends on it.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnUrlProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (!browser.Host.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, browser.Host.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(browser.Port));
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, CURLPROXY_HTTP);
        // An empty list overrides the no_proxy environment variable, which could otherwise send
        // some hosts past the proxy.
        curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    } else {
        // Direct, whatever the environment's proxy variables say.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }

    UrlTextCancel* cancel = options.Cancel;
    // Declared after multi and therefore destroyed before it, on exceptions too, so Cancel never
    // wakes a handle that is already gone.
    struct Detach {
        UrlTextCancel* cancel;
        ~Detach() {
            if (cancel)
                cancel->Attach(nullptr);
        }
    } detach{cancel};
    // False means the cancellation came before the start; nothing has been sent yet.
    if (cancel && !cancel->Attach(multi.get()))
        throw ERequestCancelled("cancelled: " + url);
    curl_multi_add_handle(multi.get(), c);

    // The overall limit is kept here rather than by the client, so that the message can
    // tell it from the connect time-out.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.TotalTimeoutMs);
    CURLcode rc = CURLE_OK;
    bool finished = false, overdue = false, cancelled = false;
    // Each round moves the transfer on, then looks for its end, a cancellation and the deadline,
    // in that order. An answer that is complete therefore wins over a cancellation or deadline
    // reached in the same round.
    while (!finished) {
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
            if (m->msg == CURLMSG_DONE) {
                rc = m->data.result;
                finished = true;
            }
        if (finished)
            break;
        if (cancel && cancel->Cancelled()) {
            cancelled = true;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            overdue = true;
            break;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // Sleeps until there is network activity, a wake-up from Cancel, or the time given. With
        // 5000 ms left that is 200, with 50 left it is 50, so the deadline is not overslept and
        // curl regularly gets to run its progress callback.
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait < 200 ? wait : 200), nullptr);
    }
    // Stays 0 when no answer arrived.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi.get(), c);

    if (cancelled)
        throw ERequestCancelled("cancelled: " + url);
    if (overdue)
        throw EHttpError("overall time-out (no complete answer within " + std::to_string(options.TotalTimeoutMs) +
                         " ms): " + url);
    // The callbacks' own flags come first, because curl reports those stops only as a general
    // write error or abort.
    if (rc != CURLE_OK) {
        if (t.tooLarge)
            throw EHttpError("response body larger than " + std::to_string(options.MaxBodyBytes) + " bytes: " + url);
        if (t.stalled)
            throw EHttpError("read time-out (no data for " + std::to_string(options.ReadTimeoutMs) + " ms): " + url);
        // The connect limit is the only time-out handed to curl in this function; the read and
        // overall limits are reported separately above.
        if (rc == CURLE_OPERATION_TIMEDOUT)
            throw EHttpError("connect time-out: " + url);
        if (rc == CURLE_TOO_MANY_REDIRECTS)
            throw EHttpError("too many redirects: " + url, static_cast<int>(status));
        // Curl does not fill the buffer for every error, so the general text for the code stands
        // in.
        const std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        throw EHttpError("connection failed (" + detail + "): " + url);
    }
    // Redirects have been followed by now, so this is the status of the last answer.
    if (status < 200 || status > 299)
        throw EHttpError("HTTP " + std::to_string(status) + ": " + url, static_cast<int>(status));
    // A member is not moved out on return by itself; without std::move the body would be copied.
    return std::move(t.body);
}

// ParseVersion for text from the network: an empty answer still gives false, and only the
// conversion error is reworded.
bool ParseServerVersion(std::string_view text, uint32_t& high, uint32_t& low) {
    try {
        return ParseVersion(text, high, low);
    } catch (const EConvertError& e) {
        // A page of a captive portal or a proxy would otherwise fill the message box.
        std::string what = e.what();
        // The limit applies to the whole inner message, in bytes: 5000 become 200 plus the three
        // dots.
        if (what.size() > 200)
            what = what.substr(0, 200) + "...";
        throw EConvertError(Gbk("无法读取更新服务器的回答：") + what);
    }
}

} // namespace morvane
