// The settings-file engine: key/value files ("key=value" lines) and sectioned
// files ("[name]" headings over such lines), read and changed one key at a
// time. Readers accept what people write: blanks and tabs around "=" and
// around heading names, blank lines, "#" and ";" comment lines, CRLF line
// ends. Writers change only the lines of the key concerned, keep every other
// byte, add a missing key in the style of the file's neighbouring lines and
// replace the file through a temporary file and a rename.
#include "settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "descriptor.h"
#include "file_change.h"
#include "file_lock.h"
#include "open_regular.h"
#include "text_check.h"
#include "vekocore.h"

#define NFS_UNIT "settings_file"
#include "log.h"

namespace vekocore {

namespace {

using std::string;
using std::string_view;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// ---- Loading -----------------------------------------------------------

struct FileText {
    string bytes;
    bool exists = false;
    struct stat st = {};
};

// Opens a file to read it whole: the descriptor, or -1 for a missing file
// (*missing set) and for one that exists but is no readable regular file
// (*error set).
int openRegular(const char *file, struct stat *st, bool *missing, int *error)
{
    // Never blocks: a FIFO in place of the file is refused like a directory.
    int fd = vekonfs::openRegular(file, O_RDONLY | O_CLOEXEC, st);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            *missing = true;
        else
            *error = ERR_FILE_OPEN;
    }
    return fd;
}

// Reads until the end of the file or until the buffer is full; false
// (ERR_FILE_READ) when reading fails.
bool readInto(int fd, char *buffer, size_t capacity, size_t *used, int *error)
{
    while (*used < capacity) {
        ssize_t n = read(fd, buffer + *used, capacity - *used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = ERR_FILE_READ;
            return false;
        }
        if (n == 0)
            break;
        *used += static_cast<size_t>(n);
    }
    return true;
}

// Reads the whole file. A missing file loads as empty with exists false.
bool load(const char *file, FileText *text, int *error)
{
    bool missing = false;
    const vekonfs::Descriptor fd(openRegular(file, &text->st, &missing, error));
    if (!fd)
        return missing;
    text->exists = true;
    // Read straight into the text, sized for the whole file; a file that
    // grows meanwhile is read to its end all the same.
    std::string &bytes = text->bytes;
    size_t used = 0;
    bytes.resize(static_cast<size_t>(text->st.st_size) + 1);
    for (;;) {
        if (!readInto(fd.get(), bytes.data(), bytes.size(), &used, error))
            return false;
        if (used < bytes.size()) {
            bytes.resize(used);
            return true;
        }
        bytes.resize(bytes.size() * 2);
    }
}

// ---- Lines -------------------------------------------------------------

enum class Kind { kBlank, kComment, kHeading, kPair, kOther };

struct Line {
    size_t start = 0;
    size_t contentEnd = 0; // before "\n" or "\r\n"
    size_t next = 0;       // start of the next line
    Kind kind = Kind::kOther;
    size_t keyStart = 0, keyEnd = 0;     // pair
    size_t valueStart = 0, valueEnd = 0; // pair
    string_view name;                    // heading

