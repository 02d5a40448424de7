/*
 * Makes test inputs by damaging seed export tables. Mutator::make draws a table, a target share
 * and a choice between rewriting and removing it, then has mutate change the table one to four
 * times. Each change is one of fourteen kinds, from a single byte to whole lines, and its name is
 * added to the input's steps. One generator, seeded from the case number, is passed through all
 * the draws, so a number gives the same case again as long as the seeds, the word lists and the
 * order of the draws stay the same.
 */
#include "mutator.h"

#include <ctype.h>
#include <stdio.h>

namespace dtest {

const std::vector<std::string> kShares = {"/volume1/s0", "/volume1/s1", "/volume1/s2", "/volume1/s3"};

namespace {

using Rng = std::mt19937_64;

// The distribution includes both ends, hence n - 1. For n = 0 that would wrap to the largest
// size_t, so 0 is returned without a draw.
size_t below(Rng &rng, size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; }
// The list must not be empty: below would give 0 and v[0] would not exist. Callers with a list
// that can be empty test it first.
template <typename T> const T &one(Rng &rng, const std::vector<T> &v) { return v[below(rng, v.size())]; }

bool blank(char c) { return c == ' ' || c == '\t'; }

// Bytes that mean something to a reader of the layout.
const std::string kSpecial = " \t\n\\\"#(),=:-/*@[]?.0\x01\x7f\x80\xff";

// Whole and broken escapes side by side: \377 is the largest value a byte holds and \400 is one
// past it, \08 has a digit that is not octal, and \7 and \00 are too short for three digits.
const std::vector<std::string> kEscapes = {"\\000", "\\040", "\\011", "\\012", "\\050", "\\051", "\\054", "\\072",
                                           "\\075", "\\134", "\\042", "\\043", "\\377", "\\400", "\\777", "\\08",
                                           "\\7",   "\\",    "\\\\",  "\\x41", "\\101", "\\0",   "\\00"};

// Values on both sides of the 16-, 32- and 64-bit limits, such as 2147483647 and 2147483648, next
// to open or reversed ranges, leading zeros, hexadecimal and nothing at all.
const std::vector<std::string> kNumbers = {"0",
                                           "-0",
                                           "-1",
                                           "+1",
                                           "65534",
                                           "65535",
                                           "2147483647",
                                           "2147483648",
                                           "-2147483648",
                                           "-2147483649",
                                           "4294967295",
                                           "4294967296",
                                           "99999999999",
                                           "007",
                                           "08",
                                           "0x10",
                                           "0X7fffffff",
                                           "1e3",
                                           "5-",
                                           "-5",
                                           "5-3",
                                           "0-0",
                                           "",
                                           "18446744073709551616",
                                           "00000000000000000001"};

// Options of this and of other versions of the server's tools, and spellings
// readers take differently.
const std::vector<std::string> kOptions = {
    "xprtsec=tls",
    "xprtsec=mtls",
    "xprtsec=none:tls:mtls",
    "xprtsec=",
    "reexport=auto-fsidnum",
    "reexport=predefined-fsidnum",
    "pnfs",
    "no_pnfs",
    "security_label",
    "nordirplus",
    "nohide",
    "crossmnt",
    "mp",
    "mountpoint=/volume1",
    "fsid=root",
    "fsid=0",
    "fsid=01234567-89ab-cdef-0123-456789abcdef",
    "fsid=0123456789abcdef0123456789abcdef",
    "sec=sys:krb5p",
    "sec=tls",
    "sec=",
    "sec=krb5:krb5i:krb5p:sys",
    "anonuid=0",
    "anongid=",
    "squash_uids=0-15,20",
    "squash_uids=5-",
    "squash_gids=99999999999",
    "refer=/a@h",
    "replicas=/b@h1+h2",
    "insecure_locks",
    "no_auth_nlm",
    "auth_nlm",
    "acl",
    "no_acl",
    "wdelay",
    "no_wdelay",
    "subtree_check",
    "no_subtree_check",
    "async",
    "sync",
    "rw",
    "ro",
    "RW",
    "Rw",
    "no_root_squash",
    "all_squash",
    "insecure",
    "secure",
    "root_squash",
    "no_all_squash",
    "hide",
    "nocrossmnt",
    "",
};

const std::vector<std::string> kHosts = {
    "10.0.0.1",      "10.0.0.01", "010.0.0.1", "192.168.0.0/16", "10.0.0.0/8", "10.1.0.0/255.255.0.0", "10.0.0.0/33",
    "2001:db8::/64", "fe80::1",   "*",         "*.example.com",  "ws?.lan",    "ws[0-9].lan",          "@trusted",
    "gss/krb5",      "localhost", "master",    "pc001",          "LOCALHOST",  "*.Example.COM",        ""};

// Mostly other spellings of the paths in kShares, so that a changed line can still concern the
// target. \063 is the octal escape for 3, which makes that entry /volume1/s3; /volume1/S1 differs
// from a share in letter case alone.
const std::vector<std::string> kPaths = {"/volume1/s0",         "/volume1/s1",  "\"/volume1/s2\"", "/volume1/s\\063",
                                         "/volume1/./s1",       "/volume1/s1/", "//volume1/s2",    "/volume1/x/../s3",
                                         "\"/volume1/s0\"\"\"", "/volume1/S1",  "/volume1/s1/."};

// [begin, end) of the run of non-blank bytes around `at`.
std::pair<size_t, size_t> wordAt(const std::string &t, size_t at)
{
    // In "/a h(rw)", position 4 is the bracket and the result is [3, 8), the word h(rw). On a
    // blank the end stays at that position and the start runs back over the word before it. A
    // position equal to t.size() is allowed.
    size_t b = at, e = at;
    while (b > 0 && !blank(t[b - 1]) && t[b - 1] != '\n')
        --b;
    while (e < t.size() && !blank(t[e]) && t[e] != '\n')
        ++e;
    return {b, e};
}

// Positions of `c` in t.
std::vector<size_t> positions(const std::string &t, const std::string &chars)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < t.size(); ++i)
        if (chars.find(t[i]) != std::string::npos)
            out.push_back(i);
    return out;
}

