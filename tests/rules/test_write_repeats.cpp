// A rewrite prints the option list of a copied client once and reuses the
// text for the next clients with equal fields: whatever repeats, every
// entry comes out as it would on its own.
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"
#include "write_test_util.h"

using namespace vtest;

namespace {

class WriteRepeats : public SandboxTest {};

// The scripted parser keeps its flavour records in one place and points
// their names into the line just read: equal fields with other names must
// print the names of their own record.
TEST_F(WriteRepeats, FlavourNamesAreTakenFromEachRecord)
{
    useParser(kRecordParser);
    writeFile(kVeko, "path=/volume1/a\thost=h1\tflags=0x400\tsec=sys/1/0x400\n"
                     "path=/volume1/a\thost=h2\tflags=0x400\tsec=krb5/390003/0x400\n"
                     "path=/volume1/a\thost=h3\tflags=0x400\tsec=sys/1/0x400\n"
                     "path=/volume1/a\thost=h4\tflags=0x400\tsec=krb5i/390004/0x400;krb5p/390005/0x400\n"
                     "path=/volume1/a\thost=h5\tflags=0x400\tsec=krb5i/390004/0x400;krb5p/390005/0x400\n");
    ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/t"));
    EXPECT_EQ(readFile(kVeko), "\n/volume1/a"
                               "\th1(rw,sync,no_wdelay,no_root_squash,sec=sys,anonuid=0,anongid=0)"
                               "\th2(rw,sync,no_wdelay,no_root_squash,sec=krb5,anonuid=0,anongid=0)"
                               "\th3(rw,sync,no_wdelay,no_root_squash,sec=sys,anonuid=0,anongid=0)"
                               "\th4(rw,sync,no_wdelay,no_root_squash,sec=krb5i:krb5p,anonuid=0,anongid=0)"
                               "\th5(rw,sync,no_wdelay,no_root_squash,sec=krb5i:krb5p,anonuid=0,anongid=0)");
}

// Records that differ in one printed field each, after one that they
// otherwise equal.
TEST_F(WriteRepeats, EveryPrintedFieldTellsEntriesApart)
{
    useParser(kRecordParser);
    const std::string base = "flags=0x400\tanonuid=1\tanongid=2\tsec=sys/1/0x400";
    const std::vector<std::string> variants = {
        base,
        "flags=0x401\tanonuid=1\tanongid=2\tsec=sys/1/0x401",
        "flags=0x400\tanonuid=3\tanongid=2\tsec=sys/1/0x400",
        "flags=0x400\tanonuid=1\tanongid=4\tsec=sys/1/0x400",
        "flags=0x2400\tfsid=7\tanonuid=1\tanongid=2\tsec=sys/1/0x2400",
        "flags=0x2400\tfsid=8\tanonuid=1\tanongid=2\tsec=sys/1/0x2400",
        "flags=0x400\tanonuid=1\tanongid=2\tsec=sys/1/0x400;krb5/390003/0x401",
        "flags=0x400\tanonuid=1\tanongid=2\tsec=sys/1/0x400;krb5/390003/0x400",
        base + "\tmp=/volume1",
        base + "\tmp=/volume2",
        base + "\tuuid=0123456789abcdef0123456789abcdef",
        base + "\tuids=0,9",
        base + "\tuids=0,8",
        base + "\tfsloc=1\tfslocdata=/x@h",
        base,
    };
    std::string table;
    for (const std::string &v : variants)
        table += "path=/volume1/a\thost=h\t" + v + "\n";
    writeFile(kVeko, table);
    ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/t"));
    const std::string o = "h(rw,sync,no_wdelay,no_root_squash,";
    EXPECT_EQ(readFile(kVeko), "\n/volume1/a"
                               "\t" + o + "sec=sys,anonuid=1,anongid=2)"
                               "\th(ro,sync,no_wdelay,no_root_squash,sec=sys,anonuid=1,anongid=2)"
                               "\t" + o + "sec=sys,anonuid=3,anongid=2)"
                               "\t" + o + "sec=sys,anonuid=1,anongid=4)"
                               "\t" + o + "fsid=7,sec=sys,anonuid=1,anongid=2)"
                               "\t" + o + "fsid=8,sec=sys,anonuid=1,anongid=2)"
                               "\t" + o + "sec=sys,sec=krb5,ro,sec=sys,rw,anonuid=1,anongid=2)"
                               "\t" + o + "sec=sys:krb5,anonuid=1,anongid=2)"
                               "\t" + o + "mountpoint=/volume1,sec=sys,anonuid=1,anongid=2)"
                               "\t" + o + "mountpoint=/volume2,sec=sys,anonuid=1,anongid=2)"
                               "\t" + o + "fsid=0123456789abcdef0123456789abcdef,sec=sys,anonuid=1,anongid=2)"
                               "\t" + o + "sec=sys,squash_uids=0-9,anonuid=1,anongid=2)"
                               "\t" + o + "sec=sys,squash_uids=0-8,anonuid=1,anongid=2)"
                               "\t" + o + "refer=/x@h,sec=sys,anonuid=1,anongid=2)"
                               "\t" + o + "sec=sys,anonuid=1,anongid=2)");
}

// A large table in the writer's own layout, in which a few option lists
// recur among entries with texts of their own, comes out of a rewrite that
// changes nothing byte for byte as it was.
TEST_F(WriteRepeats, ALargeTableInTheWritersLayoutStaysAsItIs)
{
    useParser(kRealParser);
    const std::vector<std::string> options = {
        "(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)",
        "(ro,async,no_wdelay,insecure,all_squash,insecure_locks,sec=krb5:krb5p,anonuid=1024,anongid=100)",
        "(rw,sync,no_wdelay,crossmnt,root_squash,insecure_locks,sec=sys:krb5i,anonuid=1025,anongid=100)",
        "(rw,sync,no_wdelay,no_root_squash,insecure_locks,mountpoint=/volume1,sec=sys,anonuid=1025,anongid=100)",
        "(ro,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,squash_uids=0-99,squash_uids=500,anonuid=1025,anongid=100)",
        "(rw,sync,no_wdelay,no_root_squash,insecure_locks,fsid=12,sec=sys,anonuid=1025,anongid=100)",
    };
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        std::string line = "/volume1/share" + std::to_string(i);
        for (int k = 0; k <= i % 4; ++k)
            line += "\t10.0." + std::to_string(i % 250) + "." + std::to_string(k) +
                    options[(i * 7 + k * 3) % options.size()];
        lines.push_back(line);
    }
    const std::string table = tableOf(lines);
    writeFile(kVeko, table);
    ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/none"));
    EXPECT_EQ(readFile(kVeko), table);
}

