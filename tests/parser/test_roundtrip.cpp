// The parser and the library's writer together: a table rewritten by the
// library (every entry copied through the parser) reads back record for
// record, and a second rewrite changes nothing.
#include "parser_client.h"

namespace {

// The writer prints no per-flavour options, so they are left out here.
std::vector<std::string> withoutFlavourFlags(std::vector<ptest::Record> records)
{
    for (ptest::Record &r : records)
        for (ptest::Flavour &f : r.flavours)
            f.flags = 0;
    return ptest::describe(records);
}

using RoundTrip = ptest::ParserTest;

TEST_F(RoundTrip, RewrittenTableReadsBackTheSame)
{
    const std::string table = "/etc/exports_map";
    ptest::Table before = parse(
        "# hand-written\n"
        "/volume1/a 10.0.0.1 10.0.0.2(rw,async,insecure,no_root_squash,crossmnt,nohide,subtree_check) \\\n"
        "  *.example.com(all_squash,anonuid=1024,anongid=100,insecure_locks,no_acl)\n"
        "\"/volume1/b c\" -rw @trusted(fsid=12,fsid=0123456789abcdef0123456789abcdef,mountpoint) "
        "2001:db8::/64(mp=/volume1,refer=/a@h1+h2:/b@h3)\n"
        "/volume1/d\\011\\134\\042\\043\xc3\xa9 10.0.0.3(replicas=/x@y,squash_uids=0-99,squash_uids=500,squash_gids=7,"
        "sec=krb5p:sys:krb5i,anonuid=-2,anongid=4294967295)\n"
        "3a7c9e1f-0b2d-4c6e-8f10-223344556677\t10.0.0.4(sec=krb5,rw,sec=sys,ro)\n"
        "/volume1/e\n",
        table);
    ASSERT_EQ(before.records.size(), 8u);

    ASSERT_EQ(VEKONFSRuleRemove(table.c_str(), "no-such-key"), 0);
    std::string once = vtest::readFile(table);
    ptest::Table after = parser_.read(table);
    EXPECT_EQ(after.endErrno, 0);
    EXPECT_EQ(withoutFlavourFlags(after.records), withoutFlavourFlags(before.records)) << once;

    ASSERT_EQ(VEKONFSRuleRemove(table.c_str(), "no-such-key"), 0);
    EXPECT_EQ(vtest::readFile(table), once);
    EXPECT_THAT(parserLog(), ::testing::IsEmpty());
}

} // namespace