std::vector<std::string> splitLines(const std::string &t)
{
    std::vector<std::string> out;
    size_t at = 0;
    // Each line keeps its newline, so joinLines gives back the same text. A last line without one
    // is taken whole: for "a\nbc" the second round starts at 2, sets nl to 3 and takes two
    // characters.
    while (at < t.size()) {
        size_t nl = t.find('\n', at);
        if (nl == std::string::npos)
            nl = t.size() - 1;
        out.push_back(t.substr(at, nl - at + 1));
        at = nl + 1;
    }
    return out;
}

std::string joinLines(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l;
    return out;
}

std::string octal(unsigned char c)
{
    // The longest result is \377, four characters and the terminator. Taking an unsigned char
    // keeps bytes above 0x7f from turning negative; an opening bracket gives \050.
    char esc[8];
    snprintf(esc, sizeof esc, "\\%03o", c);
    return esc;
}

} // namespace

Input Mutator::make(unsigned long n)
{
    // The multiplier is odd, so different case numbers keep different seeds modulo 2^64, and
    // neighbouring numbers land far apart.
    Rng rng(n * 0x9E3779B97F4A7C15ull + 1);
    Input in;
    in.table = one(rng, seeds_);
    in.target = one(rng, kShares);
    // One case in five removes the target instead of rewriting it.
    in.remove = below(rng, 5) == 0;
    for (size_t changes = 1 + below(rng, 4); changes > 0; --changes)
        mutate(in.table, rng, in.steps);
    return in;
}

