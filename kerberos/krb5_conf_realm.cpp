/*
 * The place of the default realm in an existing krb5.conf. The file is
 * read line by line under libkrb5's rules: lines before the first one that
 * begins with "[" are ignored; "include" and "includedir" at the start of a
 * line read other files in place; a line whose first non-blank is ";" or
 * "#" is a comment; "[NAME]" (an optional "*" after it) heads a section,
 * only outside groups; "TAG = VALUE" is a relation (a "*" in the tag marks
 * it final and ends the tag), with "{" or nothing after the "=" opening a
 * group (nothing: the next line must begin with "{"); "}" closes one. A
 * value in double quotes ends at the closing quote; any other runs to the
 * line's end, blanks at its end dropped.
 */
#include "krb5_conf_realm.h"

#include <string.h>

namespace {

/* libkrb5 reads a line of at most this many bytes at once, its line feed included. */
constexpr size_t kLineMax = 2047;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char *skipBlanks(const char *p, const char *end)
{
    while (p < end && isBlank(*p))
        ++p;
    return p;
}

/* Whether the line begins with the word and a blank after it. */
bool opensWith(const char *p, const char *end, const char *word)
{
    const size_t n = strlen(word);
    return static_cast<size_t>(end - p) > n && memcmp(p, word, n) == 0 && isBlank(p[n]);
}

bool equals(const char *from, const char *to, const char *word)
{
    return static_cast<size_t>(to - from) == strlen(word) && memcmp(from, word, to - from) == 0;
}

class Reader {
public:
    Reader(const char *text, size_t size) : text_(text), size_(size) {}

    const char *run(size_t realmLength, vekonfs::krb::RealmPlace &place, int *line);

private:
    enum class State { kBeforeSections, kLines, kOpeningBrace };

    /* One line of the file, its line end excluded; null, or why libkrb5 rejects it. */
    const char *line(const char *begin, const char *end);
    const char *relation(const char *p, const char *end);

    const char *text_;
    size_t size_;
    State state_ = State::kBeforeSections;
    int groups_ = 0;
    bool inDefaults_ = false; /* the current section is "libdefaults" */
    bool found_ = false;      /* the realm's relation */
    const char *value_ = nullptr, *valueEnd_ = nullptr;
    const char *next_ = nullptr; /* where the line being read ends, its line feed included */
    size_t heading_ = 0;        /* the end of the first heading's line, 0 when there is none */
    bool headingEnded_ = false; /* that line ends in a line feed */
};

const char *Reader::relation(const char *p, const char *end)
{
    const char *equal = static_cast<const char *>(memchr(p, '=', end - p));
    if (!equal || equal == p)
        return "a line that is neither a heading nor a relation";
    const char *tagEnd = p;
    while (tagEnd < equal && !isBlank(*tagEnd))
        ++tagEnd;
    if (skipBlanks(tagEnd, equal) != equal)
        return "a blank inside a relation's name";
    const char *star = static_cast<const char *>(memchr(p, '*', tagEnd - p));
    if (star)
        tagEnd = star;
    const char *value = skipBlanks(equal + 1, end);
    if (value == end) {
        state_ = State::kOpeningBrace;
        ++groups_;
        return nullptr;
    }
    if (*value == '{' && skipBlanks(value + 1, end) == end) {
        ++groups_;
        return nullptr;
    }
    if (!found_ && groups_ == 0 && inDefaults_ && equals(p, tagEnd, "default_realm")) {
        found_ = true;
        value_ = value;
        valueEnd_ = end;
    }
    return nullptr;
}

const char *Reader::line(const char *begin, const char *end)
{
    /* Another file read in place may name a realm first, or fail libkrb5's
       whole reading: what libkrb5 then reads cannot be told from this file. */
    if (opensWith(begin, end, "include") || opensWith(begin, end, "includedir"))
        return "an include directive";
    if (state_ == State::kBeforeSections) {
        if (opensWith(begin, end, "module"))
            return "a module directive";
        if (begin == end || *begin != '[')
            return nullptr;
        state_ = State::kLines;
    }
    const char *p = skipBlanks(begin, end);
    if (state_ == State::kOpeningBrace) {
        if (p == end || *p != '{')
            return "no \"{\" after a relation without a value";
        state_ = State::kLines;
        return nullptr;
    }
    if (p == end || *p == ';' || *p == '#')
        return nullptr;
    if (*p == '[') {
        if (groups_ > 0)
            return "a section heading inside a group";
        const char *close = static_cast<const char *>(memchr(p + 1, ']', end - p - 1));
        if (!close)
            return "a section heading without \"]\"";
        const char *rest = close + 1;
        if (rest < end && *rest == '*')
            ++rest;
        if (skipBlanks(rest, end) != end)
            return "text after a section heading";
        inDefaults_ = equals(p + 1, close, "libdefaults");
        if (inDefaults_ && heading_ == 0) {
            heading_ = static_cast<size_t>(next_ - text_);
            headingEnded_ = next_[-1] == '\n';
        }
        return nullptr;
    }
    if (*p == '}') {
        if (groups_ == 0)
            return "a \"}\" outside a group";
        --groups_;
        return nullptr;
    }
    return relation(p, end);
}

const char *Reader::run(size_t realmLength, vekonfs::krb::RealmPlace &place, int *number)
{
    if (memchr(text_, '\0', size_)) {
        *number = 0;
        return "a zero byte";
    }
    const char *end = text_ + size_;
    const char *valueLine = nullptr, *valueLineEnd = nullptr;
    *number = 0;
    for (const char *begin = text_; begin < end;) {
        ++*number;
        const char *feed = static_cast<const char *>(memchr(begin, '\n', end - begin));
        const char *next = feed ? feed + 1 : end;
        if (static_cast<size_t>(next - begin) > kLineMax)
            return "a line longer than libkrb5 reads at once";
        const char *stripped = feed ? feed : end;
        while (stripped > begin && stripped[-1] == '\r')
            --stripped;
        const bool wasFound = found_;
        next_ = next;
        if (const char *why = line(begin, stripped))
            return why;
        if (found_ && !wasFound) {
            valueLine = begin;
            valueLineEnd = next;
        }
        begin = next;
    }
    *number = 0;
    if (found_) {
        if (static_cast<size_t>(value_ - valueLine) + realmLength + (valueLineEnd - valueEnd_) > kLineMax)
            return "a default realm line longer than libkrb5 reads at once";
        place = {static_cast<size_t>(value_ - text_), static_cast<size_t>(valueEnd_ - text_), "", ""};
        return nullptr;
    }
    if (heading_ != 0) {
        place = {heading_, heading_, headingEnded_ ? "\tdefault_realm = " : "\n\tdefault_realm = ", "\n"};
        return nullptr;
    }
    if (groups_ > 0 || state_ == State::kOpeningBrace)
        return "a group left open at the end";
    const bool ended = size_ == 0 || text_[size_ - 1] == '\n';
    place = {size_, size_, ended ? "[libdefaults]\n\tdefault_realm = " : "\n[libdefaults]\n\tdefault_realm = ", "\n"};
    return nullptr;
}

} // namespace

const char *vekonfs::krb::findRealmPlace(const char *text, size_t size, size_t realmLength, RealmPlace &place,
                                         int *line)
{
    return Reader(text, size).run(realmLength, place, line);
}
