/*
 * The table stream's numbers and escape set, and the escaped path that
 * starts an entry. Part of the table writer's unit.
 */
#include "nfs_internal_lib_table_stream.h"

#include <ctype.h>
#include <string.h>

namespace vekonfs {

namespace {

/* "00" to "99", so that a number takes one division per two digits. */
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text()
    {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs;

} // namespace

TableStream::TableStream(FILE *file) : file_(file)
{
    for (int c = 0; c < 256; ++c)
        escape_[c] = iscntrl(c) || isspace(c) || c == '"' || c == '#' || c == '\\';
}

void TableStream::number(int value)
{
    char digits[16];
    char *end = digits + sizeof digits;
    char *p = end;
    /* Unsigned arithmetic, so that INT_MIN is printed correctly too. */
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    while (magnitude >= 100) {
        const unsigned pair = magnitude % 100;
        magnitude /= 100;
        p -= 2;
        memcpy(p, kDigitPairs.text + 2 * pair, 2);
    }
    if (magnitude >= 10) {
        p -= 2;
        memcpy(p, kDigitPairs.text + 2 * magnitude, 2);
    } else {
        *--p = static_cast<char>('0' + magnitude);
    }
    if (value < 0)
        *--p = '-';
    add(p, static_cast<size_t>(end - p));
}

} // namespace vekonfs

void NFSExportPathWrite(vekonfs::TableStream *stream, const char *path)
{
    vekonfs::TableStream &out = *stream;
    out.ch('\n');
    const char *span = path;
    for (const char *p = path; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!out.escaped(c))
            continue;
        out.add(span, static_cast<size_t>(p - span));
        const char escaped[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                 static_cast<char>('0' + (c & 7))};
        out.add(escaped, sizeof escaped);
        span = p + 1;
    }
    out.text(span);
}

size_t vekonfs::escapedPathLength(const char *path)
{
    TableStream counter(nullptr);
    NFSExportPathWrite(&counter, path);
    return counter.written() - 1;
}
