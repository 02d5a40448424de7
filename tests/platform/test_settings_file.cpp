// The settings-file engine on realistic files: reading what people write,
// changing one key while keeping every other byte, refusing texts that
// would break a line, and leaving files alone on failure.
#include <dirent.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "sandbox_test.h"
#include "vekocore.h"

namespace {

using vtest::clearError;
using vtest::lastError;

using vtest::readFile;
using vtest::writeFile;

// The ID-mapping daemon's configuration as Debian installs it.
const char kDebianIdmapd[] = "[General]\n"
                             "\n"
                             "Verbosity = 0\n"
                             "# set your own domain here, if it differs from FQDN minus hostname\n"
                             "# Domain = localdomain\n"
                             "\n"
                             "[Mapping]\n"
                             "\n"
                             "Nobody-User = nobody\n"
                             "Nobody-Group = nogroup\n";

// The Kerberos configuration as the keytab installation writes it.
const char kKrb5Template[] = "[libdefaults]\n"
                             "\tdefault_realm = OLD.EXAMPLE\n"
                             "\tdns_lookup_realm = true\n"
                             "\tdns_lookup_kdc = true\n"
                             "\n"
                             "[realms]\n";

const char kIdmapd[] = "/etc/idmapd.conf";
const char kKrb5[] = "/etc/nfs/krb5.conf";
// The key/value file lies in /etc/nfs next to the Kerberos file, so counts taken with nfsDir()
// include it whenever a test has created it.
const char kConf[] = "/etc/nfs/veko_nfs_conf";

// Gives the tests short readers that fold the return code and the text read into one string, so a
// single EXPECT_EQ checks both and a failure message shows which of the two was off.
class SettingsFile : public vtest::SandboxTest {
protected:
    // The names in /etc/nfs but the lock files, to see that no temporary file stays behind.
    static std::vector<std::string> nfsDir()
    {
        // The names come in readdir order, which is arbitrary, so callers compare the size or a
        // single name. A directory that cannot be opened gives the same empty list as an empty
        // one.
        std::vector<std::string> names;
        if (DIR *d = opendir("/etc/nfs")) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.' && !vtest::isLockFile(e->d_name))
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    static std::string sectionValue(const char *file, const char *section, const char *key)
    {
        // A negative result comes back in angle brackets, for example "<-1>", so a key that is
        // absent cannot be mistaken for a key with an empty value, which gives "".
        char buf[512] = "";
        int r = VLIBCFileGetSectionValue(file, section, key, buf, sizeof buf);
        return r < 0 ? "<" + std::to_string(r) + ">" : buf;
    }
    static std::string keyValue(const char *file, const char *key)
    {
        // The buffer starts with a known text because 0 means that the key is absent.
        // "<absent:untouched>" then shows both that nothing was found and that the call did not
        // write to the caller's buffer.
        char buf[514] = "untouched";
        int r = VLIBCFileGetKeyValue(file, key, buf, sizeof buf, 0);
        return r < 0 ? "<error>" : r == 0 ? "<absent:" + std::string(buf) + ">" : buf;
    }
};

TEST_F(SettingsFile, ReadsDebianIdmapdConf)
{
    writeFile(kIdmapd, kDebianIdmapd);
    EXPECT_EQ(sectionValue(kIdmapd, "General", "Verbosity"), "0");
    EXPECT_EQ(sectionValue(kIdmapd, "Mapping", "Nobody-User"), "nobody");
    EXPECT_EQ(sectionValue(kIdmapd, "Mapping", "Nobody-Group"), "nogroup");
    char buf[512];
    EXPECT_EQ(VLIBCFileGetSectionValue(kIdmapd, "General", "Domain", buf, sizeof buf), -1); // only a comment
    EXPECT_EQ(lastError(), ERR_KEY_NOT_FOUND);
    // Verbosity exists, but under [General]. A lookup must not wander out of the section it was
    // asked for.
    EXPECT_LT(VLIBCFileGetSectionValue(kIdmapd, "Mapping", "Verbosity", buf, sizeof buf), 0);
    // The number of characters copied, cut to the buffer.
    EXPECT_EQ(VLIBCFileGetSectionValue(kIdmapd, "Mapping", "Nobody-Group", buf, 4), 3);
    // Four bytes hold three characters of "nogroup" and the terminator, hence the result 3 above.
    EXPECT_STREQ(buf, "nog");

    VSZHASH *hash = VLIBCSzHashAlloc(4);
    // Seeding one of the section's keys shows that GetSection overwrites: the count below is 2 and
    // not 3, and the value is the one from the file.
    ASSERT_EQ(VLIBCSzHashSetValue(&hash, "Nobody-User", "old"), 0);
    EXPECT_EQ(VLIBCFileGetSection(kIdmapd, "Mapping", &hash), 2);
    EXPECT_EQ(hash->count, 2);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "Nobody-User"), "nobody");
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "Nobody-Group"), "nogroup");
    // A section that is not in the file yields 0 pairs, which is not an error, and the entries
    // already in the hash stay.
    EXPECT_EQ(VLIBCFileGetSection(kIdmapd, "Static", &hash), 0);
    EXPECT_EQ(hash->count, 2);
    VLIBCSzHashFree(hash);
}

