/*
 * Reads an export table one logical line at a time: a line that ends in a
 * backslash goes on in the next one, and a number sign that starts a word
 * (outside double quotes) comments out the rest of its line, backslash
 * included. Only the current logical line is held in memory.
 */
#ifndef EXPORTENT_LINE_READER_H
#define EXPORTENT_LINE_READER_H

#include <stdio.h>

#include <memory>

#include "buffers.h"

namespace exportsfile {

struct FileCloser {
    void operator()(FILE *f) const noexcept { fclose(f); }
};

class LineReader {
public:
    enum Result { kLine, kEnd, kError };

    /* Opens a table; 0, or the errno of the failed open. */
    int open(const char *path);
    void close();
    bool isOpen() const { return file_ != nullptr; }

    /* Reads the next logical line. kError leaves the cause in error(). */
    Result next();

    /* The line just read, NUL-terminated, comment and line feeds removed;
       continuation backslashes are blanks. Words may be cut in place. */
    char *text() { return line_.data(); }
    /* The physical line on which it begins (from 1). */
    size_t lineNumber() const { return first_; }
    /* Whether it held a NUL byte, which no export line can. */
    bool heldNul() const { return heldNul_; }
    int error() const { return error_; }

private:
    /* Reads one physical line into `into`; its length without the line feed, or -1. */
    ssize_t readPhysical(Buffer<char> &into);
    /* Adds physical text to the logical line: 1 when it continues, 0 when
       it ends, -1 when memory ran out. */
    int takeText(char *text, size_t length, bool first);

    std::unique_ptr<FILE, FileCloser> file_;
    Buffer<char> line_;
    Buffer<char> more_;
    size_t count_ = 0;
    size_t first_ = 0;
    bool inQuote_ = false;
    bool heldNul_ = false;
    int error_ = 0;
};

} // namespace exportsfile

#endif
