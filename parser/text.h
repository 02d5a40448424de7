/* Character classes shared by the line reader and the word splitter. */
#ifndef EXPORTENT_TEXT_H
#define EXPORTENT_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

namespace parser {

/* The blanks of an export line, which separate its words: space, tab,
   vertical tab, form feed, and a carriage return, so that tables saved with
   CR LF line ends read the same. */
constexpr bool isExportBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

/* The scanners below look at eight bytes of a line at a time. */
namespace bytes8 {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

/* The eight bytes at `p`, the first in the lowest byte, of which those at
   or behind `end` (the line's terminating NUL) read as NUL. */
inline uint64_t load(const char *p, const char *end)
{
    uint64_t x;
    if (end - p >= 8) [[likely]] {
        memcpy(&x, p, 8);
    } else {
        x = 0;
        memcpy(&x, p, static_cast<size_t>(end - p));
    }
    if constexpr (std::endian::native == std::endian::big)
        x = __builtin_bswap64(x);
    return x;
}

/* The high bit of the bytes of `x` below `n` (at most 0x80). A byte may be
   marked wrongly only behind one marked rightly (the borrow runs on), so
   the first marked byte and whether any is marked are exact. */
constexpr uint64_t below(uint64_t x, unsigned n) { return (x - kOnes * n) & ~x & kHigh; }

/* The bytes of `x` equal to `c`, marked the same way. */
constexpr uint64_t equal(uint64_t x, unsigned char c) { return below(x ^ (kOnes * c), 1); }

/* How many bytes of the text come before the first marked one. */
constexpr unsigned firstMarked(uint64_t marks) { return static_cast<unsigned>(std::countr_zero(marks)) / 8; }

/* The first byte from `p` on that `marks` (a function of eight loaded
   bytes, built from below() and equal()) marks; the line's terminating
   NUL at `end` must be one of them. */
template <typename Marks>
inline char *findMarked(char *p, const char *end, Marks marks)
{
    for (;;) {
        if (const uint64_t m = marks(load(p, end)))
            return p + firstMarked(m);
        p += 8;
    }
}

} // namespace bytes8

} // namespace parser

#endif