// Blanks and tabs, comment styles, spaced headings, CRLF line ends, empty
// values, repeated keys and sections.
TEST_F(SettingsFile, ReadsWhatPeopleWrite)
{
    // The [Static] section is opened twice with another section between, and the key "twice"
    // stands in both parts. The alice key also stands in [Other], with a different value that must
    // not leak into the answers for [Static].
    writeFile("/etc/nfs/test.conf", "top = level\n"
                                    "[ Static ]\n"
                                    "\talice@EXAMPLE.COM\t=\t alice  \n"
                                    "; bob@EXAMPLE.COM = bob\n"
                                    "#carol = carol\n"
                                    "no separator here\n"
                                    "empty =\n"
                                    "eq = a=b\n"
                                    "twice = first\n"
                                    "crlf = value\r\n"
                                    "[Other]\n"
                                    "alice@EXAMPLE.COM = other\n"
                                    "[Static]\n"
                                    "twice = second\n");
    const char *f = "/etc/nfs/test.conf";
    // Blanks and tabs round key and value are dropped, as is the carriage return of a CRLF line. A
    // line is split at its first equals sign, so "eq = a=b" has the value "a=b". For a repeated
    // key the last line wins, even when it comes from the reopened section.
    struct Case {
        const char *key;
        const char *value;
    } cases[] = {{"alice@EXAMPLE.COM", "alice"}, {"empty", ""}, {"eq", "a=b"}, {"twice", "second"}, {"crlf", "value"}};
    for (const Case &c : cases)
        EXPECT_EQ(sectionValue(f, "Static", c.key), c.value) << c.key;
    // Two of these are commented out, one line has no equals sign and so is no pair, and "top"
    // stands before the first heading and belongs to no section.
    for (const char *absent : {"bob@EXAMPLE.COM", "carol", "no separator here", "top"})
        EXPECT_EQ(sectionValue(f, "Static", absent), "<-1>") << absent;

    VSZHASH *hash = VLIBCSzHashAlloc(2);
    // The result counts pairs read and the hash counts distinct keys: five pairs in the first
    // [Static] part and one in the second make 6, but "twice" is stored once, which leaves 5.
    EXPECT_EQ(VLIBCFileGetSection(f, "Static", &hash), 6);
    EXPECT_EQ(hash->count, 5);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "twice"), "second");
    VLIBCSzHashFree(hash);

    // The key/value operations read the lines before the first heading.
    EXPECT_EQ(keyValue(f, "top"), "level");
    // This key occurs only below headings, where the key/value operations do not look.
    EXPECT_EQ(keyValue(f, "twice"), "<absent:untouched>");
}

