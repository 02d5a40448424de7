// The parser against the kernel server's own tools: for hand-written tables,
// every client's record must agree with what `exportfs -ra` writes into
// /var/lib/nfs/etab, the server's parsed view of /etc/exports.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "peer_view.h"

namespace {

using ptest::describeView;

// Checks the parser against exportfs: each table is read by both, and the two results are compared
// as maps from "path host" to a described view. The one test body runs once per PeerTable. Its
// steps depend on their order: the parser's records name the directories to create, the old etab
// is removed, and only then does exportfs run and leave a fresh etab to read. A table with a
// rejected line goes the same way, but its exit status and the parser's log are not held to the
// standard of an accepted one.
const char kExportfs[] = "/usr/sbin/exportfs";

// One table and where reading it has to stop. The text is a std::string because some tables are
// put together at run time, from repeated characters or escapes. A table that is accepted whole
// leaves out the last member and gets 0.
struct PeerTable {
    // Becomes the suffix of the test's name, so it has to be unique in the suite and made of
    // letters, digits and underscores.
    const char *name;
    std::string text;
    // The line of the entry the server's tools stop at, or 0.
    int rejectedLine = 0;
};

// Googletest finds this by argument-dependent lookup, so a failure shows the short name and not
// the bytes of the struct.
void PrintTo(const PeerTable &c, std::ostream *os) { *os << c.name; }

// Joins the parser fixture with the parameter, so that the test body can use both parse() and
// GetParam().
class Peer : public ptest::ParserTest, public ::testing::WithParamInterface<PeerTable> {};

TEST_P(Peer, AgreesWithTheServersParsedView)
{
    // Without the tool there is nothing to compare with. The skip returns from the test before any
    // file is touched here.
    if (access(kExportfs, X_OK) != 0)
        GTEST_SKIP() << "exportfs is not installed";
    // The path matters: exportfs -ra reads /etc/exports, so both sides have to work from this same
    // text.
    ptest::Table t = parse(GetParam().text, "/etc/exports");
    // Two empty maps would compare equal, so a table that yields no record must not get as far as
    // the comparison.
    ASSERT_FALSE(t.records.empty());
    // For an accepted table this compares 0 with 0. The rejection text is printed with a mismatch,
    // to show what the parser objected to.
    EXPECT_EQ(t.rejectedLine, GetParam().rejectedLine) << t.rejection;
    std::map<std::string, std::string> ours;
    for (const ptest::Record &r : t.records) {
        // The exported paths have to exist before exportfs looks at them. Directories left by an
        // earlier table are no error here.
        std::filesystem::create_directories(r.path);
        ours[r.path + " " + ptest::shownHost(r)] = describeView(ptest::ourView(r));
    }
    // An etab left by an earlier table could otherwise pass for the result of this run.
    vtest::removeFile("/var/lib/nfs/etab");
    std::string output;
    // It fails where it rejects an entry, but some it passes over in silence.
    const int status = vtest::run(std::string(kExportfs) + " -ra", &output);
    // An accepted table must also make exportfs succeed; the assertion stops here with its output,
    // before a half-written result is compared.
    if (!GetParam().rejectedLine) {
        ASSERT_EQ(status, 0) << output;
    }
    std::map<std::string, std::string> theirs;
    for (const auto &[key, view] : ptest::etabViews(vtest::readFile("/var/lib/nfs/etab")))
        theirs[key] = describeView(view);
    // Holds for rejected tables too, so the parser must neither lose a client exportfs kept nor
    // deliver one it never reached.
    EXPECT_EQ(ours, theirs) << output;
    // Only a table without a rejected entry has to leave the parser's log empty.
    if (!GetParam().rejectedLine) {
        EXPECT_THAT(parserLog(), ::testing::IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Peer,
    ::testing::Values(
        PeerTable{"defaults_and_flags",
                  "/volume1/a 10.0.0.1 10.0.0.2(rw) 10.0.0.3(rw,async,insecure,no_root_squash) "
                  "10.0.0.4(all_squash,anonuid=1024,anongid=100)\n"
                  "/volume1/b *(rw,crossmnt,nohide,subtree_check,insecure_locks,no_acl) "
                  "192.168.0.0/16(ro,sync,secure,root_squash,no_all_squash,secure_locks,acl,hide,nocrossmnt) "
                  "10.0.0.5(no_auth_nlm,async,sync,wdelay,no_wdelay)\n"
                  "/volume1/c\n"
                  "/volume1/d -rw,async 10.1.0.0/255.255.0.0 2001:db8::/64(ro) @trusted -insecure *.example.com "
                  "fe80::1(no_all_squash,all_squash)\n"},
        PeerTable{"flavours",
                  "/volume1/a 10.0.0.1(sec=krb5p,rw,sec=sys,ro) 10.0.0.2(rw,sec=krb5p,ro,sec=sys,rw) "
                  "10.0.0.3(rw,sec=sys,ro,sec=krb5p,no_root_squash)\n"
                  "/volume1/b 10.0.0.4(sec=krb5p:krb5,rw,no_root_squash,insecure,async,sec=sys,ro,all_squash,"
                  "crossmnt,sec=krb5i) 10.0.0.5(sec=sys,rw,sec=sys:krb5,ro) 10.0.0.6(sec=none:null:sys) "
                  "10.0.0.7(sec=null) 10.0.0.8(sec=krb5p,sec=sys,rw)\n"
                  "/volume1/c -sec=krb5,rw 10.0.0.9(ro) 10.0.0.10(sec=sys,no_root_squash) 10.0.0.11 gss/krb5p(rw)\n"},
        PeerTable{"layout",
                  "# exports of the test\n   \n"
                  "\"/volume1/a b\" 10.0.0.1(rw) # trailing comment \\\n"
                  "/volume1/c\\040d\\134e\\011f 10.0.0.2 \\\n    10.0.0.3(rw)\n"
                  "/volume1/g#h 10.0.0.4\n"
                  "\"/volume1/i#j\"\t10.0.0.5\n"
                  "/volume1/\xc3\xbc\xe5\x86\x99 10.0.0.6(rw)\n"
                  "/volume1/k (rw)\n"
                  "/volume1/l 10.0.0.7() 10.0.0.8(rw,)"},
        PeerTable{"ids_and_locations",
                  "/volume1/a 10.0.0.1(fsid=12,anonuid=-2,anongid=4294967295) 10.0.0.2(fsid=root) "
                  "10.0.0.3(fsid=0123456789abcdef0123456789abcdef) 10.0.0.4(mountpoint) 10.0.0.5(mp=/volume1) "
                  "10.0.0.6(refer=/a@h1+h2:/b@h3) 10.0.0.7(replicas=/x@y) 10.0.0.8(squash_uids=0-99) "
                  "10.0.0.9(squash_uids=5,squash_gids=100-200) 10.0.0.10(fsid=01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef)\n"},
        PeerTable{"writer_format",
                  "\n/volume1/photo\t10.0.0.0/8(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,"
                  "anonuid=1025,anongid=100)\t10.1.2.3(ro,async,no_wdelay,insecure,all_squash,insecure_locks,"
                  "sec=krb5:krb5p,anonuid=1024,anongid=100)"
                  "\n/volume1/x\\040y\t*(rw,sync,no_wdelay,nohide,crossmnt,insecure,root_squash,subtree_check,"
                  "insecure_locks,fsid=7,mountpoint=/volume1,refer=/x@h,sec=sys:krb5:krb5i:krb5p,anonuid=1024,"
                  "anongid=100)"},
        // Escapes in every word: they may make an option list, a comma, a
        // colon, a digit; a decoded NUL cuts the word.
        PeerTable{"escapes_in_every_word",
                  "/volume1/a 10.0.0.1\\050rw,no_root_squash\\051 10.0.0.2(rw\\054async) "
                  "10.0.0.3(sec=krb5\\072sys,anonuid=10\\060)\n"
                  "/volume1/b -rw\\054insecure 10.0.0.4 1\\060.0.0.5\n"
                  "/volume1/c\\000ignored 10.0.0.6\\000(rw) 10.0.0.7\n"},
        PeerTable{"quotes_continuations_and_words_of_no_bytes",
                  "\"/volume1/d\\\n    e\" 10.0.0.1(rw)\n"
                  "\"/volume1/f\ng\" 10.0.0.2\n"
                  "/volume1/h 10.0.0.3 \r /volume1/i 10.0.0.4\n"
                  "/volume1/j 10.0.0.5 \"\" /volume1/k 10.0.0.6\n"
                  "/volume1/l \"\" 10.0.0.7(rw)\n"
                  "/volume1/m -rw \"\" 10.0.0.8\n"
                  "/volume1/n 10.0.0.9\r10.0.0.10\r\n"},
        // A word longer than the reading buffer fits once its escapes are
        // decoded, as long as an escape's bytes fit until it is complete.
        PeerTable{"long_word_that_fits_decoded",
                  "/volume1/a 10.0.0.1(rw,mp=/" + [] {
                      // Called on the spot to build the value of mp=. The client word is 16 + 520
                      // + 1 = 537 bytes as written, more than the 517 of the client refused in the
                      // last table, but only 147 once decoded.
                      std::string escapes;
                      // Each turn adds the four bytes \101, octal for 'A', so 130 turns write 520
                      // bytes that decode to 130.
                      for (int i = 0; i < 130; ++i)
                          escapes += "\\101";
                      return escapes;
                  }() + ")\n"},
        PeerTable{"squash_ids_as_atoi_reads_them",
                  "/volume1/s 10.0.0.1(squash_uids=99999999999) 10.0.0.2(squash_uids=5-) 10.0.0.3(squash_uids=--5) "
                  "10.0.0.4(squash_uids=-2--99999999999) 10.0.0.5(squash_uids=-)\n"},
        // Where the server's tools reject an entry they read no further.
        PeerTable{"stop_at_an_option_of_a_newer_server",
                  "/volume1/a 10.0.0.1(rw)\n/volume1/b 10.0.0.2(rw) 10.0.0.3(rw,xprtsec=tls) 10.0.0.4\n"
                  "/volume1/c *(rw,no_root_squash)\n", 2},
        PeerTable{"stop_at_a_comment_glued_to_an_entry",
                  "/volume1/a 10.0.0.1(rw)\n/volume1/b 10.0.0.2(rw)#old\n/volume1/c *(rw,no_root_squash)\n", 2},
        PeerTable{"stop_at_an_empty_option_word",
                  "/volume1/a 10.0.0.1(rw)\n/volume1/b 10.0.0.2(rw,,no_root_squash)\n/volume1/c *(rw)\n", 2},
        PeerTable{"stop_at_an_upper_case_word", "/volume1/a 10.0.0.1(rw)\n/volume1/b -RW 10.0.0.2\n/volume1/c *(rw)\n",
                  2},
        PeerTable{"stop_at_the_old_squash_list",
                  "/volume1/a 10.0.0.1(rw)\n/volume1/b 10.0.0.2(squash_uids=0-15,20)\n/volume1/c *(rw)\n", 2},
        PeerTable{"stop_at_an_unknown_word", "/volume1/a 10.0.0.1(rw)\n/volume1/b 10.0.0.2(noacl)\n/volume1/c *(rw)\n",
                  2},
        PeerTable{"stop_at_a_blank_crlf_line", "/volume1/a 10.0.0.1(rw)\r\n\r\n/volume1/c *(rw)\r\n", 2},
        PeerTable{"stop_at_a_blank_in_an_option_list",
                  "/volume1/a 10.0.0.1(rw)\n/volume1/b 10.0.0.2(rw, sync)\n/volume1/c *(rw)\n", 2},
        PeerTable{"stop_at_a_path_longer_than_read",
                  "/volume1/a 10.0.0.1(rw)\n/volume1/" + std::string(1016, 'p') + " 10.0.0.2\n/volume1/c *(rw)\n", 2},
        PeerTable{"stop_at_an_escape_that_does_not_fit",
                  "/volume1/a 10.0.0.1(rw)\n/volume1/" + std::string(1013, 'p') + "\\101 10.0.0.2\n/volume1/c *(rw)\n",
                  2},
        PeerTable{"stop_at_a_client_longer_than_read",
                  "/volume1/a 10.0.0.1(rw)\n/volume1/b 10.0.0.2(rw,mp=/" + std::string(500, 'm') +
                      ")\n/volume1/c *(rw)\n",
                  2}),
    [](const ::testing::TestParamInfo<PeerTable> &info) { return std::string(info.param.name); });

} // namespace
