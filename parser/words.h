/*
 * Splitting an export line into words, in place: the path, default option
 * words ("-options") and client words ("host", "host(options)", "(options)").
 */
#ifndef EXPORTENT_WORDS_H
#define EXPORTENT_WORDS_H

#include <stddef.h>

namespace parser {

enum class Word { kFound, kNone, kOpenQuote };

/* Cuts the next blank-separated word at `cursor` and moves past it; `end`
   is the line's terminating NUL. Double quotes are removed; blanks between
   them belong to the word. The word is NUL-terminated where it stands;
   `length` gets its length. */
Word nextWord(char *&cursor, const char *end, char *&word, size_t *length);

/* Decodes the \NNN octal escapes of an export path of `*length` bytes in
   place and gives its new length. False when an escape stands for a NUL
   byte. */
bool decodePath(char *path, size_t *length);

struct ClientWord {
    char *host;    /* empty when the word starts with its option list */
    char *options; /* null when the word has no option list */
    size_t optionsLength;
    /* Whether the host holds no blank, no other control byte and no DEL,
       which would end its word or its line once written out; quotes can
       carry such bytes into a host. */
    bool plainHost;
};

/* Splits a client word of `length` bytes into host and option list; false
   when its parentheses are malformed. */
bool splitClient(char *word, size_t length, ClientWord *client);

} // namespace parser

#endif