TEST_F(SettingsFile, SetSectionValueInDebianIdmapdConf)
{
    writeFile(kIdmapd, kDebianIdmapd);
    // A new key goes after the section's last pair, in the file's style.
    EXPECT_EQ(VLIBCFileSetSectionValue(kIdmapd, "General", "Domain", "example.com"), 0);
    std::string expected = kDebianIdmapd;
    // Verbosity is the last pair of [General], so the new line lands directly after it and ahead
    // of the comments. The commented "# Domain" line is neither reused nor removed.
    expected.insert(expected.find("# set"), "Domain = example.com\n");
    EXPECT_EQ(readFile(kIdmapd), expected);
    // A changed value changes only its line.
    EXPECT_EQ(VLIBCFileSetSectionValue(kIdmapd, "Mapping", "Nobody-User", "guest"), 0);
    // The search is case-sensitive and includes the newline, so it hits the value and not the key
    // Nobody-User. Replacing 6 characters takes the word and leaves the newline.
    expected.replace(expected.find("nobody\n"), 6, "guest");
    EXPECT_EQ(readFile(kIdmapd), expected);
    // A missing section is appended.
    EXPECT_EQ(VLIBCFileSetSectionValue(kIdmapd, "Static", "alice@EXAMPLE.COM", "alice"), 0);
    // The heading follows the last line without a blank line between, and the pair has blanks
    // round the equals sign like the rest of the file.
    expected += "[Static]\nalice@EXAMPLE.COM = alice\n";
    EXPECT_EQ(readFile(kIdmapd), expected);
    EXPECT_EQ(sectionValue(kIdmapd, "Static", "alice@EXAMPLE.COM"), "alice");
    // The edited file lies in /etc, so /etc/nfs must still be empty after three writes.
    EXPECT_EQ(nfsDir().size(), 0u);
}

TEST_F(SettingsFile, SetDefaultRealmInKrb5Conf)
{
    writeFile(kKrb5, kKrb5Template);
    EXPECT_EQ(sectionValue(kKrb5, "libdefaults", "default_realm"), "OLD.EXAMPLE");
    EXPECT_EQ(sectionValue(kKrb5, "libdefaults", "dns_lookup_kdc"), "true");
    EXPECT_EQ(VLIBCFileSetSectionValue(kKrb5, "libdefaults", "default_realm", "NEW.EXAMPLE.ORG"), 0);
    std::string expected = kKrb5Template;
    // The 11 characters are the length of the old realm. The tab before the key and the blanks
    // round the equals sign must survive the change.
    expected.replace(expected.find("OLD.EXAMPLE"), 11, "NEW.EXAMPLE.ORG");
    EXPECT_EQ(readFile(kKrb5), expected);

    // An edited file: the realm goes in with a tab and " = " after the
    // section's last setting; the realms block stays as it is.
    const std::string edited = "# managed\n"
                               "[libdefaults]\n"
                               "\tdns_lookup_realm = true\n"
                               "\tdns_lookup_kdc = true\n"
                               "\n"
                               "[realms]\n"
                               "\tEXAMPLE.ORG = {\n"
                               "\t\tkdc = kdc.example.org\n"
                               "\t}\n";
    writeFile(kKrb5, edited);
    EXPECT_EQ(VLIBCFileSetSectionValue(kKrb5, "libdefaults", "default_realm", "EXAMPLE.ORG"), 0);
    expected = edited;
    // The match begins at the newline that ends the dns_lookup_kdc line. One further is the start
    // of the blank line, so the new setting goes between the two and the blank line still
    // separates the sections.
    expected.insert(expected.find("\n\n[realms]") + 1, "\tdefault_realm = EXAMPLE.ORG\n");
    EXPECT_EQ(readFile(kKrb5), expected);

    // An empty section takes the new key right under its heading.
    writeFile(kKrb5, "[libdefaults]\n\n[realms]\n\tEXAMPLE.ORG = {\n\t}\n");
    // The section has no pair of its own to imitate, yet the new line is expected with a tab and
    // blanks round the equals sign, as the pair in [realms] has them.
    EXPECT_EQ(VLIBCFileSetSectionValue(kKrb5, "libdefaults", "default_realm", "R"), 0);
    EXPECT_EQ(readFile(kKrb5), "[libdefaults]\n\tdefault_realm = R\n\n[realms]\n\tEXAMPLE.ORG = {\n\t}\n");
}

