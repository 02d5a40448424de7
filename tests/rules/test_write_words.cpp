// Words as the NFS server's tools read them: byte by byte into a buffer of
// 1,025 bytes for a path and 512 for a client word, an octal escape decoded
// once its four bytes are in, and decoded again from any four bytes in the
// buffer that read as one. What the library writes, new or copied, must
// come back byte for byte in exportfs' view (/var/lib/nfs/etab), with every
// later line still read; what cannot is refused with the table unchanged.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"
#include "write_test_util.h"

using namespace vtest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Etab = std::map<std::string, std::vector<std::string>>;

const std::string kLan = "10.0.0.0/8";
const std::string kAfter = "/volume1/z"; // a share whose line follows the others

// "/volume1/" and directories of 'x' up to `length` bytes.
std::string longPath(size_t length)
{
    std::string path = "/volume1";
    while (path.size() + 1 < length) {
        const size_t part = std::min<size_t>(200, length - path.size() - 1);
        path += "/" + std::string(part, 'x');
    }
    return path;
}

class WriteWords : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useParser(kRealParser);
        std::filesystem::create_directories(kAfter);
    }
    Etab exportAll()
    {
        std::string messages;
        Etab etab;
        EXPECT_EQ(0, exportfs(&messages, &etab)) << messages;
        return etab;
    }
};

struct PathCase {
    const char *name;
    std::string path;
    bool kept; // false: the rewrite is refused, the table left as it was
};

TEST_F(WriteWords, CopiedPathsFitTheServersBuffer)
{
    const PathCase cases[] = {
        {"a blank whose escape fits", longPath(1021) + " y", true},
        {"a blank past the last escape", longPath(1022) + " y", true},
        {"a blank as the 1,024th byte", longPath(1023) + " ", true},
        {"a control byte and a number sign past the last escape", longPath(1021) + "y\x01#", true},
        {"a backslash past the last escape", longPath(1022) + "\\y", true},
        {"a double quote past the last escape", longPath(1022) + "\"y", false},
        {"three digits whose last escape fits", longPath(1018) + "\\123", true},
        {"three digits whose last escape does not fit", longPath(1019) + "\\123", false},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(c.path);
        const std::string table = "path=" + c.path + "\thost=" + kLan + "\tflags=0x400\tsec=sys/1/0x400\n" +
                                  "path=" + kAfter + "\thost=" + kLan + "\tflags=0x400\tsec=sys/1/0x400\n";
        writeFile(kExports, table);
        useParser(kRecordParser);
        if (!c.kept) {
            EXPECT_EQ(-1, VEKONFSRuleRemove(kExports, "/volume1/t"));
            EXPECT_EQ(table, readFile(kExports));
            EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib " + std::string(kExports) + ": the path " + c.path +
                                              " cannot be kept, it or its written form is longer than the "
                                              "server's tools read; table left unchanged"));
            continue;
        }
        ASSERT_EQ(0, VEKONFSRuleRemove(kExports, "/volume1/t"));
        // exportfs reads the path, and the line after it.
        const Etab etab = exportAll();
        EXPECT_EQ(1u, etab.count(c.path + " " + kLan)) << readFile(kExports);
        EXPECT_EQ(1u, etab.count(kAfter + " " + kLan));
        EXPECT_EQ(2u, etab.size());
        // The parser reads it back the same.
        useParser(kRealParser);
        const std::string written = readFile(kExports);
        ASSERT_EQ(0, VEKONFSRuleRemove(kExports, "/volume1/t"));
        EXPECT_EQ(written, readFile(kExports));
        EXPECT_THAT(logged(), IsEmpty());
    }
}

TEST_F(WriteWords, NewPathsWithBackslashesAndDigits)
{
    // A backslash decoded from its escape and three digits after it are decoded once more.
    for (const std::string path : {"/volume1/a\\123", "/volume1/a\\400\\18", "/volume1/a\\\\101", "/volume1/a\\1\\234"}) {
        SCOPED_TRACE(path);
        std::filesystem::create_directories(path);
        writeFile(kVeko, "");
        ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, path.c_str(), makeRuleExt(path, {{kLan, 1}}).get()));
        ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, kAfter.c_str(), makeRuleExt(kAfter, {{kLan, 1}}).get()));
        writeFile(kExports, readFile(kVeko));
        const Etab etab = exportAll();
        EXPECT_EQ(1u, etab.count(path + " " + kLan)) << readFile(kVeko);
        EXPECT_EQ(2u, etab.size());
    }
    EXPECT_THAT(logged(), IsEmpty());
}

struct ClientCase {
    const char *name;
    std::string fields;             // the record beside its path
    std::string host;               // the host exportfs reads
    std::vector<std::string> options; // some options exportfs reads
};

TEST_F(WriteWords, CopiedClientWordsReadBackAsTheyWere)
{
    const ClientCase cases[] = {
        {"a blank in a host", "host=*.a b", "*.a b", {"rw"}},
        {"a quote and a number sign in a host", "host=#*.a\"b", "#*.a\"b", {"rw"}},
        {"a backslash in a host", "host=*\\18", "*\\18", {"rw"}},
        {"a blank and a backslash in a value", "host=*\tmp=/m \\x", "*", {"mountpoint=/m \\x"}},
        // exportfs decodes an escape in every word.
        {"three escape digits after a backslash in a host", "host=*\\123", "*\\123", {"rw"}},
        {"three escape digits after a backslash in a value", "host=*\tmp=/m\\1234", "*", {"mountpoint=/m\\1234"}},
        // Right after a default word such a host is read as one.
        {"a host that begins with '-'", "host=-a*", "-a*", {"rw"}},
    };
    useParser(kRecordParser);
    for (const ClientCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kExports, "path=/volume1/z\tflags=0x400\t" + c.fields + "\n");
        ASSERT_EQ(0, VEKONFSRuleRemove(kExports, "/volume1/t"));
        const Etab etab = exportAll();
        const auto it = etab.find(kAfter + " " + c.host);
        ASSERT_NE(etab.end(), it) << readFile(kExports);
        for (const std::string &option : c.options)
            EXPECT_THAT(it->second, Contains(option));
    }
    EXPECT_THAT(logged(), IsEmpty());

    // A host that ends at a '(' is another word to exportfs.
    for (const std::string host : {"a(b"}) {
        SCOPED_TRACE(host);
        const std::string table = "path=/volume1/z\tflags=0x400\thost=" + host + "\n";
        writeFile(kExports, table);
        EXPECT_EQ(-1, VEKONFSRuleRemove(kExports, "/volume1/t"));
        EXPECT_EQ(table, readFile(kExports));
        EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib " + std::string(kExports) + ": the client " + host +
                                          " of /volume1/z cannot be kept, the server's tools would read its "
                                          "entry otherwise; table left unchanged"));
    }
}

} // namespace
