// One key's value in every section of a file, read in one pass, and the
// share lookups built on it: the same answers as section by section, for
// registries of any size.
#include <sys/stat.h>

#include <string>

#include "sandbox_test.h"
#include "vekocore.h"
#include "vekosdk.h"

namespace {

using vtest::clearError;
using vtest::lastError;

const char kFile[] = "/etc/nfs/sections.conf";
const char kShares[] = "/usr/veko/etc/shares.conf";

class SectionValues : public vtest::SandboxTest {};

struct Hash {
    VSZHASH *hash = VLIBCSzHashAlloc(0);
    ~Hash() { VLIBCSzHashFree(hash); }
};

TEST_F(SectionValues, EachSectionsValueOfTheKey)
{
    vtest::writeFile(kFile, "path=/before/any/heading\n"
                            "[a]\n"
                            "path = /volume1/a\n"
                            "readonly=no\n"
                            "[ b ]\n"
                            "# path=/commented\n"
                            "readonly=yes\n"
                            "[c]\r\n"
                            "path=/volume1/c\r\n"
                            "path=/volume1/c2\r\n"
                            "[a]\n"
                            "path=/volume1/a2\n");
    Hash h;
    EXPECT_EQ(VLIBCFileSectionValues(kFile, "path", &h.hash), 2);
    ASSERT_EQ(h.hash->count, 2);
    // The last line of the key under any heading of the name counts; b has none.
    EXPECT_STREQ(VLIBCSzHashGetValue(h.hash, "a"), "/volume1/a2");
    EXPECT_STREQ(VLIBCSzHashGetValue(h.hash, "c"), "/volume1/c2");
    EXPECT_EQ(VLIBCSzHashGetValue(h.hash, "b"), nullptr);
}

TEST_F(SectionValues, MissingFileUnreadableFileAndBadArguments)
{
    Hash h;
    EXPECT_EQ(VLIBCFileSectionValues("/etc/nfs/none.conf", "path", &h.hash), 0);
    EXPECT_EQ(h.hash->count, 0);

    mkdir("/etc/nfs/dir.conf", 0755);
    clearError();
    EXPECT_LT(VLIBCFileSectionValues("/etc/nfs/dir.conf", "path", &h.hash), 0);
    EXPECT_EQ(lastError(), ERR_FILE_OPEN);

    clearError();
    EXPECT_LT(VLIBCFileSectionValues(nullptr, "path", &h.hash), 0);
    EXPECT_EQ(lastError(), ERR_PARAM_INVALID);
    EXPECT_LT(VLIBCFileSectionValues(kFile, nullptr, &h.hash), 0);
    EXPECT_LT(VLIBCFileSectionValues(kFile, "path", nullptr), 0);
    VSZHASH *none = nullptr;
    EXPECT_LT(VLIBCFileSectionValues(kFile, "path", &none), 0);
}

TEST_F(SectionValues, GrowsTheHashForManySections)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "[s" + std::to_string(i) + "]\nguid=g" + std::to_string(i) + "\n";
    vtest::writeFile(kFile, text);
    Hash h;
    EXPECT_EQ(VLIBCFileSectionValues(kFile, "guid", &h.hash), 5000);
    ASSERT_EQ(h.hash->count, 5000);
    EXPECT_STREQ(VLIBCSzHashGetValue(h.hash, "s0"), "g0");
    EXPECT_STREQ(VLIBCSzHashGetValue(h.hash, "s4999"), "g4999");
    // The entries keep the file's order.
    EXPECT_STREQ(h.hash->entries[1234].key, "s1234");
}

