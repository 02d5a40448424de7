#include "line_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "open_regular.h"
#include "text.h"

namespace parser {

namespace {

/* What one read of the table asks for; a block grows only for a longer line. */
constexpr size_t kBlockSize = 64 * 1024;

} // namespace

int LineReader::open(const char *path)
{
    close();
    /* A FIFO, socket, device or directory is no table: refused at once,
       without waiting for a FIFO's writer. */
    int fd = vekonfs::openRegular(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno ? errno : EIO;
    fd_.reset(fd);
    return 0;
}

void LineReader::close()
{
    fd_.reset();
    block_.release();
    line_.release();
    start_ = end_ = searched_ = 0;
    atEnd_ = false;
    text_ = nullptr;
    length_ = 0;
    count_ = first_ = 0;
    inQuote_ = hadFeed_ = false;
    error_ = 0;
}

bool LineReader::fill()
{
    if (atEnd_)
        return false;
    /* What is not handed out yet moves to the front; a block that holds
       nothing else (one long line) doubles. */
    const size_t kept = end_ - start_;
    if (start_ > 0) {
        memmove(block_.data(), block_.data() + start_, kept);
        searched_ -= start_;
        start_ = 0;
        end_ = kept;
    }
    const size_t want = kept + kBlockSize > 2 * kept ? kept + kBlockSize : 2 * kept;
    if (!block_.reserve(want + 1)) {
        error_ = ENOMEM;
        return false;
    }
    for (;;) {
        ssize_t n = read(fd_.get(), block_.data() + end_, want - end_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_ = errno ? errno : EIO;
            return false;
        }
        if (n == 0) {
            atEnd_ = true;
            block_.data()[end_] = '\0';
            return false;
        }
        end_ += static_cast<size_t>(n);
        block_.data()[end_] = '\0';
        return true;
    }
}

char *LineReader::readPhysical(size_t *length)
{
    /* The first block; nothing in it: an empty table, or a failure. */
    if (!block_.data() && !fill())
        return nullptr;
    searched_ = start_;
    for (;;) {
        char *data = block_.data();
        /* The line feed, or a NUL: the end mark behind what was read, or a
           NUL byte of the table. */
        char *stop = strchrnul(data + searched_, '\n');
        const size_t at = static_cast<size_t>(stop - data);
        if (at < end_ && *stop == '\n') {
            char *text = data + start_;
            *length = at - start_;
            start_ = at + 1;
            ++count_;
            hadFeed_ = true;
            return text;
        }
        if (at < end_) {
            searched_ = at + 1;
            continue;
        }
        searched_ = end_;
        if (!fill()) {
            if (error_)
                return nullptr;
            if (start_ == end_)
                return nullptr;
            /* The last line has no line feed. */
            char *text = block_.data() + start_;
            *length = end_ - start_;
            start_ = end_;
            ++count_;
            hadFeed_ = false;
            return text;
        }
    }
}

/* Where a comment starts in a physical line (its length when none): at a
   number sign that begins a word outside double quotes. Follows the quote
   state from line to line. */
static size_t commentStart(const char *text, size_t length, bool &inQuote, bool &found)
{
    bool wordStart = true;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '"') {
            inQuote = !inQuote;
            wordStart = false;
        } else if (inQuote) {
            continue;
        } else if (isExportBlank(c) || c == '\0') {
            wordStart = true;
        } else if (c == '#' && wordStart) {
            found = true;
            return i;
        } else {
            wordStart = false;
        }
    }
    return length;
}

static bool oddQuotes(const char *text, size_t length)
{
    bool odd = false;
    for (const char *p = text, *end = text + length; (p = static_cast<const char *>(memchr(p, '"', end - p))); ++p)
        odd = !odd;
    return odd;
}

LineReader::Join LineReader::cut(char *text, size_t *length)
{
    bool comment = false;
    if (memchr(text, '#', *length))
        *length = commentStart(text, *length, inQuote_, comment);
    else if (oddQuotes(text, *length))
        inQuote_ = !inQuote_;
    if (comment)
        return kEnds;
    /* Only a backslash before a line feed continues the line. */
    if (*length > 0 && text[*length - 1] == '\\' && hadFeed_) {
        --*length;
        return kContinues;
    }
    return inQuote_ ? kInQuotes : kEnds;
}

LineReader::Result LineReader::next()
{
    if (!fd_)
        return kEnd;
    inQuote_ = false;
    text_ = nullptr;
    length_ = 0;
    size_t length;
    char *text = readPhysical(&length);
    if (!text)
        return error_ ? kError : kEnd;
    first_ = count_;
    Join join = cut(text, &length);
    if (join == kEnds) {
        /* The common case: the line stands where it was read. */
        text[length] = '\0';
        text_ = text;
        length_ = length;
        return kLine;
    }
    line_.clear();
    if (!line_.append(text, length)) {
        error_ = ENOMEM;
        return kError;
    }
    /* A quote still open where the table ends without a line feed ends there. */
    while (join != kEnds && (join == kContinues || hadFeed_)) {
        /* A continuation is one blank; a line feed inside quotes is kept. */
        if (!line_.push(join == kContinues ? ' ' : '\n')) {
            error_ = ENOMEM;
            return kError;
        }
        text = readPhysical(&length);
        if (!text) {
            if (error_)
                return kError;
            break;
        }
        if (join == kContinues) {
            size_t blanks = 0;
            while (blanks < length && (text[blanks] == ' ' || text[blanks] == '\t'))
                ++blanks;
            text += blanks;
            length -= blanks;
        }
        join = cut(text, &length);
        if (!line_.append(text, length)) {
            error_ = ENOMEM;
            return kError;
        }
    }
    if (!line_.push('\0')) {
        error_ = ENOMEM;
        return kError;
    }
    text_ = line_.data();
    length_ = line_.size() - 1;
    return kLine;
}

} // namespace parser
