// Keytab listing when a node cannot be allocated.
#include "alloc_fault.h"
#include "kerberos_test.h"
#include "vekonfs.h"

using ktest::FakeKlist;
using ktest::Key;
using ::testing::ElementsAre;

namespace {

class KeytabFaults : public vtest::SandboxTest {
protected:
    // The fault is switched off before the base class tears down, so that cleaning up the sandbox
    // does not itself run with a failing malloc.
    void TearDown() override
    {
        vtest::stopAllocFaults();
        vtest::SandboxTest::TearDown();
    }
};

const char kNoMemory[] = "nfs_keytab_info_get Failed to allocate memory: errno=Cannot allocate memory";

TEST_F(KeytabFaults, NodesMadeBeforeTheFailureStayOnTheHead)
{
    // Three keys make the fourth allocation the third node: 1 is the line buffer, 2 and 3 hold a@R
    // and b@R, and 4, for c@R, fails.
    FakeKlist klist(ktest::klistHeader("/tmp/k") + "1 a@R (x)\n2 b@R (y)\n3 c@R (z)\n");
    NFSKeytabEntry *head = nullptr;
    // The line buffer is the first allocation, the nodes the next.
    vtest::failLibraryMalloc(4);
    EXPECT_EQ(VEKONFSKeytabInfoGet("/tmp/k", &head), -1);
    EXPECT_THAT(ktest::keysOf(head), ElementsAre(Key{1, "a@R", "x"}, Key{2, "b@R", "y"}));
    // The partial list belongs to the caller even after -1.
    VEKONFSKeytabInfoFree(head);
    EXPECT_THAT(logged(), ElementsAre(kNoMemory));
}

TEST_F(KeytabFaults, PrincipalOfAListingThatRanOutOfMemoryFails)
{
    FakeKlist klist(ktest::klistHeader("/tmp/k") + "1 a@R (x)\n");
    char principal[NFS_PRINCIPAL_SIZE] = "";
    vtest::failLibraryMalloc(1);
    EXPECT_EQ(VEKONFSKeytabPrincipalGet("/tmp/k", principal, sizeof principal), -1);
    EXPECT_STREQ(principal, "");
    // One line comes from the listing, the second from the principal lookup that gave up on it.
    EXPECT_THAT(logged(), ElementsAre(kNoMemory, "nfs_keytab_principal_get VEKONFSKrbKeyParser failed"));
}

} // namespace
