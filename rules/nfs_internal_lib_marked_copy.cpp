/*
 * Tables the copy pass would print again byte for byte. A rewrite whose
 * whole output the copy pass, reading it, prints again as it is marks the
 * new table (an extended attribute: its size and a hash of its bytes, kept
 * as the stream wrote them, with the parser, the build of the library and
 * the locale's character classes that printing depends on).
 * The next rewrite of a table whose bytes still fit its mark copies the
 * other shares' lines as they are instead of parsing and printing them
 * again: the result is the same bytes. A table that does not fit its mark
 * (edited by hand, replaced by another program that kept the attribute) is
 * found out by its hash at the end of the copy, and the rewrite starts
 * again through the parser. Part of the table writer's unit.
 */
#define NFS_UNIT "nfs_internal_lib" /* one unit over its files: the name its log lines carry */

#include "nfs_internal_lib.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <optional>

#include "descriptor.h"
#include "file_identity.h"
#include "log.h"
#include "nfs_dl_open_func.h"
#include "nfs_internal_lib_entry_copier.h"
#include "open_regular.h"

namespace vekonfs {

namespace {

constexpr char kMarkName[] = "user.vekonfs.printed";

/* The mark: all fields fixed in size, no padding. */
struct Mark {
    uint32_t version;
    uint32_t classes; /* the locale's control and blank characters, which the escapes follow */
    uint64_t size;
    uint64_t hash;
    FileIdentity parser; /* the parser that reads the layout as it was printed */
    FileIdentity writer; /* the build of the library that printed it */
};

/*
 * The file of the library's build that prints tables: another build may
 * print the same records otherwise, and so must not trust this one's
 * marks. Its file rather than a number of the layout kept by hand: a
 * rebuild is another file, and a change of the layout needs no one to
 * remember a number. Taken once, at the first use, from the file the
 * running code was loaded from; code linked into a program has no name of
 * its own in the link map and is the program's. Null when it cannot be told.
 */
const FileIdentity *writerIdentity()
{
    static const std::optional<FileIdentity> writer = []() -> std::optional<FileIdentity> {
        Dl_info info;
        void *map = nullptr;
        if (!dladdr1(reinterpret_cast<void *>(&markTable), &info, &map, RTLD_DL_LINKMAP) || !map)
            return std::nullopt;
        const char *name = static_cast<const link_map *>(map)->l_name;
        FileIdentity id;
        struct stat st;
        if (!fileIdentity(name && name[0] ? name : "/proc/self/exe", &id, &st))
            return std::nullopt;
        return id;
    }();
    return writer ? &*writer : nullptr;
}

/* The mark that a table printed now would get, but its size and hash; false
   when the parser or the library's own file cannot be found. */
bool markNow(Mark *mark)
{
    *mark = {};
    struct stat parser;
    const FileIdentity *writer = writerIdentity();
    if (!writer || !fileIdentity(kParserPath, &mark->parser, &parser))
        return false;
    mark->version = 2;
    uint32_t classes = 2166136261u;
    for (int c = 0; c < 256; ++c)
        classes = (classes ^ static_cast<uint32_t>((iscntrl(c) ? 1 : 0) | (isspace(c) ? 2 : 0))) * 16777619u;
    mark->classes = classes;
    mark->writer = *writer;
    return true;
}

/* A path word as the writer writes one outside quotes, decoded: bytes and \ooo escapes. False for any other. */
bool decodePath(const char *word, size_t len, char (&path)[EXPORTENT_PATH_SIZE])
{
    size_t out = 0;
    for (size_t i = 0; i < len; ++i) {
        char c = word[i];
        if (c == '"')
            return false;
        if (c == '\\') {
            if (len - i < 4 || !octalEscape(word + i, &c))
                return false;
            i += 3;
        }
        if (out + 1 >= sizeof path)
            return false;
        path[out++] = c;
    }
    path[out] = '\0';
    return out > 0;
}

/*
 * Hands the records of an export table's text to visit(record), through
 * the parser, from a file in memory. 0 when every record was visited, 1
 * when visit refused one, -1 when the text could not be read through the
 * parser to its end without a rejected entry.
 */
template <typename Visit> int eachTextRecord(const char *text, size_t length, Visit visit)
{
    const Descriptor fd(memfd_create("vekonfs-entry", MFD_CLOEXEC));
    if (!fd)
        return -1;
    for (size_t done = 0; done < length;) {
        const ssize_t n = write(fd.get(), text + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd.get());
    ExportTablePass pass;
    if (!pass.open(name))
        return -1;
    bool refused = false;
    const int err = pass.each([&](const exportent &record) { return !(refused = !visit(record)); });
    const char *why;
    if (refused)
        return 1;
    return err || pass.rejectedLine(&why) ? -1 : 0;
}

/* A text collected in memory; false when it could not be. */
struct MemoryText {
    char *data = nullptr;
    size_t length = 0;
    FILE *file = open_memstream(&data, &length);
    /* The stream, unable to grow, took a write short: it sets no error for that. */
    bool cut = false;
    ~MemoryText()
    {
        if (file)
            fclose(file);
        free(data);
    }
    void write(const char *text, size_t len)
    {
        if (fwrite(text, 1, len, file) != len)
            cut = true;
    }
    /* After a table stream wrote into this text and was flushed: whether it took all. */
    void check(const TableStream &stream) { cut = cut || stream.failed(); }
    bool end()
    {
        const bool ok = file && !cut && fflush(file) == 0 && !ferror(file);
        if (file)
            fclose(file);
        file = nullptr;
        return ok && data;
    }
};

} // namespace

void markTable(const char *name, const ContentHash &printed)
{
    Mark mark;
    if (!markNow(&mark))
        return;
    struct stat st;
    const Descriptor fd(openRegular(name, O_RDONLY | O_CLOEXEC, &st));
    constexpr size_t kSize = 64u << 10;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSize]);
    /* The hash is of the bytes the stream handed to the file: all of them
       are in it when the sizes agree. */
    if (!fd || !buffer || static_cast<uint64_t>(st.st_size) != printed.length())
        return;
    ssize_t n;
    while ((n = pread(fd.get(), buffer.get(), kSize, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return;
    /* Its first line read back through the parser shows that the parser
       reads the layout as the copy pass prints it. */
    const size_t got = static_cast<size_t>(n);
    const void *nl = got > 1 ? memchr(buffer.get() + 1, '\n', got - 1) : nullptr;
    const size_t line = nl ? static_cast<size_t>(static_cast<const char *>(nl) - buffer.get()) : got;
    if ((!nl && got == kSize) || !printedAgainAsIs(buffer.get(), line, name))
        return;
    mark.size = printed.length();
    mark.hash = printed.value();
    /* A file system without extended attributes leaves the table unmarked. */
    fsetxattr(fd.get(), kMarkName, &mark, sizeof mark, 0);
}

bool printedAgainAsIs(const char *text, size_t length, const char *table)
{
    MemoryText printed;
    if (!printed.file)
        return false;
    int visited;
    {
        TableStream out(printed.file);
        EntryCopier copier(out, table, nullptr, nullptr, table);
        copier.quiet();
        visited = eachTextRecord(text, length, [&](const exportent &record) { return copier.copy(&record); });
        out.flush();
        printed.check(out);
    }
    return visited == 0 && printed.end() && printed.length == length && memcmp(printed.data, text, length) == 0;
}

bool appendEntry(TableStream &out, const NewEntry &entry, bool readOnly, const char *table, const char *lastLine,
                 bool *printsAgain)
{
    if (!entry.path)
        return true;
    /* Read again, an entry on the path of the line before would join that line. */
    if (strcmp(entry.path, lastLine) == 0)
        *printsAgain = false;
    const ClientAccess access = readOnly ? ClientAccess::kReadOnly : ClientAccess::kAsRuled;
    const char *text = readOnly ? entry.readOnlyText : entry.text;
    size_t length = readOnly ? entry.readOnlyLength : entry.length;
    MemoryText printed;
    if (entry.clients && *printsAgain && printed.file) {
        /* Printed in memory first, to be read back. */
        bool written;
        {
            TableStream memory(printed.file);
            written = NFSExportClientsWrite(&memory, entry.path, entry.clients, access);
            memory.flush();
            printed.check(memory);
        }
        if (!written)
            return false;
        if (!printed.end()) {
            NFS_LOG("Failed to allocate memory for: errno=%s", strerror(ENOMEM));
            NFS_ERR(ERR_NO_MEMORY);
            return false;
        }
        text = printed.data;
        length = printed.length;
    } else if (entry.clients) {
        *printsAgain = false;
        return NFSExportClientsWrite(&out, entry.path, entry.clients, access);
    }
    *printsAgain = *printsAgain && printedAgainAsIs(text, length, table);
    out.add(text, length);
    return true;
}

MarkedCopy copyMarkedTable(TableStream &out, const char *table, const char *target, const char *alsoTarget,
                           const char *tempName, RecordSink *sink, CopyOutcome *outcome)
{
    Mark want, have;
    struct stat st;
    if (!markNow(&want))
        return MarkedCopy::kNotMarked;
    const Descriptor fd(openRegular(table, O_RDONLY | O_CLOEXEC, &st));
    if (!fd || fgetxattr(fd.get(), kMarkName, &have, sizeof have) != static_cast<ssize_t>(sizeof have))
        return MarkedCopy::kNotMarked;
    want.size = have.size;
    want.hash = have.hash;
    if (memcmp(&want, &have, sizeof want) != 0 || have.size != static_cast<uint64_t>(st.st_size) || !st.st_size)
        return MarkedCopy::kNotMarked;

    /* The table is "\n" and a path word before each line: a line is cut at the next line feed. */
    size_t size = 64u << 10;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    MemoryText dropped;
    if (!buffer || (sink && !dropped.file))
        return MarkedCopy::kNotMarked;
    ContentHash hash;
    char path[EXPORTENT_PATH_SIZE], known[EXPORTENT_PATH_SIZE] = "";
    bool drop = false, droppedSinceLine = false, layout = true;
    size_t start = 0, used = 0;
    auto line = [&](const char *at, size_t len) {
        const char *word = at + 1;
        const char *tab = static_cast<const char *>(memchr(word, '\t', len - 1));
        if (at[0] != '\n' || !decodePath(word, tab ? static_cast<size_t>(tab - word) : len - 1, path))
            return layout = false;
        if (strcmp(path, known) != 0) {
            memcpy(known, path, sizeof known);
            drop = (target && namesTarget(path, target)) || (alsoTarget && namesTarget(path, alsoTarget));
        }
        if (drop) {
            droppedSinceLine = true;
            if (sink)
                dropped.write(at, len);
            return true;
        }
        if (droppedSinceLine && strcmp(path, outcome->lastLine) == 0)
            outcome->printsAgain = false;
        droppedSinceLine = false;
        memcpy(outcome->lastLine, path, sizeof outcome->lastLine);
        out.add(at, len);
        return true;
    };
    outcome->printsAgain = true;
    outcome->lastLine[0] = '\0';
    bool atEnd = false;
    while (!atEnd && layout) {
        if (start > 0) {
            memmove(buffer.get(), buffer.get() + start, used - start);
            used -= start;
            start = 0;
        }
        if (used == size) {
            std::unique_ptr<char[]> larger(new (std::nothrow) char[2 * size]);
            if (!larger)
                return MarkedCopy::kDiffers;
            memcpy(larger.get(), buffer.get(), used);
            buffer = std::move(larger);
            size *= 2;
        }
        const ssize_t n = read(fd.get(), buffer.get() + used, size - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return MarkedCopy::kDiffers; /* the parser's pass tells */
        hash.add(buffer.get() + used, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
        atEnd = n == 0;
        while (start < used && layout) {
            const void *nl = used - start > 1 ? memchr(buffer.get() + start + 1, '\n', used - start - 1) : nullptr;
            if (!nl && !atEnd)
                break;
            const size_t next = nl ? static_cast<size_t>(static_cast<const char *>(nl) - buffer.get()) : used;
            line(buffer.get() + start, next - start);
            start = next;
        }
    }
    if (!layout || hash.value() != have.hash)
        return MarkedCopy::kDiffers;
    out.flush();
    if (out.failed()) {
        logWriteFailure(tempName, errno);
        return MarkedCopy::kFailed;
    }
    if (!sink)
        return MarkedCopy::kCopied;
    /* The share's lines went to memory for the sink: losing them would drop its entries. */
    if (!dropped.end()) {
        NFS_LOG("Failed to allocate memory for: errno=%s", strerror(ENOMEM));
        NFS_ERR(ERR_NO_MEMORY);
        return MarkedCopy::kFailed;
    }
    if (dropped.length == 0)
        return MarkedCopy::kCopied;
    size_t taken = 0;
    const int visited = eachTextRecord(dropped.data, dropped.length, [&](const exportent &record) {
        ++taken;
        return sink->take(record, target && namesTarget(record.path, target),
                          alsoTarget && namesTarget(record.path, alsoTarget));
    });
    if (visited < 0 && taken == 0)
        return MarkedCopy::kDiffers; /* read through the parser from the table itself */
    if (visited < 0)
        NFS_LOG("failed to read %s, errno=%s", table, strerror(EIO));
    return visited == 0 ? MarkedCopy::kCopied : MarkedCopy::kFailed;
}

} // namespace vekonfs
