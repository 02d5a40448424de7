/* Helpers shared by the fuzz targets. */
#ifndef VEKONFS_FUZZ_UTIL_H
#define VEKONFS_FUZZ_UTIL_H

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "file_text.h"

namespace fuzz {

/* Stops the run with a message; libFuzzer keeps the input as a crash. */
[[noreturn]] inline void fail(const char *what, const std::string &detail = std::string())
{
    fprintf(stderr, "invariant failed: %s\n", what);
    if (!detail.empty())
        fprintf(stderr, "  %s\n", detail.c_str());
    fflush(stderr);
    abort();
}

#define FUZZ_CHECK(cond, ...)                                                                                   \
    do {                                                                                                        \
        if (!(cond))                                                                                            \
            ::fuzz::fail(#cond __VA_OPT__(, ) __VA_ARGS__);                                                     \
    } while (0)

/* The scratch directory's name; a plain array, which outlives every exit handler. */
inline char scratchName[256];

/* Removes the scratch directory and what the run left in it. */
inline void removeScratch()
{
    if (DIR *d = opendir(scratchName)) {
        while (const dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                unlink((std::string(scratchName) + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(scratchName);
}

/* A private scratch directory for the run, in memory where there is a
   /dev/shm; removed when the run ends. */
inline std::string scratchDir()
{
    if (!scratchName[0]) {
        const char *base = getenv("TMPDIR");
        if (!base || !*base)
            base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        snprintf(scratchName, sizeof scratchName, "%s/vekonfs-fuzz.XXXXXX", base);
        if (!mkdtemp(scratchName))
            fail("mkdtemp", scratchName);
        atexit(removeScratch);
    }
    return scratchName;
}

/* Whole files, by the test support's helpers. A missing file reads as
   empty, as the targets' models take it. */
inline void writeFile(const std::string &path, const uint8_t *data, size_t size)
{
    vtest::writeFile(path, std::string(reinterpret_cast<const char *>(data), size));
}
inline std::string readFile(const std::string &path) { return vtest::fileContent(path).value_or(""); }

/* Reads the fuzz input as a sequence of fields. */
class Input {
public:
    Input(const uint8_t *data, size_t size) : rest_(reinterpret_cast<const char *>(data), size) {}

    bool empty() const { return rest_.empty(); }
    uint8_t byte()
    {
        if (rest_.empty())
            return 0;
        uint8_t b = static_cast<uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return b;
    }
    int32_t int32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return static_cast<int32_t>(v);
    }
    /* Text up to the separator byte (not included) or the end, at most `max` bytes; NUL bytes dropped. */
    std::string text(char separator, size_t max)
    {
        size_t end = rest_.find(separator);
        std::string_view piece = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        std::string out;
        for (char c : piece)
            if (c != '\0' && out.size() < max)
                out += c;
        return out;
    }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

/* A text for messages: printable bytes as they are, the rest as \xNN. */
inline std::string show(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

} // namespace fuzz

#endif
