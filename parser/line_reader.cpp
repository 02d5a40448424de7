#include "line_reader.h"

#include <errno.h>

#include "text.h"

namespace exportsfile {

int LineReader::open(const char *path)
{
    close();
    FILE *f = fopen(path, "re");
    if (!f)
        return errno ? errno : EIO;
    file_.reset(f);
    return 0;
}

void LineReader::close()
{
    file_.reset();
    line_.release();
    more_.release();
    count_ = first_ = 0;
    inQuote_ = heldNul_ = false;
    error_ = 0;
}

ssize_t LineReader::readPhysical(Buffer<char> &into)
{
    errno = 0;
    ssize_t n = getline(into.storage(), into.capacity(), file_.get());
    if (n < 0) {
        /* getline gives -1 both at the end and on failure; only a clean end
           of file is the end of the table. */
        if (ferror(file_.get()) || !feof(file_.get()))
            error_ = errno ? errno : EIO;
        return -1;
    }
    ++count_;
    char *text = into.data();
    if (n > 0 && text[n - 1] == '\n')
        --n;
    if (memchr(text, '\0', static_cast<size_t>(n)))
        heldNul_ = true;
    return n;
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
        } else if (isBlank(c)) {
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

int LineReader::takeText(char *text, size_t length, bool first)
{
    bool comment = false;
    bool scanned = memchr(text, '#', length) != nullptr;
    if (scanned)
        length = commentStart(text, length, inQuote_, comment);
    bool continues = !comment && length > 0 && text[length - 1] == '\\';
    if (continues) {
        --length;
        /* Without a number sign the quote state was not followed; it only
           matters when the line goes on. */
        if (!scanned && oddQuotes(text, length))
            inQuote_ = !inQuote_;
    }
    if (first)
        line_.setSize(length);
    else if (!line_.append(text, length))
        return -1;
    if (continues && !line_.push(' '))
        return -1;
    return continues ? 1 : 0;
}

LineReader::Result LineReader::next()
{
    if (!file_)
        return kEnd;
    heldNul_ = inQuote_ = false;
    ssize_t n = readPhysical(line_);
    if (n < 0)
        return error_ ? kError : kEnd;
    first_ = count_;
    int more = takeText(line_.data(), static_cast<size_t>(n), true);
    while (more > 0) {
        ssize_t m = readPhysical(more_);
        if (m < 0) {
            if (error_)
                return kError;
            break;
        }
        more = takeText(more_.data(), static_cast<size_t>(m), false);
    }
    if (more < 0 || !line_.push('\0')) {
        error_ = ENOMEM;
        return kError;
    }
    return kLine;
}

} // namespace exportsfile
