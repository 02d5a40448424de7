/*
 * The stream a table is written to, and the start of an entry: its escaped
 * path. Part of the table writer's unit; the first of its files, needing
 * none of the others.
 */
#ifndef VEKONFS_RULES_NFS_INTERNAL_LIB_TABLE_STREAM_H
#define VEKONFS_RULES_NFS_INTERNAL_LIB_TABLE_STREAM_H

#include <stdio.h>
#include <string.h>

namespace vekonfs {

/*
 * The stream a table is written to: text is collected here and handed to
 * the file in large pieces, far cheaper than a stdio call per word. A write
 * error of the file shows in failed(), at the latest after flush().
 */
class TableStream {
public:
    /* The path bytes to escape are those of the locale current at the start.
       Without a file the text is only counted. */
    explicit TableStream(FILE *file);
    TableStream(const TableStream &) = delete;
    TableStream &operator=(const TableStream &) = delete;
    ~TableStream() { flush(); }

    void add(const char *text, size_t len)
    {
        written_ += len;
        if (len <= sizeof buffer_ - used_) {
            memcpy(buffer_ + used_, text, len);
            used_ += len;
            return;
        }
        addSlow(text, len);
    }
    void text(const char *text) { add(text, strlen(text)); }
    /* A word of the layout, whose length is known when compiling. */
    template <size_t N> void literal(const char (&word)[N]) { add(word, N - 1); }
    void ch(char c)
    {
        ++written_;
        if (used_ == sizeof buffer_)
            flush();
        buffer_[used_++] = c;
    }
    /* A signed decimal. */
    void number(int value);

    /* Bytes written so far. */
    size_t written() const { return written_; }

    void flush()
    {
        if (used_ && file_)
            fwrite_unlocked(buffer_, 1, used_, file_);
        used_ = 0;
        ++flushes_;
    }

    /*
     * Keeps what is written from here on in the buffer, with room for at
     * least `room` bytes, so that captured() can hand it out again: the text
     * of one entry, to be used again.
     */
    void startCapture(size_t room)
    {
        if (sizeof buffer_ - used_ < room)
            flush();
        captureStart_ = used_;
        captureFlushes_ = flushes_;
    }
    /* The text written since startCapture(); false when it was flushed meanwhile. */
    bool captured(const char **text, size_t *len) const
    {
        if (flushes_ != captureFlushes_)
            return false;
        *text = buffer_ + captureStart_;
        *len = used_ - captureStart_;
        return true;
    }
    bool failed() const { return file_ && ferror_unlocked(file_) != 0; }
    /* Whether a byte of a path is written as an octal escape. */
    bool escaped(unsigned char c) const { return escape_[c]; }

private:
    void addSlow(const char *text, size_t len)
    {
        if (len > sizeof buffer_ - used_) {
            flush();
            if (len > sizeof buffer_) {
                if (file_)
                    fwrite_unlocked(text, 1, len, file_);
                return;
            }
        }
        memcpy(buffer_ + used_, text, len);
        used_ += len;
    }

    bool escape_[256];
    FILE *file_;
    size_t used_ = 0;
    size_t written_ = 0;
    unsigned long flushes_ = 0;
    size_t captureStart_ = 0;
    unsigned long captureFlushes_ = 0;
    char buffer_[8192];
};

/* Length of the escaped path as NFSExportPathWrite writes it. */
size_t escapedPathLength(const char *path);

} // namespace vekonfs

/* Starts an entry: a line feed and the escaped path. */
void NFSExportPathWrite(vekonfs::TableStream *stream, const char *path);

#endif
