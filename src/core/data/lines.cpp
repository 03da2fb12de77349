#include "data/lines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {
namespace {

// The last CR or LF of [p, e), or null.
const char* LastLineEnd(const char* p, const char* e) {
    const size_t n = static_cast<size_t>(e - p);
    const auto* cr = static_cast<const char*>(::memrchr(p, '\r', n));
    const auto* lf = static_cast<const char*>(::memrchr(p, '\n', n));
    if (!cr || !lf)
        return cr ? cr : lf;
    return cr > lf ? cr : lf;
}

} // namespace

void LineBlocks::Feed(std::string_view bytes, const LineBlockFn& block, const DroppedLineFn& dropped) {
    const char* const b = bytes.data();
    const char* const e = b + bytes.size();
    const uint64_t at = m_fed; // where b stands among the bytes fed
    m_fed += bytes.size();
    if (b == e)
        return;
    const char* p = b;
    if (m_afterCr) {
        m_afterCr = false;
        if (*p == '\n')
            ++p;
    }
    auto offsetOf = [&](const char* q) { return at + static_cast<uint64_t>(q - b); };
    // Past the line end at q: a CR that is the last byte may be the first half of a CR LF.
    auto pastEnd = [&](const char* q) {
        if (*q == '\r' && q + 1 == e)
            m_afterCr = true;
        return PastLineEnd(q, e);
    };

    // The line left unfinished by the pieces before.
    if (m_dropping || !m_partial.empty()) {
        const char* end = LineEnd(p, e);
        const auto more = static_cast<size_t>(end - p);
        if (!m_dropping && m_partial.size() + more > kMaxLineBytes) {
            m_dropping = true;
            m_droppingAt = m_partialAt;
            m_partial.clear();
            m_partial.shrink_to_fit();
        }
        if (end == e) {
            if (!m_dropping)
                m_partial.append(p, more);
            return;
        }
        if (m_dropping) {
            m_dropping = false;
            if (dropped)
                dropped(m_droppingAt, offsetOf(end) - m_droppingAt);
            p = pastEnd(end);
        } else {
            const char* past = pastEnd(end);
            m_partial.append(p, static_cast<size_t>(past - p));
            block(m_partial, m_partialAt);
            m_partial.clear();
            p = past;
        }
    }

    // Whole lines up to the last line end, the rest kept for the next piece.
    if (p < e) {
        if (const char* last = LastLineEnd(p, e)) {
            const char* past = pastEnd(last);
            block(std::string_view(p, static_cast<size_t>(past - p)), offsetOf(p));
            p = past;
        }
    }
    if (p < e) {
        const auto rest = static_cast<size_t>(e - p);
        if (rest > kMaxLineBytes) {
            m_dropping = true;
            m_droppingAt = offsetOf(p);
        } else {
            m_partial.assign(p, rest);
            m_partialAt = offsetOf(p);
        }
    }
}

void LineBlocks::Finish(const LineBlockFn& block, const DroppedLineFn& dropped) {
    if (m_dropping) {
        if (dropped)
            dropped(m_droppingAt, m_fed - m_droppingAt);
    } else if (!m_partial.empty()) {
        block(m_partial, m_partialAt);
    }
    const uint64_t fed = m_fed;
    Reset();
    m_fed = fed;
}

void LineBlocks::Reset() {
    m_partial.clear();
    m_partial.shrink_to_fit();
    m_partialAt = 0;
    m_dropping = false;
    m_droppingAt = 0;
    m_afterCr = false;
    m_fed = 0;
}

uint64_t FeedFile(int fd, uint64_t from, uint64_t upTo, LineBlocks& blocks, const LineBlockFn& block,
                  const DroppedLineFn& dropped, int& err) {
    err = 0;
    // A piece no larger than what there is to read: the window reads the journal's few new
    // lines every few seconds. A file that grows meanwhile is read on in pieces of that size.
    struct stat st {};
    uint64_t expected = kLineReadPiece;
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= from)
        expected = std::min<uint64_t>(upTo, static_cast<uint64_t>(st.st_size)) - from;
    const size_t pieceSize = static_cast<size_t>(std::clamp<uint64_t>(expected, 4096, kLineReadPiece));
    const auto piece = std::make_unique_for_overwrite<char[]>(pieceSize);
    uint64_t pos = from;
    while (pos < upTo) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(pieceSize, upTo - pos));
        const ssize_t n = ::pread(fd, piece.get(), want, static_cast<off_t>(pos));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0)
            break;
        pos += static_cast<uint64_t>(n);
        blocks.Feed(std::string_view(piece.get(), static_cast<size_t>(n)), block, dropped);
    }
    return pos - from;
}

} // namespace morvane