// More distinct option lists than the writer keeps texts for (it starts
// afresh when its cache is half full), each recurring further down the
// table: the table comes out byte for byte as it was.
TEST_F(WriteRepeats, MoreDistinctListsThanAreKeptStayAsTheyAre)
{
    useParser(kRealParser);
    const char *flavours[] = {"sys", "krb5", "sys:krb5i", "krb5:krb5p", "sys:krb5:krb5i:krb5p"};
    std::vector<std::string> lines;
    for (int i = 0; i < 4000; ++i) {
        const int list = (i * 7919) % 1500;
        std::string line = "/volume1/share" + std::to_string(i);
        line += "\t10.0." + std::to_string(i % 250) + ".1(" + std::string(list & 1 ? "ro" : "rw") +
                ",sync,no_wdelay,no_root_squash,insecure_locks,sec=" + flavours[list % 5] +
                ",anonuid=" + std::to_string(list / 10) + ",anongid=100)";
        lines.push_back(line);
    }
    const std::string table = tableOf(lines);
    writeFile(kVeko, table);
    ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/none"));
    EXPECT_EQ(readFile(kVeko), table);
}

// A text that memory cannot be had for is only not kept: the rewrite
// succeeds with the same bytes. The texts' blocks are the library's first
// allocations in this pass; any allocation of the process that fails leaves
// the table as it was, without a temporary file.
TEST_F(WriteRepeats, ATextThatCannotBeKeptIsStillWritten)
{
    useParser(kRealParser);
    const std::string o = "(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=";
    const std::string table = tableOf({"/volume1/a\th1" + o + "1,anongid=100)\th2" + o + "2,anongid=100)",
                                       "/volume1/b\th3" + o + "1,anongid=100)\th4" + o + "2,anongid=100)"});
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        writeFile(kVeko, table);
        failLibraryMalloc(failing);
        EXPECT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/none"));
        stopAllocFaults();
        EXPECT_EQ(readFile(kVeko), table);
    }
    for (int failing = 1;; ++failing) {
        SCOPED_TRACE(failing);
        writeFile(kVeko, table);
        failNthAlloc(failing);
        VEKONFSRuleRemove(kVeko, "/volume1/none");
        const bool failed = allocFailed();
        EXPECT_EQ(readFile(kVeko), table);
        EXPECT_THAT(filesStartingWith("/etc", "exports_veko"), ::testing::ElementsAre("exports_veko"));
        if (!failed)
            break;
    }
}

} // namespace
