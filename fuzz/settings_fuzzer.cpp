/*
 * The settings-file engine on arbitrary key/value and sectioned files. Each
 * input is a file and one change: a key set at the top of the file or in a
 * section, or a key removed. Before and after the change every key the file
 * appears to hold and every section are read; the change must touch only
 * its own key, whose new value must read back. A refused change must leave
 * the file as it was.
 *
 * Input: one byte of choices, then section, key and value texts, each
 * ended by a 0x01 byte, then the file's bytes.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "vekocore.h"

namespace {

constexpr int kBufferSize = 4096;
constexpr size_t kMaxSections = 16;
constexpr size_t kMaxKeys = 32;

std::string trimmed(const std::string &text)
{
    size_t b = text.find_first_not_of(" \t\r");
    return b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of(" \t\r") + 1 - b);
}

/* What a lenient reader could take for the keys of the file: the text before
   each '=' without the blanks around it. Only a list of keys to probe. */
std::set<std::string> candidateKeys(const std::string &text)
{
    std::set<std::string> keys;
    size_t pos = 0;
    while (pos < text.size() && keys.size() < kMaxKeys) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trimmed(line.substr(0, eq));
        if (!key.empty() && key.find('\0') == std::string::npos)
            keys.insert(key);
    }
    return keys;
}

/* The value of a top-level key as a text, or a mark for absent or failed. */
std::string topValue(const char *file, const std::string &key)
{
    char buf[kBufferSize];
    int r = VLIBCFileGetKeyValue(file, key.c_str(), buf, sizeof buf, 0);
    if (r < 0)
        return "<error>";
    if (r == 0)
        return "<absent>";
    return std::string("=") + buf;
}

std::string sectionValue(const char *file, const std::string &section, const std::string &key)
{
    char buf[kBufferSize];
    int r = VLIBCFileGetSectionValue(file, section.c_str(), key.c_str(), buf, sizeof buf);
    return r < 0 ? "<absent>" : std::string("=") + buf;
}

std::vector<std::string> sectionNames(const char *file)
{
    std::vector<std::string> names;
    VSZLIST *list = VLIBCSzListAlloc(8);
    FUZZ_CHECK(list != nullptr);
    int r = VLIBCFileSectionNames(file, &list);
    FUZZ_CHECK(r >= 0, "section names of a readable file");
    for (int i = 0; i < list->count; ++i)
        names.push_back(VLIBCSzListGet(list, i));
    VLIBCSzListFree(list);
    return names;
}

std::map<std::string, std::string> sectionPairs(const char *file, const std::string &section)
{
    std::map<std::string, std::string> pairs;
    VSZHASH *hash = VLIBCSzHashAlloc(8);
    FUZZ_CHECK(hash != nullptr);
    int r = VLIBCFileGetSection(file, section.c_str(), &hash);
    FUZZ_CHECK(r >= 0, "section of a readable file");
    FUZZ_CHECK(hash->count <= r, "more pairs stored than reported");
    for (int i = 0; i < hash->count; ++i)
        pairs[hash->entries[i].key] = hash->entries[i].value;
    VLIBCSzHashFree(hash);
    return pairs;
}

struct Snapshot {
    std::map<std::string, std::string> top;
    std::vector<std::string> sections;
    std::map<std::string, std::map<std::string, std::string>> pairs;
};

Snapshot snapshot(const char *file, const std::set<std::string> &keys, const std::vector<std::string> &sections)
{
    Snapshot s;
    for (const std::string &key : keys)
        s.top[key] = topValue(file, key);
    s.sections = sectionNames(file);
    for (const std::string &section : sections)
        s.pairs[section] = sectionPairs(file, section);
    return s;
}

