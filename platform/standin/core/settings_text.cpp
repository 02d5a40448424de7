#include "settings_text.h"

#include <string.h>

#include <vector>

#include "text_check.h"

namespace vekocore::settings {

using std::string;
using std::string_view;

namespace {

size_t trimBack(string_view text, size_t from, size_t end)
{
    while (end > from && isSettingsBlank(text[end - 1]))
        --end;
    return end;
}

// A NUL byte in a key or a heading name: no caller can name such a key or
// section (their names are C strings), and a reader that hands names out as
// C strings would cut it to another one, so the line counts as neither.
bool hasNul(string_view text, size_t from, size_t end)
{
    return text.substr(from, end - from).find('\0') != string_view::npos;
}

bool blankAtEdge(const char *text)
{
    size_t n = strlen(text);
    return n > 0 && (text[0] == ' ' || text[n - 1] == ' ');
}

} // namespace

Line parseLine(string_view text, size_t pos)
{
    Line line;
    line.start = pos;
    size_t nl = text.find('\n', pos);
    line.next = nl == string_view::npos ? text.size() : nl + 1;
    line.contentEnd = nl == string_view::npos ? text.size() : nl;
    if (line.contentEnd > pos && text[line.contentEnd - 1] == '\r')
        line.contentEnd--;
    size_t end = line.contentEnd;
    string_view content = text.substr(0, end);
    size_t i = skipBlanks(text, pos, end);
    if (i == end) {
        line.kind = Kind::kBlank;
    } else if (text[i] == '#' || text[i] == ';') {
        line.kind = Kind::kComment;
    } else if (text[i] == '[') {
        size_t close = content.find(']', i);
        if (close != string_view::npos && !hasNul(text, i, close)) {
            size_t from = skipBlanks(text, i + 1, close);
            line.name = text.substr(from, trimBack(text, from, close) - from);
            line.kind = Kind::kHeading;
        }
    } else {
        size_t eq = content.find('=', i);
        if (eq != string_view::npos && trimBack(text, i, eq) > i && !hasNul(text, i, eq)) {
            line.kind = Kind::kPair;
            line.keyStart = i;
            line.keyEnd = trimBack(text, i, eq);
            line.valueStart = skipBlanks(text, eq + 1, end);
            line.valueEnd = trimBack(text, line.valueStart, end);
        }
    }
    return line;
}

bool lastValue(string_view text, const char *section, const char *key, string_view *value)
{
    bool found = false;
    eachPair(text, section, [&](string_view pairKey, string_view pairValue) {
        if (pairKey == key)
            *value = pairValue, found = true;
        return 0;
    });
    return found;
}

bool validKey(const char *key)
{
    return key && *key && !vekonfs::hasControl(key) && !blankAtEdge(key) && !strchr(key, '=') && *key != '#' &&
           *key != ';' && *key != '[';
}

bool validSection(const char *section)
{
    return section && *section && !vekonfs::hasControl(section) && !blankAtEdge(section) && !strchr(section, ']');
}

namespace {

// What a new line of a key is placed and styled by: the scope's pairs and
// headings, and the text's last pair.
struct Scan {
    bool sectionFound = false;
    std::vector<Line> pairs;            // pair lines of the scope, in text order
    bool anyPair = false;               //
    Line lastAnyPair;                   // the text's last pair line, for the style of new lines
    size_t afterHeading = 0;            // end of the section's last heading line
    size_t firstHeading = string::npos; // start of the text's first heading line
};

Scan scan(string_view text, const char *section)
{
    Scan s;
    s.sectionFound = section == nullptr;
    walkLines(
        text, Scope::of(section), [](bool, size_t, size_t) { return true; },
        [&](const Line &line, bool inside) {
            if (line.kind == Kind::kHeading) {
                if (s.firstHeading == string::npos)
                    s.firstHeading = line.start;
                if (inside) {
                    s.sectionFound = true;
                    s.afterHeading = line.next;
                }
            } else if (line.kind == Kind::kPair) {
                s.anyPair = true;
                s.lastAnyPair = line;
                if (inside)
                    s.pairs.push_back(line);
            }
            return 0;
        });
    return s;
}

// The last pair of the scope with the key (the one that counts), or null.
const Line *lastWithKey(string_view text, const Scan &s, const char *key)
{
    for (size_t i = s.pairs.size(); i-- > 0;)
        if (s.pairs[i].key(text) == key)
            return &s.pairs[i];
    return nullptr;
}

// Inserts a line at a line start or at the end, giving an unterminated last line its line end first.
void insertLine(string &text, size_t pos, const string &line, const string &ending)
{
    string piece;
    if (pos == text.size() && pos > 0 && text[pos - 1] != '\n')
        piece = ending;
    piece += line;
    piece += ending;
    text.insert(pos, piece);
}

} // namespace

bool setValue(string *textOut, const char *section, const char *key, const char *value)
{
    string &text = *textOut;
    Scan s = scan(text, section);
    if (const Line *line = lastWithKey(text, s, key)) {
        if (line->value(text) == value)
            return false;
        text.replace(line->valueStart, line->valueEnd - line->valueStart, value);
        return true;
    }
    const Line *model = !s.pairs.empty() ? &s.pairs.back() : (s.anyPair ? &s.lastAnyPair : nullptr);
    // New lines end as the text's first line does.
    size_t firstEnd = text.find('\n');
    string entry, ending = firstEnd != string::npos && firstEnd > 0 && text[firstEnd - 1] == '\r' ? "\r\n" : "\n";
    if (model) {
        entry.append(text, model->start, model->keyStart - model->start);
        entry += key;
        entry.append(text, model->keyEnd, model->valueStart - model->keyEnd);
    } else {
        entry = string(key) + "=";
    }
    entry += value;
    if (!s.pairs.empty()) {
        insertLine(text, s.pairs.back().next, entry, ending);
    } else if (section && s.sectionFound) {
        insertLine(text, s.afterHeading, entry, ending);
    } else if (!section && s.firstHeading != string::npos) {
        insertLine(text, s.firstHeading, entry, ending);
    } else if (!section) {
        insertLine(text, text.size(), entry, ending);
    } else {
        insertLine(text, text.size(), "[" + string(section) + "]", ending);
        insertLine(text, text.size(), entry, ending);
    }
    return true;
}

bool removeKey(string_view text, const char *section, const char *key, string *changed)
{
    size_t copied = 0;
    bool removed = false;
    walkLines(text, Scope::of(section), inScope, [&](const Line &line, bool inside) {
        if (line.kind == Kind::kPair && inside && line.key(text) == key) {
            changed->append(text, copied, line.start - copied);
            copied = line.next;
            removed = true;
        }
        return 0;
    });
    if (removed)
        changed->append(text, copied);
    return removed;
}

} // namespace vekocore::settings
