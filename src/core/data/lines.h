#pragma once
// Lines as the history files and the run journal are read, by every reader of them: a
// line ends at CR, LF or CR LF, a last line without an ending counts, and a line longer
// than kMaxLineBytes is unreadable and skipped. Files are read in pieces of a fixed size,
// so neither a long file nor a long line is ever held whole: what comes in is cut into
// blocks of whole lines, and a line that grows past the limit while it straddles pieces
// is dropped as it grows.
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane {

// The longest line a reader takes: history lines run 30 to 50 bytes, journal lines a few
// hundred; anything longer is damage (a crash, a hand edit, another program's output).
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// End of the line that starts at p: the first CR or LF, or e.
[[gnu::always_inline]] inline const char* LineEnd(const char* p, const char* e) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    while (e - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (unsigned m = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)))))
            return p + std::countr_zero(m);
        p += 16;
    }
#endif
    while (p < e && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

// Past the line end at p (CR LF is one); e when p is e.
inline const char* PastLineEnd(const char* p, const char* e) {
    if (p >= e)
        return e;
    return p + ((*p == '\r' && p + 1 < e && p[1] == '\n') ? 2 : 1);
}

// Calls line(view) for each readable line of text, in order, and tooLong(view) for each
// line longer than kMaxLineBytes instead.
template <class Line, class TooLong>
void ForEachLine(std::string_view text, Line&& line, TooLong&& tooLong) {
    const char* p = text.data();
    const char* const e = p + text.size();
    while (p < e) {
        const char* s = p;
        p = LineEnd(p, e);
        const std::string_view v(s, static_cast<size_t>(p - s));
        if (v.size() > kMaxLineBytes) [[unlikely]]
            tooLong(v);
        else
            line(v);
        p = PastLineEnd(p, e);
    }
}

template <class Line>
void ForEachLine(std::string_view text, Line&& line) {
    ForEachLine(text, std::forward<Line>(line), [](std::string_view) {});
}

// A stretch of whole lines and where it starts among the bytes fed.
using LineBlockFn = std::function<void(std::string_view text, uint64_t offset)>;
// A line dropped for its length: where it starts and how many bytes it has, its line end
// not counted.
using DroppedLineFn = std::function<void(uint64_t offset, uint64_t length)>;

// Bytes that come in pieces (reads of a file, a file that grows) cut into blocks of whole
// lines: a block never ends inside a line, nor between the CR and the LF of a CR LF, and
// ForEachLine over the blocks in order gives the lines of all the bytes. What a piece
// leaves of an unfinished line is kept for the next, up to kMaxLineBytes; a line that
// grows past that is dropped, and reported once it ends. A line longer than the limit
// that lies within one piece comes in a block, for ForEachLine to skip.
class LineBlocks {
public:
    void Feed(std::string_view bytes, const LineBlockFn& block, const DroppedLineFn& dropped = {});
    // The bytes have ended: an unfinished last line is a line of its own, in a block or
    // dropped. The blocks start afresh after it.
    void Finish(const LineBlockFn& block, const DroppedLineFn& dropped = {});
    // Forgets what was fed: for bytes read again from their start.
    void Reset();

    // Bytes fed since the start.
    uint64_t Fed() const { return m_fed; }

private:
    std::string m_partial;    // the start of a line not ended yet, at most kMaxLineBytes
    uint64_t m_partialAt = 0; // where it starts
    bool m_dropping = false;  // inside a line past the limit, dropped up to its end
    uint64_t m_droppingAt = 0;
    bool m_afterCr = false;   // the last byte fed was a CR: an LF next ends nothing
    uint64_t m_fed = 0;
};

// The most of a file a reader reads at a time.
inline constexpr size_t kLineReadPiece = 1u << 20;

// Reads the open file fd from offset from up to offset upTo or its end, whichever comes
// first, in pieces of at most kLineReadPiece, feeding each to blocks. Returns the bytes read; err
// is 0, or the errno of a read that failed and stopped it there.
uint64_t FeedFile(int fd, uint64_t from, uint64_t upTo, LineBlocks& blocks, const LineBlockFn& block,
                  const DroppedLineFn& dropped, int& err);

} // namespace morvane
