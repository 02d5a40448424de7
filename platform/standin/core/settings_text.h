// The settings engine's text, apart from any file: key/value texts
// ("key=value" lines) and sectioned texts ("[name]" headings over such
// lines), read and changed one key at a time. Readers accept what people
// write: blanks and tabs around "=" and around heading names, blank lines,
// "#" and ";" comment lines, CRLF line ends. A change touches only the
// lines of the key concerned, keeps every other byte and adds a missing key
// in the style of the text's neighbouring lines. Nothing here logs or sets
// the error state; what allocates may throw std::bad_alloc.
#ifndef VEKOCORE_SETTINGS_TEXT_H
#define VEKOCORE_SETTINGS_TEXT_H

#include <stddef.h>

#include <string>
#include <string_view>

namespace vekocore::settings {

// The blanks of the settings grammar, around keys, "=", values and heading
// names: space, tab, and the CR of a CRLF line end.
inline bool isSettingsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

inline size_t skipBlanks(std::string_view text, size_t pos, size_t end)
{
    while (pos < end && isSettingsBlank(text[pos]))
        ++pos;
    return pos;
}

// ---- Lines ---------------------------------------------------------------

enum class Kind { kBlank, kComment, kHeading, kPair, kOther };

struct Line {
    size_t start = 0;
    size_t contentEnd = 0; // before "\n" or "\r\n"
    size_t next = 0;       // start of the next line
    Kind kind = Kind::kOther;
    size_t keyStart = 0, keyEnd = 0;     // pair
    size_t valueStart = 0, valueEnd = 0; // pair
    std::string_view name;               // heading

    std::string_view key(std::string_view text) const { return text.substr(keyStart, keyEnd - keyStart); }
    std::string_view value(std::string_view text) const { return text.substr(valueStart, valueEnd - valueStart); }
};

// The line that starts at `pos`.
Line parseLine(std::string_view text, size_t pos);

// Whether the line at `pos` may be a heading: its first byte past the
// blanks, at *first, is '['. *next is where the next line starts.
inline bool mayBeHeading(std::string_view text, size_t pos, size_t *first, size_t *next)
{
    const size_t nl = text.find('\n', pos);
    *next = nl == std::string_view::npos ? text.size() : nl + 1;
    *first = skipBlanks(text, pos, *next);
    return *first < *next && text[*first] == '[';
}

// ---- Scopes --------------------------------------------------------------

// The part of a text that a walk is about: the lines before the first
// heading, the lines under every heading of one name, or those under any.
class Scope {
public:
    // A named section, or the lines before the first heading for null.
    static Scope of(const char *section) { return section ? Scope(kNamed, section) : Scope(kBeforeHeadings, nullptr); }
    static Scope anySection() { return Scope(kAnySection, nullptr); }

    // Whether the text's first line lies in the scope.
    bool startsInside() const { return kind_ == kBeforeHeadings; }
    // Whether the lines under a heading of this name lie in the scope.
    bool opens(std::string_view heading) const
    {
        return kind_ == kAnySection || (kind_ == kNamed && heading == section_);
    }

private:
    enum Kind { kBeforeHeadings, kNamed, kAnySection };
    Scope(Kind kind, const char *section) : kind_(kind), section_(section) {}
    Kind kind_;
    const char *section_;
};

// The one walk over a settings text. Every line that may be a heading is
// parsed, and any other line for which wanted(inside, first, next) holds
// (inside: whether the line lies in the scope; first: its first byte past
// the blanks; next: the start of the next line); the rest are passed over
// unparsed, so that a walk that needs a few lines costs little more than
// the search for line ends. visit(line, inside) sees each parsed line, a
// heading with inside telling whether the lines under it lie in the scope.
// Stops at the first non-zero result of visit and gives it; 0 at the end.
template <class Wanted, class Visit> int walkLines(std::string_view text, Scope scope, Wanted wanted, Visit visit)
{
    bool inside = scope.startsInside();
    for (size_t pos = 0; pos < text.size();) {
        size_t first, next;
        if (!mayBeHeading(text, pos, &first, &next) && !wanted(inside, first, next)) {
            pos = next;
            continue;
        }
        const Line line = parseLine(text, pos);
        pos = line.next;
        if (line.kind == Kind::kHeading)
            inside = scope.opens(line.name);
        if (const int stop = visit(line, inside))
            return stop;
    }
    return 0;
}

// The `wanted` of a walk that looks at the scope's lines only.
inline bool inScope(bool inside, size_t, size_t) { return inside; }

// ---- Reading -------------------------------------------------------------

// The value of the key's last pair in the scope (the one that counts), found
// without heap memory: false when there is none.
bool lastValue(std::string_view text, const char *section, const char *key, std::string_view *value);

// Calls visit(key, value) for every pair of the scope, in text order; stops
// at the first non-zero result of visit and gives it, else 0.
template <class Visit> int eachPair(std::string_view text, const char *section, Visit visit)
{
    return walkLines(text, Scope::of(section), inScope, [&](const Line &line, bool inside) {
        return line.kind == Kind::kPair && inside ? visit(line.key(text), line.value(text)) : 0;
    });
}

// Calls visit(section, value), with NUL-terminated copies, for every pair of
// the key under a heading, in text order. Only the headings and the lines
// that start with the key are looked at closely. Stops at the first non-zero
// result of visit and gives it; 0 after the last pair.
template <class Visit> int eachSectionPair(std::string_view text, std::string_view key, Visit visit)
{
    std::string_view section;
    std::string name, value;
    auto startsWithKey = [&](bool inside, size_t first, size_t) {
        const size_t after = first + key.size();
        return inside && text.compare(first, key.size(), key) == 0 && after < text.size() &&
               (text[after] == '=' || isSettingsBlank(text[after]));
    };
    return walkLines(text, Scope::anySection(), startsWithKey, [&](const Line &line, bool inside) {
        if (line.kind == Kind::kHeading) {
            section = line.name;
        } else if (line.kind == Kind::kPair && inside && line.key(text) == key) {
            name.assign(section);
            value.assign(line.value(text));
            return visit(name.c_str(), value.c_str());
        }
        return 0;
    });
}

// Calls visit(name) for every heading, in text order; stops at the first
// non-zero result of visit and gives it, else 0.
template <class Visit> int eachHeading(std::string_view text, Visit visit)
{
    return walkLines(
        text, Scope::anySection(), [](bool, size_t, size_t) { return false; },
        [&](const Line &line, bool) { return line.kind == Kind::kHeading ? visit(line.name) : 0; });
}

// ---- Changing ------------------------------------------------------------

// Whether a key or a section name can be written: texts that would break the
// line structure never are. A value must only hold no control byte.
bool validKey(const char *key);
bool validSection(const char *section);

// Sets the key in the scope: the value of its effective line is replaced in
// place, or a new line goes after the scope's last pair, copying that pair's
// indentation and separator (else those of the text's last pair, else
// "key=value"), with the line end of the text's first line; a missing
// section is added at the end. False when the key holds the value already
// (the text is left as it is).
bool setValue(std::string *text, const char *section, const char *key, const char *value);

// Removes every line of the key in the scope into *changed (the text without
// them); false, *changed unspecified, when the scope holds no such line.
bool removeKey(std::string_view text, const char *section, const char *key, std::string *changed);

} // namespace vekocore::settings

#endif
