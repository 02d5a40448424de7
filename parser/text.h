/* Character classes shared by the line reader and the word splitter. */
#ifndef EXPORTENT_TEXT_H
#define EXPORTENT_TEXT_H

namespace exportsfile {

/* Blanks separate words; a carriage return counts as one, so tables saved
   with CR LF line ends read the same. */
#define EXPORTENT_BLANKS " \t\r\v\f"

constexpr bool isBlank(char c)
{
    for (const char *b = EXPORTENT_BLANKS; *b; ++b)
        if (c == *b)
            return true;
    return false;
}

} // namespace exportsfile

#endif
