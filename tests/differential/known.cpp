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

bool hasOctalEscape(const std::string &text)
{
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\\' && text[i + 1] >= '0' && text[i + 1] <= '7')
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

bool dash(const std::string &word)
{
    return word.find_first_not_of('"') < word.size() && word[word.find_first_not_of('"')] == '-';
}

// Two default words in a row.
bool secondDefaultWord(const Input &in)
{
    const std::vector<Word> words = wordsOf(in.table);
    for (size_t i = 1; i < words.size(); ++i)
        if (!words[i].path && !words[i - 1].path && dash(words[i].text) && dash(words[i - 1].text))
            return true;
    return false;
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
        {"escapes_outside_path", "decodes \\NNN in every word: hosts, option lists, default words, values",
         "decodes it in the path only: another host, or the client is skipped; the rewrite prints a word exportfs "
         "rejects or drops the client",
         [](const Input &in, const Verdict &) {
             return anyWord(in, [](const Word &w) { return !w.path && hasOctalEscape(w.text); });
         }},
        {"escaped_nul_in_path", "cuts the path at an escaped NUL", "drops the line",
         [](const Input &in, const Verdict &) {
             return anyWord(in, [](const Word &w) { return w.path && w.text.find("\\0") != std::string::npos; });
         }},
        {"buffer_raw_bytes",
         "stores an escape's raw bytes in its word buffer before decoding (a word that does not fit ends its "
         "reading of the table), and reads a host word of some 450 bytes",
         "the rewrite prints a long quoted path escaped past exportfs's buffer; the parser skips the long host word",
         [](const Input &in, const Verdict &) {
             return anyWord(in, [](const Word &w) { return w.text.size() > 400; });
         }},
        {"backslash_at_end_of_table",
         "takes a backslash-newline that ends the table, or a backslash as its last byte, as a character of a word",
         "drops it, and the entry it would end",
         [](const Input &in, const Verdict &) { return in.table.ends_with("\\") || in.table.ends_with("\\\n"); }},
        {"quotes_inside_words",
         "takes a double quote anywhere in a word as the start of a quoted part that runs to the next quote, over "
         "blanks and line ends",
         "ends the quoted part at the line's end and skips the entry, or reads the words apart",
         [](const Input &in, const Verdict &) { return anyWord(in, quoteInside); }},
        {"second_default_word",
         "takes a second default word in a row as a host name (a wildcard, or a name it resolves); a line that "
         "names no client after it is exported with the options of that word",
         "the parser ignores the second default word",
         [](const Input &in, const Verdict &) { return secondDefaultWord(in); }},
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
