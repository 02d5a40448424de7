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

TableStream::TableStream(FILE *file, Hashing hashing) : file_(file), hashing_(hashing == kHashed)
{
    for (int c = 0; c < 256; ++c) {
        escape_[c] = iscntrl(c) || isspace(c) || c == '"' || c == '#' || c == '\\';
        valueEscape_[c] = isspace(c) || c == '"' || c == '#' || c == '\\';
        hostEscape_[c] = valueEscape_[c] || c == '(';
    }
    valueEscape_[0] = hostEscape_[0] = true;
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

void TableStream::escape(unsigned char c)
{
    const char escaped[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
    add(escaped, sizeof escaped);
    unread_ += 3;
}

namespace {

/* The digits of an escape that the server's tools decode: \000 to \377. */
bool decodedEscape(const char *p)
{
    return p[0] >= '0' && p[0] <= '3' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7';
}

} // namespace

void TableStream::wordByte(unsigned char c, size_t at, size_t buffer, bool lastDigit, bool &quoted)
{
    if (quoted && (c == ' ' || c == '\t')) {
        ch(static_cast<char>(c));
        return;
    }
    /* The escape's four bytes must all fit the buffer. */
    if (at + 4 <= buffer) {
        escape(c);
        return;
    }
    /* Too late for an escape: in quotes the byte stands for itself, but for
       a quote, a line feed, or the digit that would end an escape. */
    if (c == '"' || c == '\n' || lastDigit) {
        unfit_ = true;
        escape(c);
        return;
    }
    if (!quoted) {
        ch('"');
        ++unread_;
        quoted = true;
    }
    ch(static_cast<char>(c));
}

void TableStream::wordText(const char *text, size_t buffer, WordText kind)
{
    /* Each table marks the NUL too, which ends the scan. */
    const bool *special = kind == WordText::kPath ? escape_ : kind == WordText::kHost ? hostEscape_ : valueEscape_;
    /* Every byte of the text takes one byte of the reader's buffer. */
    const size_t start = wordLength();
    bool quoted = kind == WordText::kValue && strpbrk(text, " \t") != nullptr;
    if (quoted) {
        ch('"');
        ++unread_;
    }
    const char *span = text;
    const char *p = text;
    for (;;) {
        while (!special[static_cast<unsigned char>(*p)])
            ++p;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!c)
            break;
        const size_t at = start + static_cast<size_t>(p - text);
        if (kind != WordText::kPath) {
            /* In a host or a value a backslash stands for itself unless
               three escape digits follow it, whose last one is then escaped
               so that the four do not read as an escape; a number sign
               within the word stands for itself. A host ends at its first
               '(': no writing keeps one in it. */
            if (c == '(')
                unfit_ = true;
            if (c == '\\' && decodedEscape(p + 1)) {
                add(span, static_cast<size_t>(p + 3 - span));
                wordByte(static_cast<unsigned char>(p[3]), at + 3, buffer, true, quoted);
                p += 4;
                span = p;
                continue;
            }
            if (c == '\\' || c == '(' || (c == '#' && at > 0)) {
                ++p;
                continue;
            }
        }
        add(span, static_cast<size_t>(p - span));
        wordByte(c, at, buffer, false, quoted);
        span = ++p;
        /* The reader decodes any four bytes in its buffer that read as an
           escape, a backslash decoded from one included: three digits of
           an escape after a backslash get the last one escaped. */
        if (c == '\\' && decodedEscape(p)) {
            add(p, 2);
            wordByte(static_cast<unsigned char>(p[2]), at + 3, buffer, true, quoted);
            p += 3;
            span = p;
        }
    }
    add(span, static_cast<size_t>(p - span));
    if (quoted) {
        ch('"');
        ++unread_;
    }
}

} // namespace vekonfs

void NFSExportPathWrite(vekonfs::TableStream *stream, const char *path)
{
    vekonfs::TableStream &out = *stream;
    out.ch('\n');
    out.beginWord();
    out.wordText(path, vekonfs::kPathBuffer, vekonfs::WordText::kPath);
}

bool vekonfs::pathWritable(const char *path, size_t *written)
{
    TableStream counter(nullptr);
    NFSExportPathWrite(&counter, path);
    *written = counter.written() - 1;
    return !counter.unfit();
}
