/*
 * The stream a table is written to, and the start of an entry: its escaped
 * path. Part of the table writer's unit; the first of its files, needing
 * none of the others.
 */
#ifndef VEKONFS_RULES_NFS_INTERNAL_LIB_TABLE_STREAM_H
#define VEKONFS_RULES_NFS_INTERNAL_LIB_TABLE_STREAM_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace vekonfs {

/*
 * The buffers in which the server's tools read a table's words: a path, and
 * a client or default word. A word is read byte by byte as it stands, and
 * an octal escape is turned into its byte once its four bytes are in: the
 * escape must fit whole, and what the word decodes to must leave room for
 * its terminator. Double quotes take no room.
 */
constexpr size_t kPathBuffer = 1025;
constexpr size_t kWordBuffer = 512;

/*
 * What a text of a word is. A path is written in the table's layout, every
 * byte of the escape set as an octal escape, and the third of three escape
 * digits after a backslash as well. A host or an option value gets an
 * escape only where the server's tools would read the byte as something
 * else (a blank, a double quote, a number sign that starts the word); a
 * value holding a blank is written in double quotes instead. A backslash
 * in a host or a value is written as it is, and the third of three escape
 * digits after it as an escape; a '(' in a host, which would end it, makes
 * the word unfit.
 */
enum class WordText { kPath, kHost, kValue };

/* A hash of a byte stream in four lanes of eight bytes, fed in pieces of any size:
   what a table's mark holds of its bytes. */
class ContentHash {
public:
    void add(const char *data, size_t len)
    {
        total_ += len;
        if (held_) {
            const size_t take = len < sizeof block_ - held_ ? len : sizeof block_ - held_;
            memcpy(block_ + held_, data, take);
            held_ += take, data += take, len -= take;
            if (held_ < sizeof block_)
                return;
            mix(block_, 1);
            held_ = 0;
        }
        const size_t blocks = len / sizeof block_;
        mix(data, blocks);
        data += blocks * sizeof block_;
        len -= blocks * sizeof block_;
        memcpy(block_, data, len);
        held_ = len;
    }
    /* The bytes fed so far. */
    uint64_t length() const { return total_; }
    uint64_t value() const
    {
        ContentHash end = *this;
        memset(end.block_ + end.held_, 0, sizeof block_ - end.held_);
        end.mix(end.block_, 1);
        uint64_t h = end.total_;
        for (uint64_t lane : end.lane_)
            h = (h ^ lane) * kMultiplier;
        return h ^ (h >> 29);
    }

private:
    static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    /* Mixes `blocks` blocks of 32 bytes into the lanes, each lane in a
       variable of its own meanwhile: its steps then wait on no store. */
    void mix(const char *p, size_t blocks)
    {
        auto step = [](uint64_t lane, const char *at) {
            uint64_t word;
            memcpy(&word, at, 8);
            const uint64_t x = lane ^ (word * 0xC2B2AE3D27D4EB4Full);
            return ((x << 31) | (x >> 33)) * kMultiplier;
        };
        uint64_t a = lane_[0], b = lane_[1], c = lane_[2], d = lane_[3];
        for (; blocks; --blocks, p += sizeof block_) {
            a = step(a, p);
            b = step(b, p + 8);
            c = step(c, p + 16);
            d = step(d, p + 24);
        }
        lane_[0] = a, lane_[1] = b, lane_[2] = c, lane_[3] = d;
    }
    uint64_t lane_[4] = {1, 2, 3, 4};
    char block_[32];
    size_t held_ = 0;
    uint64_t total_ = 0;
};

/*
 * The stream a table is written to: text is collected here and handed to
 * the file in large pieces, far cheaper than a stdio call per word. A write
 * error of the file, or a write it took short, shows in failed(), at the
 * latest after flush().
 */
class TableStream {
public:
    /* The path bytes to escape are those of the locale current at the start.
       Without a file the text is only counted. kHashed keeps a hash of the
       bytes handed to the file (hash()), for the table's mark. */
    enum Hashing { kUnhashed, kHashed };
    explicit TableStream(FILE *file, Hashing hashing = kUnhashed);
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

    /*
     * The start of a word as the server's tools read it; wordLength() is
     * then the number of bytes the word takes in their buffer (escapes
     * decoded, quotes left out), and unfit() tells whether some byte of it
     * could not be written so that they read it back.
     */
    void beginWord()
    {
        wordStart_ = written_ - unread_;
        unfit_ = false;
    }
    size_t wordLength() const { return written_ - unread_ - wordStart_; }
    bool unfit() const { return unfit_; }

    /*
     * A text within the current word, written so that the server's tools,
     * reading the word into a buffer of `buffer` bytes, get its bytes back:
     * bytes they would take for something else are written as octal
     * escapes, or, where an escape no longer fits, as they are in double
     * quotes; a byte that has no such form marks the word unfit.
     */
    void wordText(const char *text, size_t buffer, WordText kind);
    void markUnfit() { unfit_ = true; }

    void flush()
    {
        if (used_ && file_)
            toFile(buffer_, used_);
        used_ = 0;
        ++flushes_;
    }
    /* The hash of the bytes handed to the file so far: after flush(), of all written. */
    const ContentHash &hash() const { return hash_; }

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
    bool failed() const { return file_ && (shortWrite_ || ferror_unlocked(file_) != 0); }
    /* Whether a byte of a path is written as an octal escape. */
    bool escaped(unsigned char c) const { return escape_[c]; }

private:
    void addSlow(const char *text, size_t len)
    {
        if (len > sizeof buffer_ - used_) {
            flush();
            if (len > sizeof buffer_) {
                if (file_)
                    toFile(text, len);
                return;
            }
        }
        memcpy(buffer_ + used_, text, len);
        used_ += len;
    }

    /* Every byte that goes to the file goes here, and into the hash. A
       memory stream that cannot grow takes a write short without setting
       its error. */
    void toFile(const char *text, size_t len)
    {
        if (fwrite_unlocked(text, 1, len, file_) != len)
            shortWrite_ = true;
        if (hashing_)
            hash_.add(text, len);
    }

    /* Writes the byte as an octal escape. */
    void escape(unsigned char c);
    /* A byte of a word's text that the reader would take for something
       else, at `at` in its buffer: escaped, in quotes, or marking the word
       unfit. `lastDigit`: it would end an escape. */
    void wordByte(unsigned char c, size_t at, size_t buffer, bool lastDigit, bool &quoted);

    bool escape_[256];
    /* The bytes a value may need to escape, and a host (where '(' would end it). */
    bool valueEscape_[256];
    bool hostEscape_[256];
    FILE *file_;
    bool hashing_;
    bool shortWrite_ = false;
    ContentHash hash_;
    size_t used_ = 0;
    size_t written_ = 0;
    /* Bytes written that take no room in the reader's buffer: three of each
       escape, and quotes. */
    size_t unread_ = 0;
    size_t wordStart_ = 0;
    bool unfit_ = false;
    unsigned long flushes_ = 0;
    size_t captureStart_ = 0;
    unsigned long captureFlushes_ = 0;
    char buffer_[8192];
};

/* Whether a path can be written so that the server's tools read it back
   (every byte fits their buffer in its written form); `*written` receives
   the length of its word as NFSExportPathWrite writes it. */
bool pathWritable(const char *path, size_t *written);

} // namespace vekonfs

/* Starts an entry: a line feed and the escaped path, a word of its own
   (stream->unfit() tells whether the server's tools read it back). */
void NFSExportPathWrite(vekonfs::TableStream *stream, const char *path);

#endif
