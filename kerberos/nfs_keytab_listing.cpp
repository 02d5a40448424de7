/*
 * The scanner of klist's key listing ("klist -ke PATH"): its header and its
 * key lines. Part of the key list's unit, in whose name it logs.
 */
#define NFS_UNIT "nfs_keytab_info_get"

#include "nfs_keytab_listing.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "log.h"
#include "owners.h"
#include "vekonfs.h"

namespace {

/* klist prints a header of three lines before the key lines. */
constexpr int kHeaderLines = 3;

/* A line buffer that grows to the longest line, freed on every way out. */
struct LineBuffer {
    char *text = nullptr;
    size_t size = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer() { free(text); }
};

/*
 * Reads the next line, up to and including its line feed, as getline does;
 * false at the end of the stream, on a read error, or (errno ENOMEM) when
 * the buffer cannot grow. A read that a signal interrupts (a handler of the
 * caller's installed without SA_RESTART) is taken up again where it
 * stopped: getline would give up there, or hand back half a line. One byte
 * at a time, so that nothing read before the interruption is lost.
 */
bool readLine(FILE *stream, LineBuffer &line)
{
    size_t length = 0;
    for (;;) {
        const int c = getc(stream);
        if (c == EOF) {
            if (ferror(stream) && errno == EINTR) {
                clearerr(stream);
                continue;
            }
            break;
        }
        if (length + 2 > line.size) {
            const size_t size = line.size ? 2 * line.size : 128;
            char *grown = static_cast<char *>(realloc(line.text, size));
            if (!grown)
                return false; /* errno is ENOMEM */
            line.text = grown;
            line.size = size;
        }
        line.text[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (length == 0)
        return false;
    line.text[length] = '\0';
    return true;
}

/* What parts the fields of a key line: the C locale's white space, the line end included. */
bool isListingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

/*
 * klist's header, line by line: "Keytab name: TYPE:PATH", the column titles
 * "KVNO Principal", and a rule of dashes. Key lines count only after it, so
 * that nothing before it, and no listing of another program, is taken for a
 * key.
 */
bool isHeaderLine(int number, const char *line)
{
    switch (number) {
    case 1:
        return strncmp(line, "Keytab name: ", 13) == 0;
    case 2:
        return strncmp(line, "KVNO ", 5) == 0;
    default:
        return line[0] == '-' && line[strspn(line, "- \t\r\n")] == '\0';
    }
}

/* The text from `from` up to `to`, cut to the field and terminated. */
template <size_t N> void copyCut(char (&field)[N], const char *from, const char *to)
{
    const size_t length = std::min(static_cast<size_t>(to - from), N - 1);
    memcpy(field, from, length);
    field[length] = '\0';
}

/*
 * "   2 nfs/host@REALM (aes256-cts-hmac-sha1-96) ": the key version number,
 * blanks, the principal, blanks and the encryption type in parentheses. The
 * principal is everything up to the blanks before the last opening
 * parenthesis, blanks inside it included ("nfs/nas@MY REALM"), so that it is
 * never taken cut; longer texts than the fields are cut to them.
 */
bool scanKeyLine(const char *line, NFSKeytabEntry &key)
{
    char *end = nullptr;
    errno = 0;
    const long kvno = strtol(line, &end, 10);
    if (end == line || errno == ERANGE || kvno < INT_MIN || kvno > INT_MAX)
        return false;
    const char *principal = end;
    while (isListingSpace(*principal))
        ++principal;
    const char *open = strrchr(principal, '(');
    if (!open || open == principal || !isListingSpace(open[-1]))
        return false;
    const char *close = strchr(open + 1, ')');
    if (!close || close == open + 1)
        return false;
    const char *principalEnd = open;
    while (principalEnd > principal && isListingSpace(principalEnd[-1]))
        --principalEnd;
    if (principalEnd == principal)
        return false;
    key.kvno = static_cast<int>(kvno);
    copyCut(key.principal, principal, principalEnd);
    copyCut(key.enctype, open + 1, close);
    return true;
}

} // namespace

int vekonfs::krb::scanKeytabListing(FILE *listing, NFSKeytabEntry **head)
{
    vekonfs::TailAppender<NFSKeytabEntry> keys(head);
    LineBuffer line;
    bool header = true; /* the header's lines are all there so far */
    for (int number = 1; readLine(listing, line); ++number) {
        if (number <= kHeaderLines) {
            header = header && isHeaderLine(number, line.text);
            continue;
        }
        NFSKeytabEntry scanned;
        memset(&scanned, 0, sizeof scanned);
        if (!header || !scanKeyLine(line.text, scanned))
            continue;

        auto *entry = static_cast<NFSKeytabEntry *>(malloc(sizeof(NFSKeytabEntry)));
        if (!entry) {
            NFS_LOG("Failed to allocate memory: errno=%s", strerror(errno));
            return -1;
        }
        memcpy(entry, &scanned, sizeof *entry);
        keys.append(entry);
    }
    /* The reader stops at the end and also when it cannot grow the line
       buffer: a listing that was not read to its end is no shorter listing. */
    if (ferror(listing) || !feof(listing)) {
        const int error = errno ? errno : EIO;
        if (error == ENOMEM)
            NFS_LOG("Failed to allocate memory: errno=%s", strerror(error));
        else
            NFS_LOG("Failed to read the key listing: errno=%s", strerror(error));
        return -1;
    }
    return 0;
}