void Mutator::mutate(std::string &t, Rng &rng, std::string &steps)
{
    // Line copies and inserts can pile up, so the text is cut back before each change. The last
    // change may still leave it a little longer than this.
    if (t.size() > 16384)
        t.resize(16384);
    // May equal t.size(), which means the end of the text. Inserting there is valid, but the cases
    // that read or overwrite t[at] have to test for it first.
    const size_t at = below(rng, t.size() + 1);
    // The name is noted before the change is tried, so a step that finds nothing to work on and
    // breaks out is listed too.
    auto step = [&](const char *what) { steps += std::string(steps.empty() ? "" : ", ") + what; };
    // Draws 0 to 13, where 13 falls to the default case. A new case needs the bound raised with
    // it, or it is never drawn.
    switch (below(rng, 14)) {
    case 0:
        step("byte");
        if (at < t.size())
            t[at] = kSpecial[below(rng, kSpecial.size())];
        break;
    case 1:
        step("insert");
        t.insert(at, 1, kSpecial[below(rng, kSpecial.size())]);
        break;
    case 2:
        step("erase");
        if (at < t.size())
            t.erase(at, 1 + below(rng, 4));
        break;
    case 3:
        step("escape");
        // Half of the time the byte is replaced by its own octal escape, which spells the same
        // byte another way; otherwise a ready-made escape is put in.
        if (at < t.size() && below(rng, 2))
            t.replace(at, 1, octal(static_cast<unsigned char>(t[at])));
        else
            t.insert(at, one(rng, kEscapes));
        break;
    case 4: {
        step("quote");
        if (at < t.size() && below(rng, 2)) {
            auto [b, e] = wordAt(t, at);
            // The closing quote goes in first: it lies at or behind the other two positions, so b
            // and at still point where they did. The opening quote then lands at the word's start
            // or inside it.
            t.insert(e, "\"");
            t.insert(below(rng, 2) ? b : at, "\"");
        } else {
            t.insert(at, "\"");
        }
        break;
    }
    case 5: {
        step("continuation");
        const std::vector<size_t> blanks = positions(t, " \t");
        // Two times in three the break goes in front of an existing blank, if there is one, and
        // otherwise at the random position, which can split a word.
        const size_t where = !blanks.empty() && below(rng, 3) ? one(rng, blanks) : at;
        std::string c = "\\\n";
        for (size_t n = below(rng, 4); n > 0; --n)
            c += below(rng, 2) ? ' ' : '\t';
        t.insert(where, c);
        break;
    }
    case 6: {
        step("comment");
        const std::vector<std::string> comments = {"#old", " # note", "#", "\n# a comment\n", "# x\\\n"};
        t.insert(at, one(rng, comments));
        break;
    }
    case 7: {
        step("case");
        if (at >= t.size())
            break;
        auto [b, e] = wordAt(t, at);
        const bool upper = below(rng, 2);
        // Changes either the whole word or just the part from the drawn position on, which gives
        // mixed case within one name.
        for (size_t i = below(rng, 2) ? at : b; i < e; ++i)
            t[i] = static_cast<char>(upper ? toupper(static_cast<unsigned char>(t[i]))
                                           : tolower(static_cast<unsigned char>(t[i])));
        break;
    }
    case 8: {
        step("separator");
        const std::vector<size_t> seps = positions(t, below(rng, 2) ? " \t" : ",()");
        if (seps.empty())
            break;
        const size_t where = one(rng, seps);
        const std::vector<std::string> blanks = {" ", "\t", "  ", "", " \t ", "\n", " \\\n "};
        const std::vector<std::string> commas = {",,", "", " ", ";", ", ", ",)", "(,"};
        // The replacement depends on what was hit: a blank or a comma is swapped for something
        // from its list, while a bracket stays and gets a comma behind it, so "(" becomes "(,".
        t.replace(where, 1,
                  blank(t[where])   ? one(rng, blanks)
                  : t[where] == ',' ? one(rng, commas)
                                    : t.substr(where, 1) + ",");
        break;
    }
    case 9: {
        step("number");
        std::vector<size_t> starts;
        for (size_t i = 0; i < t.size(); ++i)
            if (isdigit(static_cast<unsigned char>(t[i])) && (i == 0 || !isdigit(static_cast<unsigned char>(t[i - 1]))))
                starts.push_back(i);
        if (starts.empty())
            break;
        const size_t b = one(rng, starts);
        size_t e = b;
        while (e < t.size() && isdigit(static_cast<unsigned char>(t[e])))
            ++e;
        t.replace(b, e - b, one(rng, kNumbers));
        break;
    }
    case 10: {
        step("option");
        // Goes in right behind a bracket or comma. For (rw) and the option ro the result is
        // (ro,rw), or, one time in four, (rorw) without the comma.
        const std::vector<size_t> lists = positions(t, "(,");
        if (lists.empty())
            t.insert(at, "(" + one(rng, kOptions) + ")");
        else
            t.insert(one(rng, lists) + 1, one(rng, kOptions) + (below(rng, 4) ? "," : ""));
        break;
    }
    case 11: {
        step("line");
        std::vector<std::string> lines = splitLines(t);
        if (lines.empty())
            break;
        const size_t i = below(rng, lines.size());
        // Repeats the line, drops it, puts a line of some seed table before it, or swaps it with
        // another. The swap may draw the same line twice and then changes nothing.
        switch (below(rng, 4)) {
        case 0:
            lines.insert(lines.begin() + static_cast<long>(i), lines[i]);
            break;
        case 1:
            lines.erase(lines.begin() + static_cast<long>(i));
            break;
        case 2: {
            std::vector<std::string> other = splitLines(one(rng, seeds_));
            if (!other.empty())
                lines.insert(lines.begin() + static_cast<long>(i), one(rng, other));
            break;
        }
        default:
            std::swap(lines[i], lines[below(rng, lines.size())]);
        }
        t = joinLines(lines);
        break;
    }
    case 12: {
        step("path");
        std::vector<std::string> lines = splitLines(t);
        if (lines.empty())
            break;
        std::string &line = lines[below(rng, lines.size())];
        const size_t start = line.find_first_not_of(" \t");
        // Lines of blanks alone and comment lines have no path to replace. An empty line that
        // still has its newline passes this test, and its empty word makes the new path an
        // insertion.
        if (start == std::string::npos || line[start] == '#')
            break;
        line.replace(start, wordAt(line, start).second - start, one(rng, kPaths));
        t = joinLines(lines);
        break;
    }
    default: {
        step("host");
        const std::vector<size_t> opens = positions(t, "(");
        if (opens.empty())
            break;
        const size_t open = one(rng, opens);
        const size_t b = wordAt(t, open).first;
        // The host is what stands between the start of the word and the bracket, the h in h(rw).
        // When the bracket opens the word there is no host and the text stays as it is.
        if (b < open)
            t.replace(b, open - b, one(rng, kHosts));
        break;
    }
    }
}

} // namespace dtest