// Share lookups where a path is given twice or two shares hold it equally
// closely give the same answers as section by section.
TEST_F(SectionValues, ShareLookupWithRepeatedPathsAndTies)
{
    char name[493], path[4096];
    // The closest share's path is given again later, and the later one counts.
    vtest::writeFile(kShares, "[a]\npath=/volume1/x\n[b]\npath=/volume1\n[a]\npath=/volume2\n");
    ASSERT_EQ(VEKOShareNamePathGet("/volume1/x/y", name, sizeof name, path, sizeof path), 0);
    EXPECT_STREQ(name, "b");
    EXPECT_STREQ(path, "/volume1");
    // ... and the later one is still the closest.
    vtest::writeFile(kShares, "[a]\npath=/volume1\n[b]\npath=/volume9\n[a]\npath=/volume1/x\n");
    ASSERT_EQ(VEKOShareNamePathGet("/volume1/x/y", name, sizeof name, path, sizeof path), 0);
    EXPECT_STREQ(name, "a");
    EXPECT_STREQ(path, "/volume1/x");
    // Two shares of one path: the one whose heading comes first wins, even
    // when its path is given only under a later heading.
    vtest::writeFile(kShares, "[t1]\nreadonly=no\n[t2]\npath=/volume1/d\n[t1]\npath=/volume1/d\n");
    ASSERT_EQ(VEKOShareNamePathGet("/volume1/d/e", name, sizeof name, path, sizeof path), 0);
    EXPECT_STREQ(name, "t1");
    // No share holds the path.
    vtest::writeFile(kShares, "[a]\npath=/volume1/a\n[a]\npath=/volume1/b\n");
    clearError();
    EXPECT_LT(VEKOShareNamePathGet("/volume1/a", name, sizeof name, path, sizeof path), 0);
    EXPECT_EQ(lastError(), ERR_KEY_NOT_FOUND);
}

// The registry is read in pieces: lines longer than a piece, CRLF line
// ends and a last line without its line end read as any others.
TEST_F(SectionValues, ShareLookupOfLinesOfAnyLength)
{
    const std::string longComment = "# " + std::string(300000, 'c') + "\n";
    const std::string longPath = "/volume1/" + std::string(100000, 'p');
    struct Case {
        const char *what;
        std::string text, path;
        const char *name;
        int readOnly;
    } cases[] = {
        {"a long comment first", longComment + "[a]\npath=/volume1/a\nreadonly=yes\n", "/volume1/a/x", "a", 1},
        {"a long path", "[a]\npath=/volume1/a\n[long]\nreadonly=yes\npath=" + longPath + "\n", longPath + "/x",
         "long", 1},
        {"CRLF", "[a]\r\npath=/volume1/a\r\nreadonly=yes\r\n", "/volume1/a", "a", 1},
        {"no last line end", "[a]\npath=/volume1/b\n[b]\nreadonly=yes\npath=/volume1/a", "/volume1/a", "b", 1},
        {"the last readonly counts", "[a]\nreadonly=yes\npath=/volume1/a\n[a]\nreadonly=no", "/volume1/a", "a", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vtest::writeFile(kShares, c.text);
        char name[493], path[4096];
        ASSERT_EQ(VEKOShareNamePathGet(c.path.c_str(), name, sizeof name, path, sizeof path), 0);
        EXPECT_STREQ(name, c.name);
        VEKOSHARE *share = nullptr;
        ASSERT_EQ(VEKOShareGet(c.name, &share), 0);
        int readOnly = -1;
        EXPECT_EQ(VLIBShareIsReadOnlyGet(share, &readOnly), 0);
        EXPECT_EQ(readOnly, c.readOnly);
        VEKOShareFree(share);
    }
}

TEST_F(SectionValues, ShareLookupInALargeRegistry)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "[share" + std::to_string(i) + "]\npath=/volume1/share" + std::to_string(i) + "\nreadonly=" +
                (i % 2 ? "yes" : "no") + "\n";
    // Two sections for one directory: the first one in the file wins.
    text += "[again]\npath=/volume1/share77\n";
    vtest::writeFile(kShares, text);
    char name[493], path[4096];
    ASSERT_EQ(VEKOShareNamePathGet("/volume1/share19999/x", name, sizeof name, path, sizeof path), 0);
    EXPECT_STREQ(name, "share19999");
    EXPECT_STREQ(path, "/volume1/share19999");
    ASSERT_EQ(VEKOShareNamePathGet("/volume1/share77", name, sizeof name, path, sizeof path), 0);
    EXPECT_STREQ(name, "share77");
    VEKOSHARE *share = nullptr;
    ASSERT_EQ(VEKOShareGet("share12345", &share), 0);
    int readOnly = -1;
    EXPECT_EQ(VLIBShareIsReadOnlyGet(share, &readOnly), 0);
    EXPECT_EQ(readOnly, 1);
    VEKOShareFree(share);
}

} // namespace
