// Comparing UTF-8 texts ignoring case.
#include <string>

#include "sandbox_test.h"
#include "vekocore.h"

namespace {

using vtest::clearError;
using vtest::lastError;

class Utf8CaseCompare : public vtest::SandboxTest {};

int sign(int v) { return (v > 0) - (v < 0); }

TEST_F(Utf8CaseCompare, Table)
{
    struct Case {
        const char *a;
        const char *b;
        int expected; // sign of the result
    } cases[] = {
        // ASCII
        {"/volume1/Share", "/VOLUME1/share", 0},
        {"abc", "abd", -1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"", "a", -1},
        {"[", "a", -1}, // '[' sorts below the letters, also against 'A'
        {"[", "A", -1},
        // Latin-1 range
        {"/volume1/ÄÖÜ", "/volume1/äöü", 0},
        {"Ärger", "ärger", 0},
        {"Ä", "A", 1},
        {"é", "É", 0},
        {"ß", "SS", 1}, // simple mappings only: no expansion
        // Greek, Cyrillic and others
        {"ΑΒΓΔ", "αβγδ", 0},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", 0},
        {"σ", "ς", 0}, // final sigma
        {"Ж", "ж", 0},
        {"\u212A", "k", 0}, // Kelvin sign
        {"Ꭰ", "ꭰ", 0},     // Cherokee
        {"α", "β", -1},
        // Not valid UTF-8: compared byte by byte
        {"\xC4", "\xC4", 0},
        {"\xC4", "\xE4", -1},
        {"a\xFF" "B", "A\xFF" "b", 0},
        {"\xC3\x28", "\xC3\x28", 0},     // a lead byte without its continuation
        {"\xC0\x80", "\x00", 1},          // an overlong form is no character
        {"\xED\xA0\x80", "\xED\xA0\x80", 0}, // an encoded surrogate
        {"a\xC3", "A\xC3", 0},            // cut short at the end
        {"\xC3\xA4", "\xC3", -1},         // "ä" against a stray byte
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sign(VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(VLIBCUnicodeUTF8StrCaseCmp(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST_F(Utf8CaseCompare, NullTexts)
{
    EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(nullptr, nullptr), 0);
    EXPECT_LT(VLIBCUnicodeUTF8StrCaseCmp(nullptr, ""), 0);
    EXPECT_GT(VLIBCUnicodeUTF8StrCaseCmp("", nullptr), 0);
}

} // namespace
