/*
 * The settings engine's text layer in memory, without files: one key set or
 * removed at the top of a text or in a section. Every other key of every
 * scope must keep its value, every heading must stay, and the changed key
 * must read back (trimmed) or be gone. Far more inputs a second than the
 * file-level target, so it reaches deeper into the line grammar.
 *
 * Input: one byte of choices (bit 0 in a section, bit 1 remove), then
 * section, key and value texts, each ended by a 0x01 byte, then the text.
 */
#include <map>
#include <string>
#include <vector>

#include "core/settings_text.h"
#include "fuzz_util.h"
#include "text_check.h"

namespace st = vekocore::settings;

namespace {

using Pairs = std::map<std::string, std::string>;

/* The value that counts of each key of a scope: its last pair's. */
Pairs pairsOf(std::string_view text, const char *section)
{
    Pairs pairs;
    st::eachPair(text, section, [&](std::string_view key, std::string_view value) {
        pairs[std::string(key)] = std::string(value);
        return 0;
    });
    return pairs;
}

std::vector<std::string> headingsOf(std::string_view text)
{
    std::vector<std::string> names;
    st::eachHeading(text, [&](std::string_view name) {
        names.emplace_back(name);
        return 0;
    });
    return names;
}

std::string trimmed(const std::string &text)
{
    const size_t b = text.find_first_not_of(" \t\r");
    return b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of(" \t\r") + 1 - b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t choice = in.byte();
    const bool inSection = choice & 1, remove = choice & 2;
    const std::string section = in.text('\x01', 64);
    const std::string key = in.text('\x01', 64);
    const std::string value = in.text('\x01', 256);
    const std::string before(in.rest());

    /* What the file layer refuses never reaches the text layer. */
    const char *scope = inSection ? section.c_str() : nullptr;
    if (!st::validKey(key.c_str()) || (inSection && !st::validSection(scope)) || vekonfs::hasControl(value.c_str()))
        return 0;

    std::string after = before;
    bool changed;
    if (remove) {
        std::string without;
        changed = st::removeKey(before, scope, key.c_str(), &without);
        if (changed)
            after = without;
    } else {
        changed = st::setValue(&after, scope, key.c_str(), value.c_str());
    }
    const std::string change = std::string(remove ? "remove" : "set") + " [" + fuzz::show(section) + "] \"" +
                               fuzz::show(key) + "\" = \"" + fuzz::show(value) + "\" in \"" + fuzz::show(before) +
                               "\" gave \"" + fuzz::show(after) + "\"";
    FUZZ_CHECK(changed || after == before, "an unchanged text was altered: " + change);

    std::string_view now;
    const bool found = st::lastValue(after, scope, key.c_str(), &now);
    if (remove)
        FUZZ_CHECK(!found, "removed key still there: " + change);
    else
        FUZZ_CHECK(found && std::string(now) == trimmed(value), "value did not read back: " + change);

    /* Every other key of every scope, and the headings. */
    std::vector<std::string> names = headingsOf(before);
    std::vector<std::string> expectedNames = names;
    bool known = !inSection;
    for (const std::string &name : names)
        known = known || name == section;
    if (!remove && !known)
        expectedNames.push_back(section);
    FUZZ_CHECK(headingsOf(after) == expectedNames, "headings changed: " + change);

    names.insert(names.begin(), std::string());
    for (size_t i = 0; i < names.size(); ++i) {
        const char *name = i == 0 ? nullptr : names[i].c_str();
        Pairs expected = pairsOf(before, name), got = pairsOf(after, name);
        if ((name == nullptr) == (scope == nullptr) && (!name || names[i] == section)) {
            expected.erase(key);
            got.erase(key);
        }
        FUZZ_CHECK(got == expected, "scope [" + fuzz::show(names[i]) + "] changed: " + change);
    }
    return 0;
}
