/*
 * Reads an ID-mapping file line by line and lists what is not in a fixed table of section and key
 * pairs, so that a caller can name the losses before a rewrite. The current section is carried
 * from line to line, and each setting is checked against it. Comments are only counted and come
 * last, as one entry. A separate check looks a user up in the system's user database.
 */
#include "idmap_kept.h"

#include <pwd.h>
#include <strings.h>

#include <fstream>

namespace vekonfs::cli {

namespace {

// The sections and keys the library writes; [Static] keeps all of its pairs.
struct Kept {
    const char *section;
    const char *key;
};
const Kept kKept[] = {{"General", "Domain"},       {"Mapping", "Nobody-User"},  {"Mapping", "Nobody-Group"},
                      {"Translation", "Method"},   {"Translation", "GSS-Methods"}};

std::string trimmed(const std::string &text)
{
    const size_t b = text.find_first_not_of(" \t\r");
    // For " Domain " the first kept index is 1 and the last 6, so 6 + 1 - 1 = 6 characters are
    // taken.
    return b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of(" \t\r") + 1 - b);
}

// Section and key names are read without regard to letter case.
bool kept(const std::string &section, const std::string &key)
{
    if (strcasecmp(section.c_str(), "Static") == 0)
        return true;
    for (const Kept &k : kKept)
        if (strcasecmp(section.c_str(), k.section) == 0 && strcasecmp(key.c_str(), k.key) == 0)
            return true;
    return false;
}

} // namespace

std::vector<std::string> settingsNotKept(const std::string &file)
{
    std::vector<std::string> lost;
    std::ifstream in(file);
    std::string line, section;
    int comments = 0;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty())
            continue;
        if (text[0] == '#' || text[0] == ';') {
            ++comments;
        } else if (text[0] == '[') {
            // In "[Mapping]" the bracket closes at 8, so 7 characters from index 1 are the name;
            // without a closing bracket the rest of the line is.
            section = trimmed(text.substr(1, text.find(']') == std::string::npos ? std::string::npos
                                                                                  : text.find(']') - 1));
        } else {
            // A line without "=" is taken whole as the key.
            const std::string key = trimmed(text.substr(0, text.find('=')));
            if (!kept(section, key))
                lost.push_back("[" + section + "] " + key);
        }
    }
    if (comments)
        lost.push_back(std::to_string(comments) + (comments == 1 ? " comment line" : " comment lines"));
    return lost;
}

bool isLocalUser(const std::string &user) { return user == "root" || getpwnam(user.c_str()) != nullptr; }

} // namespace vekonfs::cli