TEST_F(SettingsFile, KeyValueRoundTrip)
{
    // A missing file is created, with plain lines.
    EXPECT_EQ(VLIBCFileSetKeyValue(kConf, "udp_read_size", "8192", 0), 0);
    // The second key goes below the first, without blanks round the equals sign, so the order of
    // the lines is the order in which the keys were set.
    EXPECT_EQ(VLIBCFileSetKeyValue(kConf, "udp_write_size", "8192", 0), 0);
    EXPECT_EQ(readFile(kConf), "udp_read_size=8192\nudp_write_size=8192\n");
    struct stat st;
    ASSERT_EQ(stat(kConf, &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permission bits. A file the
    // setter creates itself is expected to be readable by everybody.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Setting a key that exists changes its line in place and does not move it to the end.
    EXPECT_EQ(VLIBCFileSetKeyValue(kConf, "udp_read_size", "32768", 0), 0);
    EXPECT_EQ(readFile(kConf), "udp_read_size=32768\nudp_write_size=8192\n");
    EXPECT_EQ(keyValue(kConf, "udp_read_size"), "32768");
    // An empty value is found (> 0) and empty.
    EXPECT_EQ(VLIBCFileSetKeyValue(kConf, "kerberos_principal", "", 0), 0);
    // The buffer starts non-empty, so the empty string seen below must have been written by the
    // call. The result has to be above 0 because 0 is the answer for an absent key.
    char buf[8] = "x";
    EXPECT_GT(VLIBCFileGetKeyValue(kConf, "kerberos_principal", buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "");
    // Cut to the buffer and terminated.
    EXPECT_GT(VLIBCFileGetKeyValue(kConf, "udp_read_size", buf, 3, 0), 0);
    // A size of 3 leaves room for two characters of "32768" and the terminator.
    EXPECT_STREQ(buf, "32");

    EXPECT_EQ(VLIBCFileRemoveKey(kConf, "udp_read_size"), 0);
    // The line with the empty value is a pair like any other and outlives the removal of its
    // neighbour.
    EXPECT_EQ(readFile(kConf), "udp_write_size=8192\nkerberos_principal=\n");
    EXPECT_EQ(keyValue(kConf, "udp_read_size"), "<absent:untouched>");
    // Five successful writes and a removal leave a single name besides the lock files, so no
    // temporary file was forgotten.
    EXPECT_EQ(nfsDir(), std::vector<std::string>{"veko_nfs_conf"});
}

// A hand-edited file keeps its comments, blanks and line ends.
TEST_F(SettingsFile, KeyValueKeepsOtherLines)
{
    // The two statd_port lines differ in blanks, so the test can tell them apart later. The last
    // line lacks a newline but has an equals sign, which makes it the pair whose style a new key
    // copies.
    const std::string original = "# NFS service settings\r\n"
                                 "nfsv4_enable = yes\r\n"
                                 "\r\n"
                                 "statd_port\t=\t4000   \r\n"
                                 "nlm_port=4001\r\n"
                                 "statd_port = 4100\r\n"
                                 "no newline at end = x";
    writeFile(kConf, original, 0600);
    EXPECT_EQ(keyValue(kConf, "statd_port"), "4100"); // the last one counts
    EXPECT_EQ(VLIBCFileSetKeyValue(kConf, "statd_port", "5000", 0), 0);
    std::string expected = original;
    // The setter changes the line the reader answers from, the last one. The earlier line with
    // 4000 keeps its value, its tabs and its trailing blanks.
    expected.replace(expected.find("4100"), 4, "5000");
    EXPECT_EQ(readFile(kConf), expected);
    // A new key follows the last pair in its style, even after an unterminated line.
    EXPECT_EQ(VLIBCFileSetKeyValue(kConf, "nfs_unix_pri_enable", "1", 0), 0);
    // The leading line end completes the line that had none. It is CRLF like the others, and the
    // new line ends the same way.
    expected += "\r\nnfs_unix_pri_enable = 1\r\n";
    EXPECT_EQ(readFile(kConf), expected);
    // Removing drops every line of the key.
    EXPECT_EQ(VLIBCFileRemoveKey(kConf, "statd_port"), 0);
    // The search with the tab finds the first line. Once that is erased, the plain search below
    // can only hit the second, which by now holds 5000.
    expected.erase(expected.find("statd_port\t"), strlen("statd_port\t=\t4000   \r\n"));
    expected.erase(expected.find("statd_port"), strlen("statd_port = 5000\r\n"));
    EXPECT_EQ(readFile(kConf), expected);
    // The file keeps its mode.
    struct stat st;
    ASSERT_EQ(stat(kConf, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Unchanged values and absent keys leave the file alone.
    ASSERT_EQ(stat(kConf, &st), 0);
    // The inode number tells a file that was left alone from one replaced by a new file with the
    // same bytes, which comparing contents would miss.
    ino_t inode = st.st_ino;
    // nlm_port already holds 4001, so the call succeeds with nothing to change.
    EXPECT_EQ(VLIBCFileSetKeyValue(kConf, "nlm_port", "4001", 0), 0);
    EXPECT_EQ(VLIBCFileRemoveKey(kConf, "absent"), 0);
    ASSERT_EQ(stat(kConf, &st), 0);
    EXPECT_EQ(st.st_ino, inode);
}

// In a file with sections, key/value lines go before the first heading.
TEST_F(SettingsFile, KeyValueBeforeFirstHeading)
{
    writeFile(kConf, "# top\n[section]\nkey=in section\n");
    // The key below the heading is not taken for the one being set. A new line is added above the
    // heading and the section's own line keeps its value.
    EXPECT_EQ(VLIBCFileSetKeyValue(kConf, "key", "top", 0), 0);
    EXPECT_EQ(readFile(kConf), "# top\nkey=top\n[section]\nkey=in section\n");
    // Removal has the same limit: the line of the same name inside the section stays.
    EXPECT_EQ(VLIBCFileRemoveKey(kConf, "key"), 0);
    EXPECT_EQ(readFile(kConf), "# top\n[section]\nkey=in section\n");
}

TEST_F(SettingsFile, MissingFiles)
{
    // The lookups share this buffer, and the check after the loop shows that none of the failing
    // calls wrote to it.
    char buf[16] = "untouched";
    VSZHASH *hash = VLIBCSzHashAlloc(4);
    // The calls are wrapped in lambdas so that each runs inside the loop, after clearError(), and
    // not while the table is built. Looking up a single value in a missing file is an error,
    // whereas reading a whole section gives 0 pairs and removing a key has nothing to do and
    // succeeds.
    struct Case {
        const char *what;
        std::function<int()> call;
        int expected; // -1: negative with ERR_FILE_OPEN
    } cases[] = {
        {"GetKeyValue", [&] { return VLIBCFileGetKeyValue(kConf, "k", buf, sizeof buf, 0); }, -1},
        {"GetSectionValue", [&] { return VLIBCFileGetSectionValue(kIdmapd, "General", "Domain", buf, sizeof buf); }, -1},
        {"GetSection", [&] { return VLIBCFileGetSection(kIdmapd, "Static", &hash); }, 0},
        {"RemoveKey", [&] { return VLIBCFileRemoveKey(kConf, "kerberos_principal"); }, 0},
        {"SetKeyValue, no directory", [&] { return VLIBCFileSetKeyValue("/etc/nfs/none/conf", "k", "v", 0); }, -1},
    };
    for (const Case &c : cases) {
        clearError();
        EXPECT_EQ(c.call(), c.expected) << c.what;
        // Where success is expected, the error must still be the cleared 0, so a missing file may
        // not leave a trace there either.
        EXPECT_EQ(lastError(), c.expected ? ERR_FILE_OPEN : 0) << c.what;
    }
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(hash->count, 0);
    // Neither the failed lookup nor the removal may create the file.
    EXPECT_FALSE(vtest::exists(kConf));
    VLIBCSzHashFree(hash);
}

// Something that is not a readable regular file is an error, for readers and writers.
TEST_F(SettingsFile, UnreadableFile)
{
    // A directory cannot be read as a file even by root, whom permission bits would not stop. It
    // also exists, so it must not be treated like a missing file, for which GetSection and
    // RemoveKey succeed.
    mkdir("/etc/nfs/dir.conf", 0755);
    char buf[8];
    VSZHASH *hash = VLIBCSzHashAlloc(4);
    EXPECT_LT(VLIBCFileGetKeyValue("/etc/nfs/dir.conf", "k", buf, sizeof buf, 0), 0);
    EXPECT_EQ(lastError(), ERR_FILE_OPEN);
    EXPECT_LT(VLIBCFileGetSection("/etc/nfs/dir.conf", "s", &hash), 0);
    EXPECT_LT(VLIBCFileSetSectionValue("/etc/nfs/dir.conf", "s", "k", "v"), 0);
    EXPECT_LT(VLIBCFileRemoveKey("/etc/nfs/dir.conf", "k"), 0);
    EXPECT_EQ(lastError(), ERR_FILE_OPEN);
    VLIBCSzHashFree(hash);
}

// Texts that would break the line structure are refused and nothing is written.
TEST_F(SettingsFile, RefusesTextsThatBreakLines)
{
    writeFile(kKrb5, kKrb5Template);
    writeFile(kConf, "a=1\n");
    // Beside control characters, the table has keys that would read back as something else:
    // "key=other" would split at its first equals sign, "#key" would be a comment, "[key]" a
    // heading, and the blank in front of " key" would be trimmed. A null value is refused too; it
    // does not mean removal.
    struct Case {
        const char *section; // null: key/value file
        const char *key;
        const char *value;
    } cases[] = {
        {nullptr, "kerberos_principal", "nfs/host@EXAMPLE.ORG\nudp_read_size=1"},
        {nullptr, "kerberos_principal", "carriage\rreturn"},
        {nullptr, "kerberos_principal", "tab\tinside"},
        {nullptr, "key\nother", "v"},
        {nullptr, "key=other", "v"},
        {nullptr, "", "v"},
        {nullptr, " key", "v"},
        {nullptr, "#key", "v"},
        {nullptr, "[key]", "v"},
        {nullptr, "key", nullptr},
        {"libdefaults", "default_realm", "EVIL\n[realms]"},
        {"libdefaults", "default_realm", "DEL\x7f"},
        {"libdefaults\n", "default_realm", "R"},
        {"lib]defaults", "default_realm", "R"},
        {"", "default_realm", "R"},
        {nullptr, nullptr, "R"},
    };
    for (const Case &c : cases) {
        clearError();
        // A null section selects the key/value call, so the table cannot express a null section
        // name. That case is tried separately after the loop.
        int r = c.section ? VLIBCFileSetSectionValue(kKrb5, c.section, c.key, c.value)
                          : VLIBCFileSetKeyValue(kConf, c.key, c.value, 0);
        EXPECT_EQ(r, -1) << (c.key ? c.key : "(null)");
        EXPECT_EQ(lastError(), ERR_PARAM_INVALID) << (c.key ? c.key : "(null)");
    }
    EXPECT_LT(VLIBCFileSetSectionValue(kKrb5, nullptr, "default_realm", "R"), 0);
    EXPECT_EQ(readFile(kKrb5), kKrb5Template);
    EXPECT_EQ(readFile(kConf), "a=1\n");
    // The two files written at the start are the only names allowed, so a refused call may not
    // leave a temporary file.
    EXPECT_EQ(nfsDir().size(), 2u);
}

TEST_F(SettingsFile, BadArguments)
{
    char buf[8];
    VSZHASH *hash = VLIBCSzHashAlloc(1);
    // A valid pointer to a null hash is a different mistake from a null pointer, and both are
    // tried below.
    VSZHASH *none = nullptr;
    // The elements of a braced list are evaluated in order, so the error checked after the loop is
    // that of the last call. No file is written in this test, yet the GetSection calls must give
    // -1 and not the 0 of a missing file, so it is the arguments that are refused.
    int results[] = {
        VLIBCFileGetKeyValue(nullptr, "k", buf, sizeof buf, 0),
        VLIBCFileGetKeyValue(kConf, nullptr, buf, sizeof buf, 0),
        VLIBCFileGetKeyValue(kConf, "k", nullptr, sizeof buf, 0),
        VLIBCFileGetKeyValue(kConf, "k", buf, 0, 0),
        VLIBCFileGetSectionValue(kIdmapd, nullptr, "k", buf, sizeof buf),
        VLIBCFileGetSectionValue(kIdmapd, "s", "k", buf, -1),
        VLIBCFileGetSection(kIdmapd, "s", nullptr),
        VLIBCFileGetSection(kIdmapd, "s", &none),
        VLIBCFileGetSection(kIdmapd, nullptr, &hash),
        VLIBCFileRemoveKey(nullptr, "k"),
        VLIBCFileRemoveKey(kConf, nullptr),
        VLIBCFileSetKeyValue(nullptr, "k", "v", 0),
    };
    for (int r : results)
        EXPECT_EQ(r, -1);
    EXPECT_EQ(lastError(), ERR_PARAM_INVALID);
    VLIBCSzHashFree(hash);
}

// A write that cannot complete (a full file system) leaves the file as it
// was and no temporary file behind.
TEST_F(SettingsFile, FailedWriteKeepsTheFile)
{
    const std::string original = "udp_read_size=8192\n";
    mkdir("/tmp/full", 0755);
    // With pages of 4 KiB the file system holds two: conf takes one and the filler the other. The
    // 6000 bytes of the new value then find no room, while the original is still there to be
    // compared.
    ASSERT_EQ(mount("full", "/tmp/full", "tmpfs", 0, "size=8k"), 0);
    writeFile("/tmp/full/conf", original);
    writeFile("/tmp/full/filler", std::string(4096, 'x'));
    std::string big(6000, 'v');
    clearError();
    EXPECT_EQ(VLIBCFileSetKeyValue("/tmp/full/conf", "kerberos_principal", big.c_str(), 0), -1);
    EXPECT_EQ(lastError(), ERR_FILE_WRITE);
    EXPECT_EQ(readFile("/tmp/full/conf"), original);
    std::string listing;
    vtest::run("ls /tmp/full", &listing);
    // ls sorts its output, so the text can be compared as a whole. The lock file is expected to
    // stay beside its target; any further name would be a leftover.
    EXPECT_EQ(listing, "conf\nconf.lock\nfiller\n");
    umount("/tmp/full");
}

// Whichever allocation fails, a change either happens whole or not at all.
TEST_F(SettingsFile, AllocationFailureKeepsTheFile)
{
    writeFile(kKrb5, kKrb5Template);
    // Each round makes a later allocation fail. The loop has no upper bound and ends with the
    // first round in which the call succeeds and no allocation failed: if the call makes 5
    // allocations, rounds 1 to 5 disturb it and round 6 ends the loop.
    for (int n = 1;; ++n) {
        clearError();
        vtest::failNthAlloc(n);
        int r = VLIBCFileSetSectionValue(kKrb5, "libdefaults", "default_realm", "NEW.EXAMPLE");
        // Asked right after the call, before nfsDir() and readFile() allocate memory for the test
        // itself.
        bool failed = vtest::allocFailed();
        // Checked whether the call succeeded or not: the configuration file must be the only name
        // there.
        ASSERT_EQ(nfsDir().size(), 1u) << "allocation " << n;
        if (r == 0) {
            EXPECT_NE(readFile(kKrb5).find("= NEW.EXAMPLE\n"), std::string::npos);
            if (!failed)
                break;
            // The old realm has to be put back, or the next round would find the value already set
            // and have nothing to write.
            writeFile(kKrb5, kKrb5Template); // stdio did without that buffer
            continue;
        }
        EXPECT_EQ(r, -1) << "allocation " << n;
        // An allocation that fails while a file is being opened can surface as a failed open, so
        // both errors are accepted.
        EXPECT_TRUE(lastError() == ERR_NO_MEMORY || lastError() == ERR_FILE_OPEN) << lastError();
        ASSERT_EQ(readFile(kKrb5), kKrb5Template) << "allocation " << n;
    }
    EXPECT_EQ(sectionValue(kKrb5, "libdefaults", "default_realm"), "NEW.EXAMPLE");
}

} // namespace
