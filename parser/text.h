/* Character classes shared by the line reader and the word splitter. */
#ifndef EXPORTENT_TEXT_H
#define EXPORTENT_TEXT_H

namespace exportsfile {

/* Blanks separate words; a carriage return counts as one, so tables saved
   with CR LF line ends read the same. */
#define EXPORTENT_BLANKS " \t\r\v\f"

/* The same bytes as EXPORTENT_BLANKS, tested without a loop. */
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

/* Whether a text can stand in a table as it is: it holds no blank and no
   other control character, which would end its word or its line there.
   Quotes can carry such bytes into a host or an option value. */
constexpr bool isPlainText(const char *text)
{
    for (; *text; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace exportsfile

#endif
