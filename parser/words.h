/*
 * Splitting an export line into words, in place, the way the server's tools
 * read them: the path, default option words ("-options") and client words
 * ("host", "host(options)", "(options)").
 */
#ifndef EXPORTENT_WORDS_H
#define EXPORTENT_WORDS_H

#include <stddef.h>

namespace parser {

enum class Word {
    kFound,   /* a word, maybe empty once cut at a NUL byte */
    kEmpty,   /* no byte where a word was due: a pair of quotes, or a
                 carriage return, vertical tab or form feed after blanks */
    kNone,    /* the end of the line */
    kTooLong, /* the word does not fit the reading buffer */
};

/* The reading buffers of the server's tools: a word and its terminating
   NUL must fit, counting the raw bytes of an escape until it is decoded. */
constexpr size_t kPathWordBuffer = 1025;
constexpr size_t kClientWordBuffer = 512;

/* Cuts the next word at `cursor` and moves past the byte that ends it;
   `end` is the line's terminating NUL (the line may hold other NUL bytes).
   Spaces, tabs and NUL bytes before the word are passed over; the word
   ends at a blank or NUL byte outside double quotes. The quotes are
   removed, and a backslash with three octal digits (\000 to \377) is one
   byte, also where the digits follow an escape already decoded. The word
   is NUL-terminated where it stands and ends at its first NUL byte;
   `length` gets its length. `buffer` is the reading buffer's size. */
Word nextWord(char *&cursor, const char *end, size_t buffer, char *&word, size_t *length);

struct ClientWord {
    char *host;    /* empty when the word starts with its option list */
    char *options; /* null when the word has no option list */
    size_t optionsLength;
};

/* Splits a client word of `length` bytes into host and option list at its
   first '('; false when the option list's first ')' is not the word's
   last byte. */
bool splitClient(char *word, size_t length, ClientWord *client);

} // namespace parser

#endif
