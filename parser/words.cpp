#include "words.h"

#include <string.h>

#include "text.h"

namespace parser {

Word nextWord(char *&cursor, const char *end, char *&word, size_t *length)
{
    char *in = cursor;
    while (isExportBlank(*in))
        ++in;
    if (!*in) {
        cursor = in;
        return Word::kNone;
    }
    word = in;
    /* The plain part of the word ends at a blank, a double quote or the end
       of the line; a search for bytes below '#' finds each of them, and
       passes over the few others it finds ('!', other control bytes). */
    for (;;) {
        in = bytes8::findMarked(in, end, [](uint64_t x) { return bytes8::below(x, '#'); });
        if (!*in || *in == '"' || isExportBlank(*in))
            break;
        ++in;
    }
    if (*in != '"') {
        /* No quotes: the word stays where it is. */
        cursor = *in ? in + 1 : in;
        *in = '\0';
        *length = static_cast<size_t>(in - word);
        return Word::kFound;
    }
    char *out = in;
    bool quoted = false;
    while (char c = *in) {
        ++in;
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && isExportBlank(c))
            break;
        else
            *out++ = c;
    }
    /* `out` never passes `in`, so the terminator lands inside this word or
       on the blank that ended it. */
    *out = '\0';
    *length = static_cast<size_t>(out - word);
    cursor = in;
    return quoted ? Word::kOpenQuote : Word::kFound;
}

static bool isOctal(char c) { return c >= '0' && c <= '7'; }

bool decodePath(char *path, size_t *length)
{
    char *in = static_cast<char *>(memchr(path, '\\', *length));
    if (!in)
        return true;
    char *out = in;
    while (*in) {
        /* Three octal digits make one byte (\000 to \377); any other
           backslash stands for itself. */
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && isOctal(in[2]) && isOctal(in[3])) {
            int value = (in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0');
            if (value == 0)
                return false;
            *out++ = static_cast<char>(value);
            in += 4;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    *length = static_cast<size_t>(out - path);
    return true;
}

bool splitClient(char *word, size_t length, ClientWord *client)
{
    /* One pass over the host: up to its '(' (or the end), checking on the
       way for a ')' and for bytes that are not plain. */
    const char *end = word + length;
    char *open = nullptr;
    bool plain = true;
    const auto hostMarks = [](uint64_t x) {
        return bytes8::below(x, 0x21) | bytes8::below(x ^ (bytes8::kOnes * '('), 2) | bytes8::equal(x, 0x7F);
    };
    for (char *p = word;;) {
        p = bytes8::findMarked(p, end, hostMarks);
        if (p == end)
            break;
        if (*p == '(') {
            open = p;
            break;
        }
        if (*p == ')')
            return false;
        plain = false;
        ++p;
    }
    client->plainHost = plain;
    if (!open) {
        if (!length)
            return false;
        client->host = word;
        client->options = nullptr;
        client->optionsLength = 0;
        return true;
    }
    const size_t hostLength = static_cast<size_t>(open - word);
    size_t rest = length - hostLength;
    if (open[rest - 1] != ')')
        return false;
    open[rest - 1] = '\0';
    *open = '\0';
    client->host = word;
    client->options = open + 1;
    client->optionsLength = rest - 2;
    return true;
}

} // namespace parser
