/*
 * Keeps the list of accepted disagreements with exportfs and finds the one a verdict belongs to.
 * knownFor asks the entries in list order and the first match wins, so the order matters where a
 * verdict fits two. The first entry judges by the verdict's messages, the second by the lines a
 * rewrite lost.
 */
#include "known.h"

#include <ctype.h>

#include <algorithm>

namespace dtest {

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
        {"path_letter_case", "takes /volume1/S1 as a path of its own, apart from the share /volume1/s1",
         "the rewrite of the share replaces or removes that entry too: the library names shares without "
         "regard to letter case, and a path that differs from a share's only so is that share's",
         [](const Input &in, const Verdict &v) {
             if (v.rewrite.kind != vtest::Outcome::kDisagreed)
                 return false;
             auto lower = [](std::string s) {
                 std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return tolower(c); });
                 return s;
             };
             // The path as exportfs shows one it could not resolve: doubled and trailing slashes kept.
             auto plain = [](std::string p) {
                 // Erases one slash of a pair until no pair is left, then the trailing ones:
                 // //volume1///S1/ becomes /volume1/S1. A lone / is kept.
                 for (size_t at; (at = p.find("//")) != std::string::npos;)
                     p.erase(at, 1);
                 while (p.size() > 1 && p.back() == '/')
                     p.pop_back();
                 return p;
             };
             // The path is the text before the first tab, or the whole line if there is none. One
             // matching line is enough.
             for (const std::string &line : v.rewrite.lost)
                 if (lower(plain(line.substr(0, line.find('\t')))) == lower(in.target))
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