    string_view key(string_view text) const { return text.substr(keyStart, keyEnd - keyStart); }
    string_view value(string_view text) const { return text.substr(valueStart, valueEnd - valueStart); }
};

size_t trimBack(string_view text, size_t from, size_t end)
{
    while (end > from && isBlank(text[end - 1]))
        --end;
    return end;
}

size_t skipBlanks(string_view text, size_t pos, size_t end)
{
    while (pos < end && isBlank(text[pos]))
        ++pos;
    return pos;
}

// A NUL byte in a key or a heading name: no caller can name such a key or
// section (their names are C strings), and a reader that hands names out as
// C strings would cut it to another one, so the line counts as neither.
bool hasNul(string_view text, size_t from, size_t end)
{
    return text.substr(from, end - from).find('\0') != string_view::npos;
}

Line parseLine(string_view text, size_t pos)
{
    Line line;
    line.start = pos;
    size_t nl = text.find('\n', pos);
    line.next = nl == string_view::npos ? text.size() : nl + 1;
    line.contentEnd = nl == string_view::npos ? text.size() : nl;
    if (line.contentEnd > pos && text[line.contentEnd - 1] == '\r')
        line.contentEnd--;
    size_t end = line.contentEnd;
    string_view content = text.substr(0, end);
    size_t i = skipBlanks(text, pos, end);
    if (i == end) {
        line.kind = Kind::kBlank;
    } else if (text[i] == '#' || text[i] == ';') {
        line.kind = Kind::kComment;
    } else if (text[i] == '[') {
        size_t close = content.find(']', i);
        if (close != string_view::npos && !hasNul(text, i, close)) {
            size_t from = skipBlanks(text, i + 1, close);
            line.name = text.substr(from, trimBack(text, from, close) - from);
            line.kind = Kind::kHeading;
        }
    } else {
        size_t eq = content.find('=', i);
        if (eq != string_view::npos && trimBack(text, i, eq) > i && !hasNul(text, i, eq)) {
            line.kind = Kind::kPair;
            line.keyStart = i;
            line.keyEnd = trimBack(text, i, eq);
            line.valueStart = skipBlanks(text, eq + 1, end);
            line.valueEnd = trimBack(text, line.valueStart, end);
        }
    }
    return line;
}

// ---- Scopes ------------------------------------------------------------

// The lines of one scope: a named section (under all its headings), or the
// part before the first heading when the section is null.
struct Scan {
    bool sectionFound = false;
    std::vector<Line> pairs;            // pair lines of the scope, in file order
    bool anyPair = false;               //
    Line lastAnyPair;                   // the file's last pair line, for the style of new lines
    size_t afterHeading = 0;            // end of the section's last heading line
    size_t firstHeading = string::npos; // start of the file's first heading line
};

// Whether the line at `pos` can only be a heading's or blank, comment or
// pair outside what is asked for: true when it does not start with '['.
bool notHeading(string_view text, size_t pos, size_t *next)
{
    size_t nl = text.find('\n', pos);
    *next = nl == string_view::npos ? text.size() : nl + 1;
    size_t i = skipBlanks(text, pos, *next);
    return i == *next || text[i] != '[';
}

// With `style`, the lines of the whole file that a new line copies its style
// from are looked at too; without, only the scope's lines and the headings.
Scan scan(string_view text, const char *section, bool style = false)
{
    Scan s;
    bool inScope = section == nullptr;
    s.sectionFound = inScope;
    for (size_t pos = 0; pos < text.size();) {
        size_t next;
        if (!inScope && !style && notHeading(text, pos, &next)) {
            pos = next;
            continue;
        }
        Line line = parseLine(text, pos);
        pos = line.next;
        if (line.kind == Kind::kHeading) {
            if (s.firstHeading == string::npos)
                s.firstHeading = line.start;
            inScope = section != nullptr && line.name == section;
            if (inScope) {
                s.sectionFound = true;
                s.afterHeading = line.next;
            }
        } else if (line.kind == Kind::kPair) {
            s.anyPair = true;
            s.lastAnyPair = line;
            if (inScope)
                s.pairs.push_back(line);
        }
    }
    return s;
}

// The last pair of the scope with the key (the one that counts), or null.
const Line *lastWithKey(string_view text, const Scan &s, const char *key)
{
    for (size_t i = s.pairs.size(); i-- > 0;)
        if (s.pairs[i].key(text) == key)
            return &s.pairs[i];
    return nullptr;
}

// ---- Checks ------------------------------------------------------------

// Texts that would break the line structure are never written.
using vekonfs::hasControl;

bool blankAtEdge(const char *text)
{
    size_t n = strlen(text);
    return n > 0 && (text[0] == ' ' || text[n - 1] == ' ');
}

bool validKey(const char *key)
{
    return key && *key && !hasControl(key) && !blankAtEdge(key) && !strchr(key, '=') && *key != '#' &&
           *key != ';' && *key != '[';
}

bool validSection(const char *section)
{
    return section && *section && !hasControl(section) && !blankAtEdge(section) && !strchr(section, ']');
}

// ---- Changing ----------------------------------------------------------

// Writes the new content over the file through a temporary file beside it,
// keeping an existing file's mode (and owner, where permitted).
bool replace(const char *file, const FileText &old, const string &content, int *error)
{
    bool openFailed = false;
    if (replaceContent(file, old.exists ? &old.st : nullptr, content, &openFailed))
        return true;
    *error = openFailed ? ERR_FILE_OPEN : ERR_FILE_WRITE;
    return false;
}

// Takes the file's lock ("<file>.lock", as the library's writers do) for a
// read-modify-write, so that changes of other keys by other processes are
// not lost to this one's rename. Without a writable directory there is no
// lock: a change then fails when it writes, as it always did, and one that
// changes nothing succeeds.
bool lockForChange(const char *file, vekonfs::FileLock &lock, int *error)
{
    if (lock.acquire(file) != vekonfs::FileLock::kFailed)
        return true;
    *error = ERR_FILE_OPEN;
    return false;
}

// Inserts a line at a line start or at the end, giving an unterminated last line its line end first.
void insertLine(string &text, size_t pos, const string &line, const string &ending)
{
    string piece;
    if (pos == text.size() && pos > 0 && text[pos - 1] != '\n')
        piece = ending;
    piece += line;
    piece += ending;
    text.insert(pos, piece);
}

// Sets the key in the scope: the value of its effective line is replaced in
// place, or a new line goes after the scope's last pair, copying that pair's
// indentation and separator (else those of the file's last pair, else
// "key=value"), with the line end of the file's first line.
bool setValue(const char *file, const char *section, const char *key, const char *value, int *error)
{
    vekonfs::FileLock lock;
    if (!lockForChange(file, lock, error))
        return false;
    FileText old;
    if (!load(file, &old, error))
        return false;
    string text = old.bytes;
    Scan s = scan(text, section, true);
    if (const Line *line = lastWithKey(text, s, key)) {
        if (line->value(text) == value)
            return true;
        text.replace(line->valueStart, line->valueEnd - line->valueStart, value);
        return replace(file, old, text, error);
    }
    const Line *model = !s.pairs.empty() ? &s.pairs.back() : (s.anyPair ? &s.lastAnyPair : nullptr);
    // New lines end as the file's first line does.
    size_t firstEnd = text.find('\n');
    string entry, ending = firstEnd != string::npos && firstEnd > 0 && text[firstEnd - 1] == '\r' ? "\r\n" : "\n";
    if (model) {
        entry.append(text, model->start, model->keyStart - model->start);
        entry += key;
        entry.append(text, model->keyEnd, model->valueStart - model->keyEnd);
    } else {
        entry = string(key) + "=";
    }
    entry += value;
    if (!s.pairs.empty()) {
        insertLine(text, s.pairs.back().next, entry, ending);
    } else if (section && s.sectionFound) {
        insertLine(text, s.afterHeading, entry, ending);
    } else if (!section && s.firstHeading != string::npos) {
        insertLine(text, s.firstHeading, entry, ending);
    } else if (!section) {
        insertLine(text, text.size(), entry, ending);
    } else {
        insertLine(text, text.size(), "[" + string(section) + "]", ending);
        insertLine(text, text.size(), entry, ending);
    }
    return replace(file, old, text, error);
}

// Removes every line of the key in the scope; an absent key or file is no error.
bool removeKey(const char *file, const char *section, const char *key, int *error)
{
    vekonfs::FileLock lock;
    if (!lockForChange(file, lock, error))
        return false;
    FileText old;
    if (!load(file, &old, error))
        return false;
    string_view view = old.bytes;
    Scan s = scan(view, section);
    string text;
    size_t copied = 0;
    bool removed = false;
    for (const Line &line : s.pairs) {
        if (line.key(view) != key)
            continue;
        text.append(view, copied, line.start - copied);
        copied = line.next;
        removed = true;
    }
    if (!removed)
        return true;
    text.append(view, copied);
    return replace(file, old, text, error);
}

// Calls visit(section, value), with NUL-terminated copies, for every pair of
// the key under a heading, in file order. Only the headings and the lines
// that start with the key are looked at closely. Stops at the first non-zero
// result of visit and gives it; 0 after the last pair.
template <class Visit> int eachSectionPair(string_view view, string_view wanted, Visit visit)
{
    string_view section;
    bool inSection = false;
    string name, value;
    for (size_t pos = 0; pos < view.size();) {
        size_t next;
        if (notHeading(view, pos, &next)) {
            size_t i = skipBlanks(view, pos, next);
            size_t after = i + wanted.size();
            if (!inSection || view.compare(i, wanted.size(), wanted) != 0 || after >= view.size() ||
                (view[after] != '=' && !isBlank(view[after]))) {
                pos = next;
                continue;
            }
        }
        Line line = parseLine(view, pos);
        pos = line.next;
        if (line.kind == Kind::kHeading) {
            section = line.name;
            inSection = true;
        } else if (line.kind == Kind::kPair && inSection && line.key(view) == wanted) {
            name.assign(section);
            value.assign(line.value(view));
            if (int stop = visit(name.c_str(), value.c_str()))
                return stop;
        }
    }
    return 0;
}

int copyOut(string_view value, char *buf, size_t size)
{
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    memcpy(buf, value.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

// The last pair of the key in the scope (the one that counts), found
// without heap memory: false when there is none.
bool findLast(string_view text, const char *section, const char *key, Line *last)
{
    bool inScope = section == nullptr, found = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t next;
        if (!inScope && notHeading(text, pos, &next)) {
            pos = next;
            continue;
        }
        Line line = parseLine(text, pos);
        pos = line.next;
        if (line.kind == Kind::kHeading)
            inScope = section != nullptr && line.name == section;
        else if (line.kind == Kind::kPair && inScope && line.key(text) == key)
            *last = line, found = true;
    }
    return found;
}

// Copies the value of the key's last pair in the scope: 1, or 0 without one.
int copyLast(string_view text, const char *section, const char *key, char *buf, size_t size)
{
    Line last;
    if (!findLast(text, section, key, &last))
        return 0;
    copyOut(last.value(text), buf, size);
    return 1;
}

// Runs an operation that gives its result, or -1 with the failure's code in
// *error (left 0 when a container call has recorded it already); turns an
// allocation failure into ERR_NO_MEMORY and records the code.
template <class Operation> int guarded(Operation operation)
{
    int error = 0;
    int result;
    try {
        result = operation(&error);
    } catch (...) {
        error = ERR_NO_MEMORY;
        result = -1;
    }
    if (result < 0 && error)
        NFS_ERR(error);
    return result;
}

// guarded() for an operation on the file's loaded text.
template <class Reader> int guardedRead(const char *file, Reader reader)
{
    return guarded([&](int *error) {
        FileText text;
        return load(file, &text, error) ? reader(text, error) : -1;
    });
}

} // namespace

int settingsValue(const char *file, const char *section, const char *key, char *buf, size_t size,
                  int *error) noexcept
{
    // A file that fits this buffer is read without heap memory, so that a
    // question such as a feature flag gets its answer also when memory runs
    // short; a larger file is loaded whole.
    char small[16384];
    size_t used = 0;
    {
        struct stat st;
        bool missing = false;
        const vekonfs::Descriptor fd(openRegular(file, &st, &missing, error));
        if (!fd) {
            if (missing)
                *error = ERR_FILE_OPEN;
            return -1;
        }
        if (!readInto(fd.get(), small, sizeof small, &used, error))
            return -1;
    }
    if (used < sizeof small)
        return copyLast(string_view(small, used), section, key, buf, size);
    try {
        FileText text;
        if (!load(file, &text, error))
            return -1;
        if (!text.exists) {
            *error = ERR_FILE_OPEN;
            return -1;
        }
        return copyLast(text.bytes, section, key, buf, size);
    } catch (...) {
        *error = ERR_NO_MEMORY;
        return -1;
    }
}

} // namespace vekocore

