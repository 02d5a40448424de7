#include "known.h"

#include <ctype.h>

#include <algorithm>

namespace dtest {

namespace {

// A word of the table as exportfs splits lines: blanks end it except within
// double quotes, a backslash-newline continues the line, '#' at a word's
// start comments out the rest of the line.
struct Word {
    std::string text;
    bool path = false;          // the first word of its line
    bool splitInQuotes = false; // a backslash-newline inside its quotes
};

std::vector<Word> wordsOf(const std::string &table)
{
    std::vector<Word> out;
    bool lineStart = true, quoted = false, inWord = false, comment = false;
    for (size_t i = 0; i < table.size(); ++i) {
        const char c = table[i];
        // A comment ends at the line's end, backslash or not.
        if (comment && c != '\n')
            continue;
        if (c == '\\' && i + 1 < table.size() && table[i + 1] == '\n') {
            if (quoted && inWord)
                out.back().splitInQuotes = true;
            else
                inWord = false;
            ++i;
            continue;
        }
        if (c == '\n') {
            lineStart = true;
            quoted = inWord = comment = false;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t')) {
            inWord = false;
            continue;
        }
        if (!inWord) {
            if (c == '#') {
                comment = true;
                continue;
            }
            out.push_back({"", lineStart, false});
            lineStart = false;
            inWord = true;
        }
        if (c == '"')
            quoted = !quoted;
        out.back().text += c;
    }
    return out;
}

template <typename Test> bool anyWord(const Input &in, Test test)
{
    for (const Word &w : wordsOf(in.table))
        if (test(w))
            return true;
    return false;
}

// A double quote that does not wrap its whole word, or that is not closed
// on its line.
bool quoteInside(const Word &w)
{
    const size_t quotes = std::count(w.text.begin(), w.text.end(), '"');
    if (quotes % 2 || w.text == "\"\"")
        return true;
    return quotes && !w.path && !(quotes == 2 && w.text.front() == '"' && w.text.back() == '"');
}

} // namespace

const std::vector<Known> &knownDisagreements()
{
    static const std::vector<Known> list = {
        {"exportfs_aborts",
         "aborts while reading some tables (a memory fault of its own: \"double free detected\"), so that it "
         "gives no view to compare with",
         "reads the table; nothing can be judged",
         [](const Input &, const Verdict &v) {
             return v.messages.find("double free") != std::string::npos ||
                    v.messages.find("Aborted") != std::string::npos;
         }},
        {"quotes_inside_words",
         "takes a double quote anywhere in a word as the start of a quoted part that runs to the next quote, over "
         "blanks and line ends",
         "ends the quoted part at the line's end and skips the entry, or reads the words apart",
         [](const Input &in, const Verdict &) { return anyWord(in, quoteInside); }},
        {"path_letter_case", "takes /volume1/S1 as a path of its own, apart from the share /volume1/s1",
         "the rewrite of the share replaces or removes that entry too",
         [](const Input &in, const Verdict &v) {
             if (v.rewrite.kind != vtest::Outcome::kDisagreed)
                 return false;
             auto lower = [](std::string s) {
                 std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return tolower(c); });
                 return s;
             };
             for (const std::string &line : v.rewrite.lost)
                 if (lower(line.substr(0, line.find('\t'))) == lower(in.target))
                     return true;
             return false;
         }},
    };
    return list;
}

const Known *knownFor(const Input &in, const Verdict &v)
{
    for (const Known &k : knownDisagreements())
        if (k.matches(in, v))
            return &k;
    return nullptr;
}

} // namespace dtest
