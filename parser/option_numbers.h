/*
 * The numbers of option values: ids and id ranges, whole numbers as the
 * server's tools read them, and the UUID test. For the option list's
 * parser alone (options.cpp).
 */
#ifndef EXPORTENT_OPTION_NUMBERS_H
#define EXPORTENT_OPTION_NUMBERS_H

namespace parser {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline int digitValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/*
 * A whole number as the server's tools read it (the C library's strtol or
 * strtoul on their 64-bit host): blanks, a sign, then digits of `base`, or
 * with base 0 a "0x" prefix for hex and a leading 0 for octal. A value
 * beyond 64 bits gives the largest one (the smallest for a signed negative
 * one), a negative unsigned one its two's complement; the id kept is the
 * low 32 bits, as the server stores it. Reads as far as the digits go and
 * tells in *whole whether nothing else follows; false when no digit is read.
 */
inline bool leadingNumber(const char *text, int base, bool isSigned, int *out, bool *whole)
{
    const char *p = text;
    while (isSpace(*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
            base = 16;
            p += 2;
        } else {
            base = p[0] == '0' ? 8 : 10;
        }
    }
    if (digitValue(*p) >= base)
        return false;
    const unsigned long long limit = isSigned ? (negative ? 1ull << 63 : (1ull << 63) - 1) : ~0ull;
    unsigned long long value = 0;
    bool over = false;
    for (int d; (d = digitValue(*p)) < base; ++p) {
        if (!over && value > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
            over = true;
        if (!over)
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    *whole = !*p;
    if (over)
        value = limit;
    else if (negative)
        value = 0 - value;
    *out = static_cast<int>(static_cast<unsigned>(value & 0xFFFFFFFFull));
    return true;
}

/* The same, for a text that must be a number and nothing else. */
inline bool wholeNumber(const char *text, int base, bool isSigned, int *out)
{
    bool whole = false;
    return leadingNumber(text, base, isSigned, out, &whole) && whole;
}

/* One id of a squash range as the server's tools read it: an optional '-'
   and the digits after it, taken as the C library's atoi takes them (on
   their 64-bit host: beyond 64 bits the largest value, then the low 32
   bits); a '-' alone, or nothing, is 0. Moves past what it read. */
inline int squashId(const char *&p)
{
    const char *start = p;
    if (*p == '-')
        ++p;
    if (!isDigit(*p))
        return 0;
    while (isDigit(*p))
        ++p;
    int id = 0;
    bool whole = false;
    leadingNumber(start, 10, true, &id, &whole);
    return id;
}

/* A squash range: "N" (N to N), "N-M", where either id may be empty
   ("5-" is 5 to 0); false when anything else follows. */
inline bool squashRange(const char *text, int *low, int *high)
{
    const char *p = text;
    *low = squashId(p);
    if (*p == '-') {
        ++p;
        *high = squashId(p);
    } else {
        *high = *low;
    }
    /* The option list's ')' ends a default word's last range too. */
    return !*p || *p == ')';
}

/* A file system UUID as text: any text holding exactly 32 hex digits. */
inline bool isUuid(const char *text)
{
    int digits = 0;
    for (const char *p = text; *p; ++p)
        if (digitValue(*p) < 16)
            ++digits;
    return digits == 32;
}

} // namespace parser

#endif
