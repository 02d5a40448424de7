// What the parser does with what it cannot read. Where the server's tools
// stop reading a table (an entry they reject), the parser stops too, with
// one log line, and tells the line and why; a client whose host cannot be
// named is skipped with one log line, and the table goes on; a table that
// cannot be read is an error, never a shorter table.
#include <sys/stat.h>

#include "parser_client.h"

namespace {

using ptest::describe;
using ptest::plain;

// Ends the log line but is no part of the reason that the parser hands back, so the cases list
// their reason without it.
const char kStopped[] = "; the server's tools read the table no further, nor does the parser";

struct BadLine {
    const char *name;
    std::string line;                 // line 2 of the table
    std::vector<std::string> records; // what line 2 still gives
    std::string logged;               // the one log line, after "table:2: "
};

// GoogleTest finds this by argument lookup and prints a parameter with it. Without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const BadLine &c, std::ostream *os) { *os << c.name; }

class Stopping : public ptest::ParserTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(Stopping, LogsOnceAndReadsNoFurther)
{
    const BadLine &c = GetParam();
    ptest::Table t = parse("/v/before 10.0.0.1\n" + c.line + "\n/v/after 10.0.0.2\n");
    // A rejected entry is no read error: the pass ends with a null and errno 0, as at the end of a
    // table. What tells the two apart is `rejectedLine`, which read() fetches after that null and
    // before end().
    EXPECT_EQ(t.endErrno, 0);
    std::vector<std::string> expected{plain("10.0.0.1", "/v/before")};
    expected.insert(expected.end(), c.records.begin(), c.records.end());
    EXPECT_EQ(describe(t.records), expected);
    EXPECT_EQ(t.rejectedLine, 2);
    EXPECT_EQ(t.rejection, c.logged);
    // ElementsAre with a single element also fails on a second log line, so this checks that the
    // stop is logged once.
    EXPECT_THAT(parserLog(), ::testing::ElementsAre("exportent: /etc/exports_veko:2: " + c.logged + kStopped));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Stopping,
    ::testing::Values(
        BadLine{"unknown_option", "/v/bad 10.0.0.4(rw) 10.0.0.3(rw,foo) 10.0.0.5(rw)",
                {"10.0.0.4 /v/bad root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"},
                "unknown option \"foo\" for client \"10.0.0.3\""},
        BadLine{"option_of_a_newer_server", "/v/bad 10.0.0.3(rw,xprtsec=tls)", {},
                "unknown option \"xprtsec\" for client \"10.0.0.3\""},
        BadLine{"upper_case_option", "/v/bad 10.0.0.3(RW)", {}, "unknown option \"RW\" for client \"10.0.0.3\""},
        // A client the parser skips still has its options read, as the server's tools read them.
        BadLine{"skipped_client_with_a_bad_option", "/v/bad -rw -x(RW)", {}, "unknown option \"RW\" for client \"-x\""},
        BadLine{"upper_case_flavour", "/v/bad 10.0.0.3(sec=KRB5)", {},
                "unknown security flavour \"KRB5\" for client \"10.0.0.3\""},
        BadLine{"empty_option_word", "/v/bad 10.0.0.3(rw,,no_root_squash)", {},
                "unknown option \"\" for client \"10.0.0.3\""},
        BadLine{"empty_first_option_word", "/v/bad 10.0.0.3(,rw)", {},
                "unknown option \"\" for client \"10.0.0.3\""},
        BadLine{"old_squash_list", "/v/bad 10.0.0.3(squash_uids=0-15,20)", {},
                "unknown option \"20\" for client \"10.0.0.3\""},
        BadLine{"unknown_flavour", "/v/bad 10.0.0.3(sec=sys:lipkey) 10.0.0.4", {},
                "unknown security flavour \"lipkey\" for client \"10.0.0.3\""},
        BadLine{"empty_flavour", "/v/bad (sec=sys::krb5)", {}, "unknown security flavour \"\" for client \"*\""},
        BadLine{"bad_anonuid", "/v/bad 10.0.0.3(anonuid=12x)", {},
                "bad value of \"anonuid\" for client \"10.0.0.3\""},
        BadLine{"anonuid_without_digits", "/v/bad 10.0.0.3(anonuid=+)", {},
                "bad value of \"anonuid\" for client \"10.0.0.3\""},
        BadLine{"bad_anongid", "/v/bad 10.0.0.3(anongid=0x10)", {},
                "bad value of \"anongid\" for client \"10.0.0.3\""},
        BadLine{"bad_fsid", "/v/bad 10.0.0.3(fsid=xyz)", {}, "bad value of \"fsid\" for client \"10.0.0.3\""},
        BadLine{"uuid_with_too_few_digits", "/v/bad 10.0.0.3(fsid=0123-4567)", {},
                "bad value of \"fsid\" for client \"10.0.0.3\""},
        BadLine{"flag_with_a_value", "/v/bad 10.0.0.3(rw=host)", {},
                "option \"rw\" takes no value for client \"10.0.0.3\""},
        BadLine{"option_without_its_value", "/v/bad 10.0.0.3(anonuid)", {},
                "option \"anonuid\" needs a value for client \"10.0.0.3\""},
        BadLine{"bad_id_range", "/v/bad 10.0.0.3(squash_uids=a-b)", {},
                "bad id range in \"squash_uids\" for client \"10.0.0.3\""},
        BadLine{"id_range_of_three", "/v/bad 10.0.0.3(squash_uids=1-2-3)", {},
                "bad id range in \"squash_uids\" for client \"10.0.0.3\""},
        BadLine{"squashed_id_minus_one", "/v/bad 10.0.0.3(squash_gids=-1)", {},
                "id -1 in \"squash_gids\" for client \"10.0.0.3\""},
        BadLine{"squashed_id_minus_one_in_32_bits", "/v/bad 10.0.0.3(squash_uids=5-4294967295)", {},
                "id -1 in \"squash_uids\" for client \"10.0.0.3\""},
        BadLine{"bad_default_options", "/v/bad -rw,foo 10.0.0.3 10.0.0.4", {},
                "unknown option \"foo\" in default options"},
        BadLine{"bad_default_options_later_in_the_line", "/v/bad 10.0.0.3 -foo 10.0.0.4",
                {plain("10.0.0.3", "/v/bad")}, "unknown option \"foo\" in default options"},
        BadLine{"blank_inside_an_option_list", "/v/bad 10.0.0.3(rw, sync) 10.0.0.4", {},
                "bad option list in client entry \"10.0.0.3(rw,\""},
        BadLine{"text_after_the_option_list", "/v/bad 10.0.0.3 10.0.0.4(rw)x", {plain("10.0.0.3", "/v/bad")},
                "bad option list in client entry \"10.0.0.4(rw)x\""},
        BadLine{"comment_glued_to_an_entry", "/v/bad 10.0.0.4(rw)#old", {},
                "bad option list in client entry \"10.0.0.4(rw)#old\""},
        BadLine{"second_closing_parenthesis", "/v/bad 10.0.0.4(rw))", {},
                "bad option list in client entry \"10.0.0.4(rw))\""},
        BadLine{"no_closing_parenthesis", "/v/bad 10.0.0.4(rw", {},
                "bad option list in client entry \"10.0.0.4(rw\""},
        BadLine{"empty_path", "\"\" 10.0.0.3", {}, "no export path where an entry begins"},
        BadLine{"carriage_return_where_a_path_begins", "  \r", {}, "no export path where an entry begins"},
        BadLine{"form_feed_where_a_path_begins", "\f/v/bad 10.0.0.3", {}, "no export path where an entry begins"},
        BadLine{"path_longer_than_read", "/" + std::string(1024, 'p') + " 10.0.0.3", {},
                "export path longer than 1024 bytes as read"},
        // The reading buffer holds an escape's bytes until it is complete.
        BadLine{"escape_that_does_not_fit_the_path", "/" + std::string(1021, 'p') + "\\101 10.0.0.3", {},
                "export path longer than 1024 bytes as read"},
        // A line feed inside quotes is a byte of the word, the table's last one too.
        BadLine{"line_feed_inside_quotes_after_an_option_list", "/v/bad \"10.0.0.4(rw)", {},
                "bad option list in client entry \"10.0.0.4(rw)\n/v/after 10.0.0.2\n\""},
        // An entry naming no client takes the host before it, which began
        // with '-', for its default options.
        BadLine{"host_after_a_default_word_read_as_default_options", "/v/bad -rw -ab*c(rw) \"\" /v/none",
                {"-ab*c /v/bad root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"},
                "unknown option \"ab*c\" in default options"},
        BadLine{"client_longer_than_read", "/v/bad 10.0.0.3 10.0.0.4(mp=/" + std::string(500, 'm') + ")",
                {plain("10.0.0.3", "/v/bad")}, "client entry longer than 511 bytes as read"}),
    [](const ::testing::TestParamInfo<BadLine> &info) { return std::string(info.param.name); });

// A suite of its own because the outcome is the opposite of Stopping: the same three-line table
// has to be read to its end.
class OddHosts : public ptest::ParserTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(OddHosts, AreClientsLikeAnyOther)
{
    const BadLine &c = GetParam();
    ptest::Table t = parse("/v/before 10.0.0.1\n" + c.line + "\n/v/after 10.0.0.2\n");
    EXPECT_EQ(t.endErrno, 0);
    std::vector<std::string> expected{plain("10.0.0.1", "/v/before")};
    expected.insert(expected.end(), c.records.begin(), c.records.end());
    expected.push_back(plain("10.0.0.2", "/v/after"));
    EXPECT_EQ(describe(t.records), expected);
    // Line numbers begin at 1, so 0 stands for a table with no rejected entry.
    EXPECT_EQ(t.rejectedLine, 0);
    EXPECT_THAT(parserLog(), ::testing::IsEmpty());
}

// Hosts with control bytes, blanks, quotes or a leading number sign, which
// quotes and escapes carry into a word: the server's tools export to them
// as to any other (a wildcard among them matches).
#define RW "root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"
// RW is a macro and not a constant because it is joined to the string literals before it at
// compile time. A hex escape in a literal takes in every hex digit that follows, so \x01 and \x7f
// are followed here by "(", a blank or "."; a letter from a to f or a digit there would change the
// byte. In the table text, \040 is octal for a blank and \042 for a double quote.
INSTANTIATE_TEST_SUITE_P(
    Lines, OddHosts,
    ::testing::Values(
        BadLine{"control_byte_late_in_a_long_host", "/v/bad client-name-0\x01(rw) 10.0.0.4",
                {"client-name-0\x01 /v/bad " RW, plain("10.0.0.4", "/v/bad")}, ""},
        BadLine{"delete_byte_in_a_long_host", "/v/bad a-long-host-name\x7f.example 10.0.0.4",
                {plain("a-long-host-name\x7f.example", "/v/bad"), plain("10.0.0.4", "/v/bad")}, ""},
        BadLine{"blank_in_a_quoted_host", "/v/bad \"10.0.0.3 x\"(rw) 10.0.0.4",
                {"10.0.0.3 x /v/bad " RW, plain("10.0.0.4", "/v/bad")}, ""},
        BadLine{"blank_in_an_escaped_host", "/v/bad 10.0.0.3\\040x(rw) 10.0.0.4",
                {"10.0.0.3 x /v/bad " RW, plain("10.0.0.4", "/v/bad")}, ""},
        BadLine{"quote_in_an_escaped_host", "/v/bad a\\042b 10.0.0.4",
                {plain("a\"b", "/v/bad"), plain("10.0.0.4", "/v/bad")}, ""},
        BadLine{"vertical_tab_in_a_quoted_host", "/v/bad a\"\v\"b 10.0.0.4",
                {plain("a\vb", "/v/bad"), plain("10.0.0.4", "/v/bad")}, ""},
        BadLine{"quoted_host_beginning_with_a_number_sign", "/v/bad \"#x\"", {plain("#x", "/v/bad")}, ""}),
    [](const ::testing::TestParamInfo<BadLine> &info) { return std::string(info.param.name); });
#undef RW

using Failures = ptest::ParserTest;

// The longest path that still fits, "/" and 1023 letters. The case path_longer_than_read has one
// byte more and is rejected, so the two fix the limit from both sides.
TEST_F(Failures, PathOfExactly1024BytesIsRead)
{
    std::string path = "/" + std::string(1023, 'p');
    ptest::Table t = parse(path + " 10.0.0.1\n");
    EXPECT_THAT(describe(t.records), ::testing::ElementsAre(plain("10.0.0.1", path)));
    EXPECT_THAT(parserLog(), ::testing::IsEmpty());
}

TEST_F(Failures, ContinuedLineReportsTheLineItBeginsOn)
{
    ptest::Table t = parse("# one\n/v/a 10.0.0.1 \\\n  10.0.0.2(foo) \\\n  10.0.0.3\n");
    EXPECT_THAT(describe(t.records), ::testing::ElementsAre(plain("10.0.0.1", "/v/a")));
    EXPECT_EQ(t.rejectedLine, 2);
    EXPECT_THAT(parserLog(), ::testing::ElementsAre(std::string("exportent: /etc/exports_veko:2: unknown option "
                                                                "\"foo\" for client \"10.0.0.2\"") +
                                                    kStopped));
}

TEST_F(Failures, MissingTableIsEmpty)
{
    vtest::removeFile("/etc/exports_veko");
    ptest::Table t = parser_.read("/etc/exports_veko");
    EXPECT_TRUE(t.records.empty());
    // The errno is what tells a missing table from an unreadable one, as both give no records.
    // read() clears it before each get, so a value left by an earlier call cannot show up here.
    EXPECT_EQ(t.endErrno, 0);
}

TEST_F(Failures, TableThatCannotBeReadIsAnError)
{
    // A directory exists but its contents cannot be read as a file, which gives EISDIR without any
    // need to change permissions.
    mkdir("/etc/exports_veko.d", 0755);
    ptest::Table t = parser_.read("/etc/exports_veko.d");
    EXPECT_TRUE(t.records.empty());
    EXPECT_EQ(t.endErrno, EISDIR);

    // A path through a file is not a missing table either.
    vtest::writeFile("/etc/exports_veko", "/v 10.0.0.1\n");
    // Here a regular file stands where a directory is needed, so the system reports ENOTDIR and
    // not the ENOENT of a missing file.
    t = parser_.read("/etc/exports_veko/x");
    EXPECT_EQ(t.endErrno, ENOTDIR);
}

TEST_F(Failures, FailureHoldsUntilTheNextTable)
{
    mkdir("/etc/exports_veko.d", 0755);
    // Calls the operations directly, because read() would stop at the first null and call end(),
    // and the second get could not be seen.
    parser_.set("/etc/exports_veko.d", "r");
    for (int i = 0; i < 2; ++i) {
        // Cleared in each round, so that the second EISDIR has to come from the second get and is
        // not left over from the first.
        errno = 0;
        EXPECT_EQ(parser_.get(0, 1), nullptr);
        EXPECT_EQ(errno, EISDIR);
    }
    vtest::writeFile("/etc/exports_veko", "/v 10.0.0.1\n");
    // There is no end() between the two tables: opening the next one has to clear the failure by
    // itself.
    parser_.set("/etc/exports_veko", "r");
    errno = 0;
    EXPECT_NE(parser_.get(0, 1), nullptr);
    parser_.end();
}

TEST_F(Failures, NoTablePathIsAnError)
{
    // read() takes a string and cannot pass a null path, so set is called directly. The error
    // shows at the first get, not at set.
    parser_.set(nullptr, "r");
    errno = 0;
    EXPECT_EQ(parser_.get(0, 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
    parser_.end();
}

TEST_F(Failures, ReadingWithoutAnOpenTableFindsNothing)
{
    errno = 0;
    EXPECT_EQ(parser_.get(0, 1), nullptr);
    EXPECT_EQ(errno, 0);

    vtest::writeFile("/etc/exports_veko", "/v 10.0.0.1\n");
    parser_.set("/etc/exports_veko", "r");
    // Ends the pass with the one record still unread. The get that follows must neither return it
    // nor report an error.
    parser_.end();
    errno = 0;
    EXPECT_EQ(parser_.get(0, 1), nullptr);
    EXPECT_EQ(errno, 0);
}

TEST_F(Failures, NewTableStartsFromItsFirstRecord)
{
    vtest::writeFile("/etc/exports_veko", "/v/a 10.0.0.1 10.0.0.2\n");
    vtest::writeFile("/etc/exports", "/v/b 10.0.0.3\n");
    parser_.set("/etc/exports_veko", "r");
    ASSERT_NE(parser_.get(0, 1), nullptr);
    ptest::Table t = parser_.read("/etc/exports");
    EXPECT_THAT(describe(t.records), ::testing::ElementsAre(plain("10.0.0.3", "/v/b")));
}

// No limit on line length or clients per line.
TEST_F(Failures, LongLinesAndManyClients)
{
    // Every third client, from i = 0, has no options and the others have (rw). After each 1000th
    // client the line is continued, the last one included, so the line feed that opens the next
    // piece of the table is what ends this entry.
    std::string table = "/v/a";
    for (int i = 0; i < 20000; ++i)
        table += " 10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + (i % 3 ? "(rw)" : "") +
                 (i % 1000 == 999 ? " \\\n" : "");
    // With 480 letters the whole client entry has 13 + 480 + 10 = 503 bytes, close below the 511
    // that the parser reads.
    std::string mountpoint = "/" + std::string(480, 'm');
    table += "\n/v/b 10.9.9.9(mp=" + mountpoint + ",sec=krb5)\n";
    ptest::Table t = parse(table);
    ASSERT_EQ(t.records.size(), 20001u);
    EXPECT_EQ(describe(t.records[0]), plain("10.0.0.0", "/v/a"));
    // i = 19999 gives 19999 / 256 = 78 and a remainder of 31, and 19999 % 3 = 1, so this client
    // has (rw) and shows no "ro".
    EXPECT_EQ(describe(t.records[19999]),
              "10.0.78.31 /v/a root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]");
    // An optional without a value is unequal to any string, so this also checks that the
    // mountpoint is set.
    EXPECT_EQ(t.records[20000].mountpoint, mountpoint);
    EXPECT_EQ(t.records[20000].flavours[0].name, "krb5");
    EXPECT_THAT(parserLog(), ::testing::IsEmpty());
}

// A large table in the writer's layout, read in one pass.
TEST_F(Failures, HundredThousandLines)
{
    // Each entry brings its line feed in front, so the table begins with an empty line and its
    // last line has none at the end.
    std::string table;
    for (int i = 0; i < 100000; ++i)
        table += "\n/volume1/share" + std::to_string(i) +
                 "\t10.0.0.0/8(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"
                 "\t10.1.2.3(ro,async,no_wdelay,insecure,all_squash,insecure_locks,sec=krb5:krb5p,anonuid=" +
                 std::to_string(i) + ",anongid=100)";
    ptest::Table t = parse(table);
    EXPECT_EQ(t.endErrno, 0);
    ASSERT_EQ(t.records.size(), 200000u);
    // Line i gives the records 2i and 2i + 1, so 199999 is the second client of share 99999, whose
    // anonuid is i. An even index such as 123456 is the first client, here of share 61728.
    EXPECT_EQ(t.records[199999].path, "/volume1/share99999");
    EXPECT_EQ(t.records[199999].anonUid, 99999);
    EXPECT_EQ(t.records[123456].host, "10.0.0.0/8");
}

} // namespace