using namespace vekocore;

extern "C" {

int VLIBCFileGetKeyValue(const char *file, const char *key, char *buf, int size, int /*flags*/)
{
    if (!file || !key || !buf || size <= 0) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    int error = 0;
    int found = settingsValue(file, nullptr, key, buf, static_cast<size_t>(size), &error);
    if (found < 0)
        NFS_ERR(error);
    return found;
}

int VLIBCFileSetKeyValue(const char *file, const char *key, const char *value, int /*flags*/)
{
    if (!file || !validKey(key) || !value || hasControl(value)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return guarded([&](int *error) { return setValue(file, nullptr, key, value, error) ? 0 : -1; });
}

int VLIBCFileRemoveKey(const char *file, const char *key)
{
    if (!file || !key) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return guarded([&](int *error) { return removeKey(file, nullptr, key, error) ? 0 : -1; });
}

int VLIBCFileSetSectionValue(const char *file, const char *section, const char *key, const char *value)
{
    if (!file || !validSection(section) || !validKey(key) || !value || hasControl(value)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return guarded([&](int *error) { return setValue(file, section, key, value, error) ? 0 : -1; });
}

int VLIBCFileGetSection(const char *file, const char *section, VSZHASH **hash)
{
    if (!file || !section || !hash || !*hash) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return guardedRead(file, [&](const FileText &text, int *) {
        string_view view = text.bytes;
        Scan s = scan(view, section);
        for (const Line &line : s.pairs)
            if (VLIBCSzHashSetValue(hash, string(line.key(view)).c_str(), string(line.value(view)).c_str()) < 0)
                return -1;
        return static_cast<int>(s.pairs.size());
    });
}

int VLIBCFileGetSectionValue(const char *file, const char *section, const char *key, char *buf, int size)
{
    if (!file || !section || !key || !buf || size <= 0) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return guardedRead(file, [&](const FileText &text, int *error) {
        *error = text.exists ? ERR_KEY_NOT_FOUND : ERR_FILE_OPEN;
        Line line;
        return findLast(text.bytes, section, key, &line) ? copyOut(line.value(text.bytes), buf, static_cast<size_t>(size))
                                                        : -1;
    });
}

int VLIBCFileSectionValues(const char *file, const char *key, VSZHASH **values)
{
    if (!file || !key || !values || !*values) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    const int before = (*values)->count;
    return guardedRead(file, [&](const FileText &text, int *) {
        const int walked = eachSectionPair(text.bytes, key, [&](const char *section, const char *value) {
            return VLIBCSzHashSetValue(values, section, value) < 0 ? -1 : 0;
        });
        return walked < 0 ? -1 : (*values)->count - before;
    });
}

int VLIBCFileSectionNames(const char *file, VSZLIST **names)
{
    if (!file || !names || !*names) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return guardedRead(file, [&](const FileText &text, int *) {
        string_view view = text.bytes;
        int added = 0;
        for (size_t pos = 0; pos < view.size();) {
            Line line = parseLine(view, pos);
            pos = line.next;
            if (line.kind != Kind::kHeading)
                continue;
            string name(line.name);
            if (VLIBCSzListFind(*names, name.c_str()) >= 0)
                continue;
            if (VLIBCSzListPush(names, name.c_str()) < 0)
                return -1;
            ++added;
        }
        return added;
    });
}

} // extern "C"
