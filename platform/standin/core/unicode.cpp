// Comparing UTF-8 texts without regard to letter case. ASCII is compared
// directly; other characters are decoded and folded with the C library's
// simple case mappings of a C.UTF-8 locale. Bytes that are not part of a
// valid UTF-8 sequence are compared as they are.
#include <locale.h>
#include <stdint.h>
#include <wctype.h>

#include "vekocore.h"

namespace {

locale_t utf8Locale()
{
    // Made once; without it non-ASCII characters are compared exactly.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// Length of the valid UTF-8 sequence at p and its code point, or 0 when the
// bytes at p are not one (overlong forms, surrogates and values beyond
// U+10FFFF included).
int decode(const unsigned char *p, uint32_t *cp)
{
    unsigned char b = p[0];
    int len;
    uint32_t min;
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        *cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        *cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        *cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) // also stops at the terminator
            return 0;
        *cp = (*cp << 6) | (p[i] & 0x3F);
    }
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
        return 0;
    return len;
}

uint32_t asciiLower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

uint32_t fold(uint32_t cp)
{
    if (cp < 0x80)
        return asciiLower(cp);
    locale_t locale = utf8Locale();
    if (locale == static_cast<locale_t>(nullptr))
        return cp;
    // Upper then lower: characters with several case forms (final sigma,
    // long s, the Kelvin sign) meet in one.
    wint_t upper = towupper_l(static_cast<wint_t>(cp), locale);
    return static_cast<uint32_t>(towlower_l(upper, locale));
}

// The comparison unit at p and its byte length: a folded code point, or a
// stray byte placed above every code point so that it sorts apart.
uint32_t unitAt(const unsigned char *p, int *len)
{
    uint32_t cp;
    *len = decode(p, &cp);
    if (*len > 0)
        return fold(cp);
    *len = 1;
    return 0x110000u + p[0];
}

} // namespace

extern "C" int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    auto *p = reinterpret_cast<const unsigned char *>(a);
    auto *q = reinterpret_cast<const unsigned char *>(b);
    for (;;) {
        if (*p < 0x80 && *q < 0x80) { // the common case: plain ASCII
            uint32_t x = asciiLower(*p), y = asciiLower(*q);
            if (x != y)
                return x < y ? -1 : 1;
            if (x == 0)
                return 0;
            ++p;
            ++q;
            continue;
        }
        if (*p == 0 || *q == 0) // one text ends, the other goes on
            return *p == 0 ? -1 : 1;
        int lp, lq;
        uint32_t x = unitAt(p, &lp), y = unitAt(q, &lq);
        if (x != y)
            return x < y ? -1 : 1;
        p += lp;
        q += lq;
    }
}