bool hasControl(const std::string &text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

bool blankAtEdge(const std::string &text) { return !text.empty() && (text.front() == ' ' || text.back() == ' '); }

/* The texts the engine refuses, since a line holding them would read otherwise. */
bool badKey(const std::string &key)
{
    return key.empty() || hasControl(key) || blankAtEdge(key) || key.find('=') != std::string::npos ||
           key[0] == '#' || key[0] == ';' || key[0] == '[';
}

bool badSection(const std::string &section)
{
    return section.empty() || hasControl(section) || blankAtEdge(section) || section.find(']') != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = fuzz::scratchDir() + "/settings.conf";
    const char *file = path.c_str();

    fuzz::Input in(data, size);
    const uint8_t choice = in.byte();
    const bool inSection = choice & 1;
    const bool remove = !inSection && (choice & 2);
    const bool noFile = choice & 4;
    const std::string section = in.text('\x01', 64);
    const std::string key = in.text('\x01', 64);
    const std::string value = in.text('\x01', 256);
    const std::string_view bytes = in.rest();

    unlink(file);
    if (!noFile)
        fuzz::writeFile(path, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    const std::string before = fuzz::readFile(path);

    std::set<std::string> keys = candidateKeys(before);
    if (!key.empty())
        keys.insert(key);
    std::vector<std::string> sections = sectionNames(file);
    if (sections.size() > kMaxSections)
        sections.resize(kMaxSections);
    if (inSection && !section.empty() && std::find(sections.begin(), sections.end(), section) == sections.end())
        sections.push_back(section);
    const Snapshot old = snapshot(file, keys, sections);

    VLIBCErrSetEx(0, "", 0);
    int result;
    bool refusable;
    if (inSection) {
        result = VLIBCFileSetSectionValue(file, section.c_str(), key.c_str(), value.c_str());
        refusable = badSection(section) || badKey(key) || hasControl(value);
    } else if (remove) {
        result = VLIBCFileRemoveKey(file, key.c_str());
        refusable = false;
    } else {
        result = VLIBCFileSetKeyValue(file, key.c_str(), value.c_str(), 0);
        refusable = badKey(key) || hasControl(value);
    }
    const std::string change = std::string(remove ? "remove" : "set") + " [" + fuzz::show(section) + "] \"" +
                               fuzz::show(key) + "\" = \"" + fuzz::show(value) + "\" in \"" + fuzz::show(before) +
                               "\"";
    if (refusable) {
        FUZZ_CHECK(result < 0, "a bad text was accepted: " + change);
        FUZZ_CHECK(VLIBCErrGet() == ERR_PARAM_INVALID, change);
        FUZZ_CHECK(fuzz::readFile(path) == before, "a refused change altered the file: " + change);
        return 0;
    }
    FUZZ_CHECK(result == 0, "change failed with " + std::to_string(VLIBCErrGet()) + ": " + change);

    const std::string after = fuzz::readFile(path);
    const Snapshot now = snapshot(file, keys, sections);
    const std::string outcome = change + "\n  gave \"" + fuzz::show(after) + "\"";

    /* The changed key itself. A value has no quoting: blanks at its ends are
       written, but read back trimmed, as the engine documents. */
    const std::string stored = trimmed(value);
    if (remove)
        FUZZ_CHECK(topValue(file, key) == (access(file, F_OK) == 0 ? "<absent>" : "<error>"),
                   "removed key still there: " + outcome);
    else if (inSection)
        FUZZ_CHECK(sectionValue(file, section, key) == "=" + stored, "value did not read back: " + outcome);
    else
        FUZZ_CHECK(topValue(file, key) == "=" + stored, "value did not read back: " + outcome);

    /* Everything else. */
    for (const auto &[k, v] : old.top) {
        if (!inSection && k == key)
            continue;
        const std::string &v2 = now.top.at(k);
        /* A file that did not exist reads as an error before and as absent after. */
        if (noFile && v == "<error>" && v2 == "<absent>")
            continue;
        FUZZ_CHECK(v2 == v, "top-level \"" + fuzz::show(k) + "\" changed from " + fuzz::show(v) + " to " +
                                fuzz::show(v2) + ": " + outcome);
    }
    for (const auto &[name, pairs] : old.pairs) {
        std::map<std::string, std::string> expected = pairs;
        std::map<std::string, std::string> got = now.pairs.at(name);
        if (inSection && name == section) {
            FUZZ_CHECK(got.count(key) && got[key] == stored, "section hash lacks the new value: " + outcome);
            expected.erase(key);
            got.erase(key);
        }
        FUZZ_CHECK(got == expected, "section [" + fuzz::show(name) + "] changed: " + outcome);
    }
    std::vector<std::string> expectedNames = old.sections;
    if (inSection && std::find(expectedNames.begin(), expectedNames.end(), section) == expectedNames.end())
        expectedNames.push_back(section);
    FUZZ_CHECK(now.sections == expectedNames, "section names changed: " + outcome);
    return 0;
}
