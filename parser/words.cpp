#include "words.h"

#include <string.h>

#include "text.h"

namespace parser {

namespace {

/* What ends a word outside double quotes: a blank, or a NUL byte. */
inline bool endsWord(char c) { return isExportBlank(c) || c == '\0'; }

inline bool isOctal(char c) { return c >= '0' && c <= '7'; }

/* Decodes the escape that the byte just stored at out[-1] completes, if it
   does; the new end of the word. */
inline char *decodeLast(char *word, char *out)
{
    if (out - word < 4 || out[-4] != '\\' || out[-3] > '3' || !isOctal(out[-3]) || !isOctal(out[-2]) ||
        !isOctal(out[-1]))
        return out;
    out[-4] = static_cast<char>((out[-3] - '0') * 64 + (out[-2] - '0') * 8 + (out[-1] - '0'));
    return out - 3;
}

} // namespace

Word nextWord(char *&cursor, const char *end, size_t buffer, char *&word, size_t *length)
{
    char *in = cursor;
    while (in < end && (*in == ' ' || *in == '\t' || *in == '\0'))
        ++in;
    if (in == end) {
        cursor = in;
        return Word::kNone;
    }
    if (isExportBlank(*in)) {
        /* Blanks other than space and tab are not passed over: where a
           word should start, one is a word of no bytes. */
        cursor = in + 1;
        return Word::kEmpty;
    }
    word = in;
    /* The plain part of the word ends at a blank, a NUL, a double quote or
       the end of the line; a search for bytes below '#' finds each of them,
       and passes over the few others it finds ('!', other control bytes). */
    for (;;) {
        in = bytes8::findMarked(in, end, [](uint64_t x) { return bytes8::below(x, '#'); });
        if (in == end || *in == '"' || endsWord(*in))
            break;
        ++in;
    }
    if (in == end || endsWord(*in)) {
        const size_t raw = static_cast<size_t>(in - word);
        if (raw < buffer) {
            /* No quotes, and the buffer holds even the raw bytes: the word
               stays where it is, its escapes (if any) decoded in place. */
            cursor = in == end ? in : in + 1;
            *in = '\0';
            *length = raw;
            if (memchr(word, '\\', raw)) {
                char *out = word;
                for (const char *p = word; p < in;) {
                    *out++ = *p++;
                    out = decodeLast(word, out);
                }
                *out = '\0';
                *length = strlen(word);
            }
            return Word::kFound;
        }
        /* A long word may still fit once its escapes are decoded. */
        in = word;
    } else if (static_cast<size_t>(in - word) >= buffer) {
        return Word::kTooLong;
    } else if (char *escape = static_cast<char *>(memchr(word, '\\', static_cast<size_t>(in - word)))) {
        /* The bytes before the quote hold an escape: decoded from there. */
        in = escape;
    }
    /* Quotes to remove or escapes to decode, byte by byte as the server's
       tools store them: an escape counts with all its bytes until it is
       complete. `out` never passes `in`. */
    char *out = in;
    bool quoted = false;
    while (in < end) {
        const char c = *in++;
        if (!quoted && endsWord(c))
            break;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        *out++ = c;
        out = decodeLast(word, out);
        if (static_cast<size_t>(out - word) >= buffer)
            return Word::kTooLong;
    }
    cursor = in;
    if (out == word)
        return Word::kEmpty;
    *out = '\0';
    *length = strlen(word);
    return Word::kFound;
}

bool splitClient(char *word, size_t length, ClientWord *client)
{
    client->host = word;
    char *open = static_cast<char *>(memchr(word, '(', length));
    if (!open) {
        client->options = nullptr;
        client->optionsLength = 0;
        return true;
    }
    const size_t rest = static_cast<size_t>(word + length - open);
    /* The option list ends at its first ')', which must end the word. */
    char *close = static_cast<char *>(memchr(open, ')', rest));
    if (!close || close != word + length - 1)
        return false;
    *close = '\0';
    *open = '\0';
    client->options = open + 1;
    client->optionsLength = rest - 2;
    return true;
}

} // namespace parser
