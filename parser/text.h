/* Character classes shared by the line reader and the word splitter. */
#ifndef EXPORTENT_TEXT_H
#define EXPORTENT_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace exportsfile {

/* Blanks separate words; a carriage return counts as one, so tables saved
   with CR LF line ends read the same. */
#define EXPORTENT_BLANKS " \t\r\v\f"

/* The same bytes as EXPORTENT_BLANKS, tested without a loop. */
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

/* Whether a text can stand in a table as it is: it holds no blank and no
   other control character, which would end its word or its line there.
   Quotes can carry such bytes into a host or an option value. */
constexpr bool isPlainText(const char *text)
{
    for (; *text; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

/* The same for `length` bytes, eight at a time: a word of them holds a byte
   below 0x21 exactly when (x - 0x21 in every byte) & ~x has a high bit set
   (n = 0x21 is below 0x80, so no byte at or above it borrows), and a DEL
   exactly when x ^ 0x7F in every byte holds a zero byte. */
inline bool isPlainSpan(const char *text, size_t length)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    auto plain = [](uint64_t x) {
        const uint64_t del = x ^ (kOnes * 0x7F);
        return (((x - kOnes * 0x21) & ~x) | ((del - kOnes) & ~del)) & kHigh ? false : true;
    };
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x;
        memcpy(&x, text + i, 8);
        if (!plain(x))
            return false;
    }
    if (i == length)
        return true;
    /* The rest, filled up with a plain byte. */
    uint64_t x = kOnes * 'a';
    memcpy(&x, text + i, length - i);
    return plain(x);
}

} // namespace exportsfile

#endif
