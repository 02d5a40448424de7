// The settings engine's files: a settings text (settings_text.h) loaded
// whole, and changed under the file's lock ("<file>.lock", the convention
// the library's writers follow too, so that both serialise the changes of
// one file) by replacing the file through a temporary file and a rename.
// The replacement is the engine's own, kept apart from the library's
// writer, so that a test reading a file back through the engine checks
// that writer independently.
#include "settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "descriptor.h"
#include "file_lock.h"
#include "open_regular.h"
#include "parent_directory.h"
#include "settings_text.h"
#include "text_check.h"
#include "vekocore.h"

#define NFS_UNIT "settings_file"
#include "log.h"

namespace vekocore {

namespace {

using std::string;
using std::string_view;
using namespace settings;
using vekonfs::hasControl;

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

// ---- Changing ----------------------------------------------------------

// Writes the new content over the file through "<file>.XXXXXX" beside it,
// flushed to disk before the rename, keeping an existing file's mode (and
// owner, where permitted). False with errno set and *error ERR_FILE_OPEN
// when the temporary file cannot be made, else ERR_FILE_WRITE.
bool replace(const char *file, const FileText &old, const string &content, int *error)
{
    string name = string(file) + ".XXXXXX";
    FILE *stream = VLIBCFileTempFileOpen(name.data());
    if (!stream) {
        *error = ERR_FILE_OPEN;
        return false;
    }
    if (old.exists) {
        (void)fchmod(fileno(stream), old.st.st_mode & 07777);
        if (old.st.st_uid != geteuid() || old.st.st_gid != getegid())
            (void)fchown(fileno(stream), old.st.st_uid, old.st.st_gid);
    }
    bool ok = content.empty() || fwrite(content.data(), 1, content.size(), stream) == content.size();
    int cause = ok ? 0 : (errno ? errno : EIO);
    if (ok && (fflush(stream) != 0 || ferror(stream) || fsync(fileno(stream)) != 0)) {
        ok = false;
        cause = errno ? errno : EIO;
    }
    if (fclose(stream) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    if (ok && rename(name.c_str(), file) != 0) {
        ok = false;
        cause = errno;
    }
    if (!ok) {
        unlink(name.c_str());
        errno = cause;
        *error = ERR_FILE_WRITE;
        return false;
    }
    vekonfs::syncParentDirectory(file);
    return true;
}

// Changes the file's text: edit(old, &changed) puts the new text into
// changed and tells whether it differs; a text that stays as it is is not
// written. The file's lock is held from before the read to after the
// rename, so that changes of other keys by other processes are not lost to
// this one's rename. Without a writable directory there is no lock: a
// change then fails when it writes, as it always did, and one that changes
// nothing succeeds.
template <class Edit> bool change(const char *file, Edit edit, int *error)
{
    vekonfs::FileLock lock;
    if (lock.acquire(file) == vekonfs::FileLock::kFailed) {
        *error = ERR_FILE_OPEN;
        return false;
    }
    FileText old;
    if (!load(file, &old, error))
        return false;
    string changed;
    return !edit(old.bytes, &changed) || replace(file, old, changed, error);
}

bool setValue(const char *file, const char *section, const char *key, const char *value, int *error)
{
    return change(
        file,
        [&](const string &old, string *changed) {
            *changed = old;
            return settings::setValue(changed, section, key, value);
        },
        error);
}

bool removeKey(const char *file, const char *section, const char *key, int *error)
{
    return change(
        file, [&](const string &old, string *changed) { return settings::removeKey(old, section, key, changed); },
        error);
}

// ---- Reading -----------------------------------------------------------

int copyOut(string_view value, char *buf, size_t size)
{
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    memcpy(buf, value.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

// Copies the value of the key's last pair in the scope: 1, or 0 without one.
int copyLast(string_view text, const char *section, const char *key, char *buf, size_t size)
{
    string_view value;
    if (!lastValue(text, section, key, &value))
        return 0;
    copyOut(value, buf, size);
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
        int pairs = 0;
        const int walked = eachPair(text.bytes, section, [&](string_view key, string_view value) {
            ++pairs;
            return VLIBCSzHashSetValue(hash, string(key).c_str(), string(value).c_str()) < 0 ? -1 : 0;
        });
        return walked < 0 ? -1 : pairs;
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
        string_view value;
        return lastValue(text.bytes, section, key, &value) ? copyOut(value, buf, static_cast<size_t>(size)) : -1;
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
        int added = 0;
        const int walked = eachHeading(text.bytes, [&](string_view heading) {
            string name(heading);
            if (VLIBCSzListFind(*names, name.c_str()) >= 0)
                return 0;
            if (VLIBCSzListPush(names, name.c_str()) < 0)
                return -1;
            ++added;
            return 0;
        });
        return walked < 0 ? -1 : added;
    });
}

} // extern "C"
