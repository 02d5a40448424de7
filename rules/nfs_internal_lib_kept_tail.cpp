/*
 * The kept tail: in a table holding an entry that the server's tools
 * reject, that entry's line and the rest of the table, written again byte
 * for byte after the new entry, or refused where it may hold the target's
 * own entries. Part of the table writer's unit.
 */
#define NFS_UNIT "nfs_internal_lib" /* one unit over its files: the name its log lines carry */

#include "nfs_internal_lib.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "log.h"
#include "open_regular.h"
#include "owners.h"
#include "whole_file.h"

namespace vekonfs {

namespace {

/* The whole table, NUL-terminated; false (errno set) when it cannot be read. */
bool readWhole(const char *table, MallocPtr<char> *text, size_t *length)
{
    struct stat st;
    const Descriptor fd(openRegular(table, O_RDONLY | O_CLOEXEC, &st));
    /* A table that grows meanwhile is read to its end all the same. */
    return fd && readWholeFile(fd.get(), static_cast<size_t>(st.st_size), Growth::kFollow, text, length) ==
                     WholeRead::kRead;
}

/* The text as its words read, for a search: double quotes left out and
   octal escapes decoded, in place. */
void decodeForSearch(char *text)
{
    char *out = text;
    for (const char *p = text; *p; ++p) {
        if (*p == '"')
            continue;
        if (char c; octalEscape(p, &c)) {
            /* An escaped NUL would end the text: a slash ends a name as well. */
            *out++ = c ? c : '/';
            p += 3;
            continue;
        }
        *out++ = *p;
    }
    *out = '\0';
}

/*
 * The word that starts at `p`, as the server's tools read a path into a
 * buffer of kPathBuffer bytes: blanks before it skipped; double quotes left
 * out, and keeping blanks and line feeds within the word; an escape decoded
 * once its four bytes are in the buffer (a backslash decoded from one
 * included); a backslash before a line feed a blank. False for a word that
 * does not fit, which they reject. `*hash`: where its first number sign
 * stands, or the word's length.
 */
bool readPathWord(const char *p, char (&word)[kPathBuffer], size_t *hash)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    size_t n = 0;
    *hash = kPathBuffer;
    for (bool quoted = false; *p; ++p) {
        char c = *p;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == '\\' && p[1] == '\n') {
            if (!quoted)
                break;
            c = ' ';
            for (++p; p[1] == ' ' || p[1] == '\t'; ++p) {
            }
        } else if (!quoted && isspace(static_cast<unsigned char>(c))) {
            break;
        }
        if (n + 1 == kPathBuffer)
            return false;
        if (c == '#' && *hash == kPathBuffer)
            *hash = n;
        word[n++] = c;
        if (char decoded; n >= 4 && octalEscape(word + n - 4, &decoded)) {
            n -= 4;
            word[n++] = decoded;
        }
    }
    word[n] = '\0';
    if (*hash > n)
        *hash = n;
    return true;
}

/*
 * Whether the text may hold an entry of the target: some word that the
 * server's tools could read as a path names it, the library's way
 * (namesTarget: letter case, slashes, "." and ".."). A path starts a line,
 * and a line may start after any line feed once the rejected entry is
 * mended (quotes and continuations before it may read otherwise then), so
 * the first word after every one is tried, and also cut at a number sign,
 * for a reading that takes that for a comment.
 */
bool mayHoldPath(const char *text, const char *target)
{
    if (!target)
        return false;
    char word[kPathBuffer];
    for (const char *line = text; line; line = strchr(line, '\n'), line = line ? line + 1 : nullptr) {
        size_t hash;
        if (!readPathWord(line, word, &hash) || !word[0])
            continue;
        if (namesTarget(word, target))
            return true;
        word[hash] = '\0';
        if (word[0] && namesTarget(word, target))
            return true;
    }
    return false;
}

} // namespace

bool copyTail(TableStream &out, const char *table, int line, const char *target, const char *alsoTarget,
              const char *lastPath)
{
    MallocPtr<char> text;
    size_t length = 0;
    if (!readWhole(table, &text, &length)) {
        NFS_LOG("failed to read %s, errno=%s", table, strerror(errno));
        return false;
    }
    char *start = text.get();
    char *const end = start + length;
    for (int n = 1; n < line && start < end; ++n) {
        char *feed = static_cast<char *>(memchr(start, '\n', static_cast<size_t>(end - start)));
        start = feed ? feed + 1 : end;
    }
    const size_t rest = static_cast<size_t>(end - start);
    /* A NUL byte would end every search. */
    const bool nul = memchr(start, '\0', rest) != nullptr;
    out.ch('\n');
    out.add(start, rest);
    const bool mayHold = nul || mayHoldPath(start, target) || mayHoldPath(start, alsoTarget);
    /* The search for the last path goes over the rest as its words read
       (a refused rewrite's file is thrown away). */
    decodeForSearch(start);
    /* The entry's first line, and as many more as line feeds the last
       path holds (a quoted path may span lines). */
    char *feed = strchr(start, '\n');
    for (const char *p = lastPath; feed && (p = strchr(p, '\n')) != nullptr; ++p)
        feed = strchr(feed + 1, '\n');
    if (feed)
        *feed = '\0';
    const bool sameLine = *lastPath && strstr(start, lastPath);
    if (feed)
        *feed = '\n';
    if (sameLine) {
        NFS_LOG("%s:%d: the server's tools stop reading the table at this entry, after clients of its own; table "
                "left unchanged", table, line);
        return false;
    }
    if (mayHold) {
        NFS_LOG("%s:%d: the server's tools stop reading the table at this entry, and what follows may hold the "
                "share's entries; table left unchanged", table, line);
        return false;
    }
    return true;
}

} // namespace vekonfs
