/*
 * Reads an export table one logical line at a time, as the server's tools
 * join its lines: a line that ends in a backslash goes on in the next one,
 * whose leading spaces and tabs are dropped, inside double quotes too; a
 * line that ends inside double quotes goes on in the next one with its
 * line feed; a backslash or an open quote at the very end of the table,
 * after no line feed, is a byte of its word; and a number sign that starts a word (outside double quotes)
 * comments out the rest of its line, backslash included. The table is read
 * in large blocks; a line that ends where it
 * began is handed out where it lies in the block, and only a continued line
 * is put together in a buffer of its own. Memory holds one block and the
 * current logical line, whatever the table's size.
 */
#ifndef EXPORTENT_LINE_READER_H
#define EXPORTENT_LINE_READER_H

#include <stddef.h>
#include <sys/types.h>

#include "buffers.h"
#include "descriptor.h"

namespace parser {

class LineReader {
public:
    enum Result { kLine, kEnd, kError };

    LineReader() = default;
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader() { close(); }

    /* Opens a table; 0, or the errno of the failed open. */
    int open(const char *path);
    void close();

    /* Reads the next logical line. kError leaves the cause in error(). */
    Result next();

    /* The line just read, NUL-terminated (it may hold NUL bytes of its
       own), comment and line feeds removed but those inside quotes;
       continuation backslashes are blanks. Words may be cut in place. It
       stays valid until the next call of next() or close(). */
    char *text() { return text_; }
    /* Its length, up to the terminating NUL. */
    size_t length() const { return length_; }
    /* The physical line on which it begins (from 1). */
    size_t lineNumber() const { return first_; }
    int error() const { return error_; }

private:
    /* The next physical line, where it lies in the block, and its length
       without the line feed; null at the end of the table or on failure
       (error_ set). The line may be changed in place up to its length. */
    char *readPhysical(size_t *length);
    /* Reads more of the table behind what is not handed out yet; false at
       the end of the table or on failure (error_ set). */
    bool fill();
    enum Join { kEnds, kContinues, kInQuotes };
    /* Cuts a physical line's comment and continuation backslash, and tells
       how the logical line goes on. */
    Join cut(char *text, size_t *length);

    vekonfs::Descriptor fd_;
    /* Bytes of the table read so far and not yet handed out lie in
       [start_, end_); block_[end_] is always a NUL, so a search for the line
       feed stops at the end of what was read. */
    Buffer<char> block_;
    size_t start_ = 0;
    size_t end_ = 0;
    /* Where the search for the current line's feed goes on after a refill. */
    size_t searched_ = 0;
    bool atEnd_ = false;
    /* A continued line, put together. */
    Buffer<char> line_;
    char *text_ = nullptr;
    size_t length_ = 0;
    size_t count_ = 0;
    size_t first_ = 0;
    bool inQuote_ = false;
    /* Whether the physical line just read ended in a line feed: only the
       table's last line may not. */
    bool hadFeed_ = false;
    int error_ = 0;
};

} // namespace parser

#endif
