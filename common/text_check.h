/* The one test for control characters in texts that go into files and command lines. */
#ifndef VEKONFS_COMMON_TEXT_CHECK_H
#define VEKONFS_COMMON_TEXT_CHECK_H

namespace vekonfs {

/* A C0 control byte (tab and line feed included) or DEL. */
inline bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

/* Whether the text holds a control byte. */
inline bool hasControl(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (isControl(*p))
            return true;
    return false;
}

} // namespace vekonfs

#endif
