// What the parser makes of export lines: the table layout, every option word,
// per-flavour options and the library's own writer format.
#include "parser_client.h"

namespace {

using ptest::describe;
using ptest::plain;

// Feeds export tables to the parser and compares each record with a one-line text: host, path, the
// entry's flags, the anonymous ids, any optional fields, then the flavours with their own flags in
// brackets. Layout checks whole tables, OptionWords one option list on a fixed client, and the
// Records tests cover what the text does not show or what is easier to build in code. Layout and
// OptionWords also want an empty parser log, so a table that reads correctly but draws a message
// still fails.
struct Case {
    // Used as the test's name suffix, so it has to be unique among the cases and free of blanks
    // and punctuation other than underscores.
    const char *name;
    // A std::string and not a C string, because some tables hold NUL bytes, which bytes() carries
    // over with their length.
    std::string table;
    // One text per client, in the order of the table; a path with three clients gives three. An
    // empty list means the table must yield no record at all.
    std::vector<std::string> records;
};

// Keeps failure messages to the case's name; googletest would otherwise dump the raw bytes of the
// struct, as it has no printer for it.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// A text with the NUL bytes it holds.
template <size_t N> std::string bytes(const char (&text)[N]) { return std::string(text, N - 1); }

// Parameterised on whole tables, for the rules that reach across words and lines: comments,
// quotes, continuations, escapes and the default options of a line.
class Layout : public ptest::ParserTest, public ::testing::WithParamInterface<Case> {};

// The comparison is between vectors, so a missing, extra or misplaced record fails just as a wrong
// field does.
TEST_P(Layout, ReadsRecordsInFileOrder)
{
    // No path is given, so the table goes to the fixture's default file.
    ptest::Table t = parse(GetParam().table);
    // Tells a table that ended from a read that failed: both stop the records, and only the errno
    // kept at the end sets them apart.
    EXPECT_EQ(t.endErrno, 0);
    EXPECT_EQ(describe(t.records), GetParam().records);
    // The tables of this suite are all accepted, odd as some look, so the parser has nothing to
    // report.
    EXPECT_THAT(parserLog(), ::testing::IsEmpty());
}

// plain(host, path) stands for a client with the default options; any other outcome is spelled
// out. With rw, "ro" goes from both the entry's flags and the brackets, which leaves
// "root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]". Mind the two levels of
// escaping: "\\040" puts the four bytes \040 in the table for the parser to decode, while "\xe5"
// puts in one raw byte. In escape_completed_by_an_escape, \134 decodes to a backslash, which
// together with the 101 after it makes \101, and that decodes to 'A'.
INSTANTIATE_TEST_SUITE_P(
    Lines, Layout,
    ::testing::Values(
        Case{"comments_and_blank_lines",
             "# header\n\n   \n/v/a 10.0.0.1 # trailing comment\n\t# indented comment\n/v/b 10.0.0.2\n",
             {plain("10.0.0.1", "/v/a"), plain("10.0.0.2", "/v/b")}},
        Case{"number_sign_inside_a_word", "/v/a#b 10.0.0.1\n", {plain("10.0.0.1", "/v/a#b")}},
        Case{"continuation_lines",
             "/v/a \\\n  10.0.0.1(rw) \\\n\t10.0.0.2\n/v/b 10.0.0.3\n",
             {"10.0.0.1 /v/a root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              plain("10.0.0.2", "/v/a"), plain("10.0.0.3", "/v/b")}},
        Case{"comment_ends_a_continued_line", "/v/a 10.0.0.1 # note \\\n/v/b 10.0.0.2\n",
             {plain("10.0.0.1", "/v/a"), plain("10.0.0.2", "/v/b")}},
        Case{"quoted_paths", "\"/v/a b\" 10.0.0.1\n/v/\"c d\"e\t10.0.0.2\n\"/v/#x\" 10.0.0.3\n",
             {plain("10.0.0.1", "/v/a b"), plain("10.0.0.2", "/v/c de"), plain("10.0.0.3", "/v/#x")}},
        Case{"octal_escapes_and_utf8",
             "/v/\\040\\011\\042\\043\\134\\001\\177x\\303\\251\xe5\x86\x99 10.0.0.1\n",
             {plain("10.0.0.1", "/v/ \t\"#\\\x01\x7fx\xc3\xa9\xe5\x86\x99")}},
        // Words are found eight bytes at a time: bytes that are no blank
        // but sort below one, or next to the quote, stay in the word.
        Case{"exclamation_marks_and_control_bytes_inside_words",
             "/v/a!b\x01" "c\x1f-and-a-longer-name host!one.example.com!\n",
             {plain("host!one.example.com!", "/v/a!b\x01" "c\x1f-and-a-longer-name")}},
        Case{"backslash_without_three_octal_digits", "/v/a\\x\\9\\400\\12 10.0.0.1\n",
             {plain("10.0.0.1", "/v/a\\x\\9\\400\\12")}},
        Case{"several_clients_of_every_kind",
             "/v/a 10.0.0.0/8 192.168.1.0/255.255.255.0 10.1.2.3 2001:db8::/64 fe80::1 host.example.com "
             "*.example.com ws[0-9]?.example.com @trusted * gss/krb5\n",
             {plain("10.0.0.0/8", "/v/a"), plain("192.168.1.0/255.255.255.0", "/v/a"), plain("10.1.2.3", "/v/a"),
              plain("2001:db8::/64", "/v/a"), plain("fe80::1", "/v/a"), plain("host.example.com", "/v/a"),
              plain("*.example.com", "/v/a"), plain("ws[0-9]?.example.com", "/v/a"), plain("@trusted", "/v/a"),
              plain("*", "/v/a"), plain("gss/krb5", "/v/a")}},
        Case{"path_without_clients_is_for_every_host", "/v/a\n/v/b -rw,async\n",
             {plain("*", "/v/a"),
              "* /v/b root_squash,async,no_subtree_check anon=65534/65534 sec=sys[root_squash]"}},
        Case{"option_list_without_host_is_for_every_host", "/v/a 10.0.0.1 (rw)\n",
             {plain("10.0.0.1", "/v/a"), "* /v/a root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"}},
        Case{"default_options_hold_for_later_clients_of_the_line",
             "/v/a -rw,async 10.0.0.1 10.0.0.2(ro,sync) -insecure 10.0.0.3\n/v/b 10.0.0.4\n",
             {"10.0.0.1 /v/a root_squash,async,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              plain("10.0.0.2", "/v/a"),
              "10.0.0.3 /v/a insecure,root_squash,async,no_subtree_check anon=65534/65534 sec=sys[insecure,root_squash]",
              plain("10.0.0.4", "/v/b")}},
        Case{"repeated_option_lists_depend_on_the_line_defaults",
             "/v/a 10.0.0.1(rw)\n/v/b -async 10.0.0.1(rw)\n/v/c 10.0.0.1(rw)\n/v/d 10.0.0.1(rw,mp=/m)\n/v/e "
             "10.0.0.1(rw,mp=/m) 10.0.0.2(rw)\n",
             {"10.0.0.1 /v/a root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              "10.0.0.1 /v/b root_squash,async,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              "10.0.0.1 /v/c root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              "10.0.0.1 /v/d root_squash,no_subtree_check anon=65534/65534 mp=/m sec=sys[root_squash]",
              "10.0.0.1 /v/e root_squash,no_subtree_check anon=65534/65534 mp=/m sec=sys[root_squash]",
              "10.0.0.2 /v/e root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"}},
        Case{"client_listed_twice", "/v/a 10.0.0.1(rw) 10.0.0.1\n",
             {"10.0.0.1 /v/a root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              plain("10.0.0.1", "/v/a")}},
        Case{"cr_lf_line_ends_and_no_final_line_feed", "/v/a 10.0.0.1(rw)\r\n/v/b 10.0.0.2\r\n/v/c 10.0.0.3",
             {"10.0.0.1 /v/a root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              plain("10.0.0.2", "/v/b"), plain("10.0.0.3", "/v/c")}},
        Case{"empty_option_list_and_a_last_comma", "/v/a 10.0.0.1() 10.0.0.2(rw,) 10.0.0.3\"( rw,\t)\"\n",
             {plain("10.0.0.1", "/v/a"),
              "10.0.0.2 /v/a root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              "10.0.0.3 /v/a root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"}},
        // Words as the server's tools read them: an escape is decoded in
        // every word, also where it makes an option list or a comma.
        Case{"escaped_option_list_in_a_host", "/v/a 10.0.0.1\\050rw,no_root_squash\\051\n",
             {"10.0.0.1 /v/a no_subtree_check anon=65534/65534 sec=sys[-]"}},
        Case{"escapes_in_options_default_words_and_values",
             "/v/a 10.0.0.1(rw\\054no_root_squash) 10.0.0.2(sec=krb5\\072sys)\n"
             "/v/b -rw\\054async 10.0.0.3(anonuid=10\\060,mp=/m\\040n)\n",
             {"10.0.0.1 /v/a no_subtree_check anon=65534/65534 sec=sys[-]",
              "10.0.0.2 /v/a ro,root_squash,no_subtree_check anon=65534/65534 "
              "sec=krb5[ro,root_squash]:sys[ro,root_squash]",
              "10.0.0.3 /v/b root_squash,async,no_subtree_check anon=100/65534 mp=/m n sec=sys[root_squash]"}},
        Case{"escapes_before_and_inside_quotes", "/v/a\\101\"b c\"\\102 1\\060.0.0.1\"(r\"\\167)\n",
             {"10.0.0.1 /v/aAb cB root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"}},
        Case{"escape_completed_by_an_escape", "/v/a \\134101 1\\060.0.0.1\n",
             {plain("A", "/v/a"), plain("10.0.0.1", "/v/a")}},
        Case{"escaped_nul_cuts_a_word", "/v/a\\000b 10.0.0.1\\000(rw) 10.0.0.2\n\\000x 10.0.0.3\n",
             {plain("10.0.0.1", "/v/a"), plain("10.0.0.2", "/v/a"), plain("10.0.0.3", "")}},
        Case{"nul_byte_between_words_is_a_blank", bytes("/v/a\0\0" "10.0.0.1\0 10.0.0.2\n/v/b\0" "10.0.0.3\n"),
             {plain("10.0.0.1", "/v/a"), plain("10.0.0.2", "/v/a"), plain("10.0.0.3", "/v/b")}},
        Case{"nul_byte_inside_quotes_cuts_the_word", bytes("/v/a \"10.0.0.1\0x\"(rw) 10.0.0.2\n"),
             {plain("10.0.0.1", "/v/a"), plain("10.0.0.2", "/v/a")}},
        // A continuation is one blank and the blanks after it are dropped,
        // inside quotes too; a line feed inside quotes is kept.
        Case{"continuation_inside_quotes", "\"/v/a\\\n    b\" 10.0.0.1\n\"/v/c\\\n\t\\\n d\" 10.0.0.2\n",
             {plain("10.0.0.1", "/v/a b"), plain("10.0.0.2", "/v/c  d")}},
        Case{"quotes_across_a_line_end", "\"/v/a\nb\" 10.0.0.1\n/v/c 10.0.0.2\n",
             {plain("10.0.0.1", "/v/a\nb"), plain("10.0.0.2", "/v/c")}},
        // A word of no bytes (a carriage return after a blank, a pair of
        // quotes) ends an entry that has clients: the rest of the line is
        // an entry of its own. Right after the path or a default word it
        // is the export to every host.
        Case{"carriage_return_after_a_blank_starts_an_entry", "/v/a 10.0.0.1 \r /v/b 10.0.0.2\n/v/c 10.0.0.3\r\n",
             {plain("10.0.0.1", "/v/a"), plain("10.0.0.2", "/v/b"), plain("10.0.0.3", "/v/c")}},
        Case{"carriage_return_after_a_word_ends_it", "/v/a 10.0.0.1\r10.0.0.2\n",
             {plain("10.0.0.1", "/v/a"), plain("10.0.0.2", "/v/a")}},
        Case{"empty_quotes_start_an_entry", "/v/a 10.0.0.1 \"\" /v/b 10.0.0.2\n",
             {plain("10.0.0.1", "/v/a"), plain("10.0.0.2", "/v/b")}},
        Case{"empty_quotes_after_the_path_or_a_default_word", "/v/a \"\" 10.0.0.1\n/v/b -rw \"\" 10.0.0.2\n",
             {plain("*", "/v/a"), plain("10.0.0.1", "/v/a"),
              "* /v/b root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              "10.0.0.2 /v/b root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"}},
        // Right after a default word a word that begins with '-' is a host.
        // The server's tools keep that host in their word buffer: an entry
        // naming no client next takes it for its default options.
        Case{"host_after_a_default_word",
             "/v/a -async -x*y(rw) 10.0.0.1 -rw -no_root_squash\n/v/b\n/v/c\n/v/d -insecure -async\n"
             "/v/e \"\" 10.0.0.2\n",
             {"-x*y /v/a root_squash,async,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              "10.0.0.1 /v/a ro,root_squash,async,no_subtree_check anon=65534/65534 sec=sys[ro,root_squash]",
              "-no_root_squash /v/a root_squash,async,no_subtree_check anon=65534/65534 sec=sys[root_squash]",
              "* /v/b ro,no_subtree_check anon=65534/65534 sec=sys[ro]", plain("*", "/v/c"),
              "-async /v/d ro,insecure,root_squash,no_subtree_check anon=65534/65534 sec=sys[ro,insecure,root_squash]",
              "10.0.0.2 /v/e ro,root_squash,async,no_subtree_check anon=65534/65534 sec=sys[ro,root_squash]"}},
        // Where the table ends without a line feed, a backslash is a byte of
        // its word and an open quote ends there; before a last line feed a
        // backslash continues the line into nothing.
        Case{"backslash_at_the_end_of_the_table", "/v/a 10.0.0.1\n/v/b\\", {plain("10.0.0.1", "/v/a"), plain("*", "/v/b\\")}},
        Case{"continuation_at_the_end_of_the_table", "/v/a 10.0.0.1 \\\n", {plain("10.0.0.1", "/v/a")}},
        Case{"open_quote_at_the_end_of_the_table", "/v/a \"10.0.0.1(rw)",
             {"10.0.0.1 /v/a root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"}},
        // A host may hold a ')': the option list begins at the first '('.
        Case{"closing_parenthesis_in_a_host", "/v/a 10.0.0.3) client-name-01)(rw)\n",
             {plain("10.0.0.3)", "/v/a"),
              "client-name-01) /v/a root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"}},
        Case{"key_of_the_guid_table", "\n3a7c9e1f-0b2d-4c6e-8f10-223344556677\t10.0.0.1(rw)",
             {"10.0.0.1 3a7c9e1f-0b2d-4c6e-8f10-223344556677 root_squash,no_subtree_check anon=65534/65534 "
              "sec=sys[root_squash]"}},
        Case{"empty_table", "", {}},
        Case{"only_comments", "# nothing\n\n#\n", {}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// One client's option list, and what its record holds.
struct OptionCase {
    // The text between the parentheses, taken as it stands. Quotes in it reach the parser, which
    // is how a case can hold blanks without its list being split into several words.
    const char *options;
    // Flags appear in a fixed order, not in that of the option words. Those in brackets belong to
    // one flavour: with "sec=krb5p,rw,sec=sys,ro" the rw reaches only krb5p and the ro only sys,
    // giving krb5p[root_squash] and sys[ro,root_squash], while the entry's own flags take both
    // words in turn and end as ro.
    const char *record; // after "10.0.0.1 /v "
};

// The tests are named only by their index, so this text is what tells a reader of a failure which
// option list was at fault.
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.options; }

// Parameterised on a single option list; host and path stay the same, so a difference in the
// record can only come from the options.
class OptionWords : public ptest::ParserTest, public ::testing::WithParamInterface<OptionCase> {};

// Wraps the list in one entry and compares the one record that comes of it, so a case states just
// its words and their effect.
TEST_P(OptionWords, SetTheRecord)
{
    ptest::Table t = parse(std::string("/v 10.0.0.1(") + GetParam().options + ")\n");
    // Has to be an assertion: the next line takes the first record, which would not be there if
    // the entry had been rejected.
    ASSERT_EQ(t.records.size(), 1u);
    // The host and path put in front here have to match those of the table line above, or every
    // case fails.
    EXPECT_EQ(describe(t.records[0]), std::string("10.0.0.1 /v ") + GetParam().record);
    // No list of these suites may draw a message, not even one with an id out of range or with a
    // flavour named twice.
    EXPECT_THAT(parserLog(), ::testing::IsEmpty());
}

// The record of a client without options. It also serves the cases that set an option and take it
// back, such as "async,sync": there the last word has to win and leave no trace of the first.
// Cases that change just one flag spell out the whole text, so a change of the defaults has to be
// made there as well.
#define DEFAULTS "ro,root_squash,no_subtree_check anon=65534/65534 sec=sys[ro,root_squash]"

// The large numbers show how ids wrap. 99999999999 less 23 times 4294967296 is 1215752191, the low
// 32 bits, and 4294967295 reads as -1. An anonuid too large even for 64 bits is first held at the
// largest long, whose low 32 bits are all ones, hence -1; the smallest long has 32 zero bits
// there, hence 0 for the negative anongid. For fsid, 010 is octal and gives 8, and 0x100000010
// loses its top bit and gives 16. The tests are named by index because option lists hold
// characters that a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Words, OptionWords,
    ::testing::Values(
        OptionCase{"", DEFAULTS},
        OptionCase{"rw", "root_squash,no_subtree_check anon=65534/65534 sec=sys[root_squash]"},
        OptionCase{"rw,ro", DEFAULTS},
        OptionCase{"async", "ro,root_squash,async,no_subtree_check anon=65534/65534 sec=sys[ro,root_squash]"},
        OptionCase{"async,sync", DEFAULTS},
        OptionCase{"wdelay,no_wdelay,nordirplus,pnfs,no_pnfs,security_label",
                   "ro,root_squash,no_subtree_check,nordirplus,security_label,no_wdelay anon=65534/65534 "
                   "sec=sys[ro,root_squash]"},
        OptionCase{"no_wdelay,wdelay,pnfs", "ro,root_squash,no_subtree_check,pnfs anon=65534/65534 sec=sys[ro,root_squash]"},
        OptionCase{"nohide", "ro,root_squash,nohide,no_subtree_check anon=65534/65534 sec=sys[ro,root_squash]"},
        OptionCase{"nohide,hide", DEFAULTS},
        OptionCase{"crossmnt", "ro,root_squash,no_subtree_check,crossmnt anon=65534/65534 sec=sys[ro,root_squash]"},
        OptionCase{"crossmnt,nocrossmnt", DEFAULTS},
        OptionCase{"subtree_check", "ro,root_squash anon=65534/65534 sec=sys[ro,root_squash]"},
        OptionCase{"subtree_check,no_subtree_check", DEFAULTS},
        OptionCase{"insecure",
                   "ro,insecure,root_squash,no_subtree_check anon=65534/65534 sec=sys[ro,insecure,root_squash]"},
        OptionCase{"insecure,secure", DEFAULTS},
        OptionCase{"no_root_squash", "ro,no_subtree_check anon=65534/65534 sec=sys[ro]"},
        OptionCase{"no_root_squash,root_squash", DEFAULTS},
        OptionCase{"all_squash",
                   "ro,root_squash,all_squash,no_subtree_check anon=65534/65534 sec=sys[ro,root_squash,all_squash]"},
        OptionCase{"all_squash,no_all_squash", DEFAULTS},
        OptionCase{"insecure_locks",
                   "ro,root_squash,no_subtree_check,insecure_locks anon=65534/65534 sec=sys[ro,root_squash]"},
        OptionCase{"no_auth_nlm",
                   "ro,root_squash,no_subtree_check,insecure_locks anon=65534/65534 sec=sys[ro,root_squash]"},
        OptionCase{"insecure_locks,secure_locks", DEFAULTS},
        OptionCase{"no_auth_nlm,auth_nlm", DEFAULTS},
        OptionCase{"no_acl", "ro,root_squash,no_subtree_check,noacl anon=65534/65534 sec=sys[ro,root_squash]"},
        OptionCase{"no_acl,acl", DEFAULTS},
        OptionCase{"anonuid=1024,anongid=100",
                   "ro,root_squash,no_subtree_check anon=1024/100 sec=sys[ro,root_squash]"},
        OptionCase{"anonuid=-2,anongid=4294967295",
                   "ro,root_squash,no_subtree_check anon=-2/-1 sec=sys[ro,root_squash]"},
        OptionCase{"fsid=12", "ro,root_squash,no_subtree_check,fsid anon=65534/65534 fsid=12 sec=sys[ro,root_squash]"},
        OptionCase{"fsid=root", "ro,root_squash,no_subtree_check,fsid anon=65534/65534 fsid=0 sec=sys[ro,root_squash]"},
        OptionCase{"fsid=-1", "ro,root_squash,no_subtree_check,fsid anon=65534/65534 fsid=-1 sec=sys[ro,root_squash]"},
        OptionCase{"fsid=4294967295",
                   "ro,root_squash,no_subtree_check,fsid anon=65534/65534 fsid=-1 sec=sys[ro,root_squash]"},
        OptionCase{"fsid=0123456789abcdef0123456789ABCDEF",
                   "ro,root_squash,no_subtree_check anon=65534/65534 uuid=0123456789abcdef0123456789ABCDEF "
                   "sec=sys[ro,root_squash]"},
        // A UUID's leading digits are taken for the numeric id as well.
        OptionCase{"fsid=7,fsid=12345678-9abc-def0-1234-56789abcdef0",
                   "ro,root_squash,no_subtree_check,fsid anon=65534/65534 fsid=12345678 "
                   "uuid=12345678-9abc-def0-1234-56789abcdef0 sec=sys[ro,root_squash]"},
        OptionCase{"mountpoint", "ro,root_squash,no_subtree_check anon=65534/65534 mp= sec=sys[ro,root_squash]"},
        OptionCase{"mp", "ro,root_squash,no_subtree_check anon=65534/65534 mp= sec=sys[ro,root_squash]"},
        OptionCase{"mp=", "ro,root_squash,no_subtree_check anon=65534/65534 mp= sec=sys[ro,root_squash]"},
        OptionCase{"mountpoint=/volume1",
                   "ro,root_squash,no_subtree_check anon=65534/65534 mp=/volume1 sec=sys[ro,root_squash]"},
        OptionCase{"mp=/x", "ro,root_squash,no_subtree_check anon=65534/65534 mp=/x sec=sys[ro,root_squash]"},
        OptionCase{"refer=/a@h1+h2:/b@h3",
                   "ro,root_squash,no_subtree_check anon=65534/65534 refer=/a@h1+h2:/b@h3 sec=sys[ro,root_squash]"},
        OptionCase{"replicas=/x@y",
                   "ro,root_squash,no_subtree_check anon=65534/65534 replicas=/x@y sec=sys[ro,root_squash]"},
        OptionCase{"refer=/a@h,replicas=/b@h",
                   "ro,root_squash,no_subtree_check anon=65534/65534 replicas=/b@h sec=sys[ro,root_squash]"},
        OptionCase{"sec=krb5:krb5i:krb5p", "ro,root_squash,no_subtree_check anon=65534/65534 "
                                           "sec=krb5[ro,root_squash]:krb5i[ro,root_squash]:krb5p[ro,root_squash]"},
        OptionCase{"sec=none:null:sys",
                   "ro,root_squash,no_subtree_check anon=65534/65534 sec=none[ro,root_squash]:sys[ro,root_squash]"},
        OptionCase{"sec=null", "ro,root_squash,no_subtree_check anon=65534/65534 sec=null[ro,root_squash]"},
        OptionCase{"squash_uids=0-99,squash_uids=500,squash_gids=100-200",
                   "ro,root_squash,no_subtree_check anon=65534/65534 uids=0-99,500-500 gids=100-200 "
                   "sec=sys[ro,root_squash]"},
        // Ids as the server's tools read them (atoi on a '-' and digits, the
        // low 32 bits kept); an empty one, or a '-' alone, is 0.
        OptionCase{"squash_uids=99999999999",
                   "ro,root_squash,no_subtree_check anon=65534/65534 uids=1215752191-1215752191 sec=sys[ro,root_squash]"},
        OptionCase{"squash_uids=5-", "ro,root_squash,no_subtree_check anon=65534/65534 uids=5-0 sec=sys[ro,root_squash]"},
        OptionCase{"squash_uids=--5", "ro,root_squash,no_subtree_check anon=65534/65534 uids=0-5 sec=sys[ro,root_squash]"},
        OptionCase{"squash_gids=-", "ro,root_squash,no_subtree_check anon=65534/65534 gids=0-0 sec=sys[ro,root_squash]"},
        OptionCase{"squash_uids=-2--99999999999",
                   "ro,root_squash,no_subtree_check anon=65534/65534 uids=-2--1215752191 sec=sys[ro,root_squash]"},
        // Each squash_uids= adds its range; an empty one is the range 0.
        OptionCase{"squash_uids=1,squash_uids=2-3",
                   "ro,root_squash,no_subtree_check anon=65534/65534 uids=1-1,2-3 sec=sys[ro,root_squash]"},
        OptionCase{"squash_uids=,rw", "root_squash,no_subtree_check anon=65534/65534 uids=0-0 sec=sys[root_squash]"},
        // Numbers as the server's tools read them: fsid in any C base, ids in
        // decimal with a sign, both kept to their low 32 bits.
        OptionCase{"fsid=0x10", "ro,root_squash,no_subtree_check,fsid anon=65534/65534 fsid=16 sec=sys[ro,root_squash]"},
        OptionCase{"fsid=010", "ro,root_squash,no_subtree_check,fsid anon=65534/65534 fsid=8 sec=sys[ro,root_squash]"},
        OptionCase{"fsid=+0X1f", "ro,root_squash,no_subtree_check,fsid anon=65534/65534 fsid=31 sec=sys[ro,root_squash]"},
        OptionCase{"fsid=0x100000010",
                   "ro,root_squash,no_subtree_check,fsid anon=65534/65534 fsid=16 sec=sys[ro,root_squash]"},
        OptionCase{"anonuid=+5,anongid=007", "ro,root_squash,no_subtree_check anon=5/7 sec=sys[ro,root_squash]"},
        OptionCase{"anonuid=4294967296,anongid=99999999999",
                   "ro,root_squash,no_subtree_check anon=0/1215752191 sec=sys[ro,root_squash]"},
        OptionCase{"anonuid=99999999999999999999,anongid=-99999999999999999999",
                   "ro,root_squash,no_subtree_check anon=-1/0 sec=sys[ro,root_squash]"},
        // Any text with 32 hex digits is a file system id.
        OptionCase{"fsid=zz0123456789abcdef0123456789abcdefzz",
                   "ro,root_squash,no_subtree_check anon=65534/65534 uuid=zz0123456789abcdef0123456789abcdefzz "
                   "sec=sys[ro,root_squash]"},
        // Blanks that quotes keep before a word are passed over; values may hold them.
        OptionCase{"\"rw, async,mp=/a b\"",
                   "root_squash,async,no_subtree_check anon=65534/65534 mp=/a b sec=sys[root_squash]"},
        OptionCase{"rw,sec=unix", "root_squash,no_subtree_check anon=65534/65534 sec=unix[root_squash]"}),
    [](const ::testing::TestParamInfo<OptionCase> &info) { return "case" + std::to_string(info.index); });

// Options after a sec= word hold for its flavours; the entry's own flags take
// every word in order. Checked against the server's parsed view (etab).
INSTANTIATE_TEST_SUITE_P(
    PerFlavour, OptionWords,
    ::testing::Values(
        OptionCase{"sec=krb5p,rw,sec=sys,ro",
                   "ro,root_squash,no_subtree_check anon=65534/65534 sec=krb5p[root_squash]:sys[ro,root_squash]"},
        OptionCase{"rw,sec=krb5p,ro,sec=sys,rw",
                   "root_squash,no_subtree_check anon=65534/65534 sec=krb5p[ro,root_squash]:sys[root_squash]"},
        OptionCase{"rw,sec=sys,ro,sec=krb5p,no_root_squash",
                   "ro,no_subtree_check anon=65534/65534 sec=sys[ro,root_squash]:krb5p[ro]"},
        OptionCase{"sec=krb5p:krb5,rw,no_root_squash,insecure,async,sec=sys,ro,all_squash,crossmnt,sec=krb5i",
                   "ro,insecure,all_squash,async,no_subtree_check,crossmnt anon=65534/65534 "
                   "sec=krb5p[insecure]:krb5[insecure]:sys[ro,insecure,all_squash]:krb5i[ro,insecure,all_squash]"},
        OptionCase{"sec=sys,rw,sec=sys:krb5,ro",
                   "ro,root_squash,no_subtree_check anon=65534/65534 sec=sys[ro,root_squash]:krb5[ro,root_squash]"},
        // A flavour named again keeps its own settings.
        OptionCase{"sec=krb5,ro,sec=sys,rw,sec=krb5,no_subtree_check",
                   "root_squash,no_subtree_check anon=65534/65534 sec=krb5[ro,root_squash]:sys[root_squash]"},
        OptionCase{"sec=sys:unix,rw,sec=unix,insecure",
                   "insecure,root_squash,no_subtree_check anon=65534/65534 sec=sys[insecure,root_squash]"},
        OptionCase{"sec=krb5p,sec=sys,rw",
                   "root_squash,no_subtree_check anon=65534/65534 sec=krb5p[ro,root_squash]:sys[root_squash]"}),
    [](const ::testing::TestParamInfo<OptionCase> &info) { return "case" + std::to_string(info.index); });

using Records = ptest::ParserTest;

// The default options of a line may name flavours too. A client's words are then applied on top of
// them, and this pins down which flavours those words reach.
TEST_F(Records, FlavoursOfTheDefaultOptionsStayApartFromTheClientsWords)
{
    // The defaults give krb5 with rw. The first client's ro follows no sec= of its own, so it
    // changes the entry's flags but not krb5. The second adds sys, which starts from the defaults'
    // rw, and its no_root_squash reaches sys alone: sys has no flags left while krb5 keeps
    // root_squash. The third gives no options and shows that neither client before it altered the
    // defaults.
    ptest::Table t = parse("/v -sec=krb5,rw 10.0.0.1(ro) 10.0.0.2(sec=sys,no_root_squash) 10.0.0.3\n");
    // Matches count and order as well, so each text is tied to its client.
    EXPECT_THAT(describe(t.records),
                ::testing::ElementsAre(
                    "10.0.0.1 /v ro,root_squash,no_subtree_check anon=65534/65534 sec=krb5[root_squash]",
                    "10.0.0.2 /v no_subtree_check anon=65534/65534 sec=krb5[root_squash]:sys[-]",
                    "10.0.0.3 /v root_squash,no_subtree_check anon=65534/65534 sec=krb5[root_squash]"));
}

// The text form prints flavours by name only, so their numbers need a check of their own.
TEST_F(Records, FlavourRecordsCarryTheirNumbers)
{
    // One sec= word with five flavours, which have to come out in the order written.
    ptest::Table t = parse("/v 10.0.0.1(sec=sys:krb5:krb5i:krb5p:none)\n");
    // The loop below reads the first record, so it has to exist.
    ASSERT_EQ(t.records.size(), 1u);
    std::vector<std::pair<std::string, int>> flavours;
    // Gathers names and numbers in pairs, so that one comparison covers the order, the count and
    // both values.
    for (const ptest::Flavour &f : t.records[0].flavours)
        flavours.push_back({f.name, f.number});
    // The Kerberos flavours have neighbouring numbers, 390003 to 390005, so a mix-up among them
    // would be easy to miss without the names beside them.
    EXPECT_THAT(flavours, ::testing::ElementsAre(std::pair<std::string, int>{"sys", 1},
                                                 std::pair<std::string, int>{"krb5", 390003},
                                                 std::pair<std::string, int>{"krb5i", 390004},
                                                 std::pair<std::string, int>{"krb5p", 390005},
                                                 std::pair<std::string, int>{"none", 0}));
}

// Looks at the parser's own struct and not at the described text, because callers test these
// fields for null to learn whether an option was given.
TEST_F(Records, FieldsWithoutTheirOptionAreNull)
{
    // Written by hand, since the test steps through set, get and end itself and does not use
    // parse(), which hands back finished records.
    vtest::writeFile("/etc/exports_veko", "/v 10.0.0.1\n");
    // Starts the pass; the record below is the first of the table just written.
    parser_.set("/etc/exports_veko", "r");
    exportent *e = parser_.get(0, 1);
    // A null here would mean the end of the table or a failed read, and the checks below go
    // through the pointer.
    ASSERT_NE(e, nullptr);
    // Null and empty differ: the bare word mountpoint shows up as "mp=" with nothing after it, so
    // only a null can mean that the option was absent.
    EXPECT_EQ(e->mountpoint, nullptr);
    // Zero stands for neither refer= nor replicas=, and the data is null along with it.
    EXPECT_EQ(e->fslocMethod, 0);
    EXPECT_EQ(e->fslocData, nullptr);
    EXPECT_EQ(e->uuid, nullptr);
    // The list pointer and its count have to agree, here and for the group ids: no list, and a
    // count of 0.
    EXPECT_EQ(e->squashUids, nullptr);
    EXPECT_EQ(e->squashUidCount, 0);
    EXPECT_EQ(e->squashGids, nullptr);
    EXPECT_EQ(e->squashGidCount, 0);
    // Zero alone does not say that fsid was left out, because fsid=root gives 0 as well; there the
    // entry also carries the fsid flag.
    EXPECT_EQ(e->fsid, 0);
    // The flavours end at a null entry. Without a sec= word slot 0 holds the default sys, so the
    // end has to be in slot 1.
    EXPECT_EQ(e->secinfo[1].flav, nullptr);
    // Closes the pass once the fields have been looked at. The field checks are expectations and
    // not assertions, so a wrong one still lets the test come here.
    parser_.end();
}

// Lines as the library's writer prints them read back with every field.
TEST_F(Records, WriterFormatReadsBack)
{
    // The shape differs from a hand-written table: a line feed comes before each entry and none
    // after the last, and tabs stand between the path and its clients. The parser therefore meets
    // an empty first line and a last entry that is ended by the end of the file.
    ptest::Table t = parse(
        "\n/volume1/photo\t10.0.0.0/8(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,"
        "anongid=100)\t10.1.2.3(ro,async,no_wdelay,insecure,all_squash,insecure_locks,sec=krb5:krb5p,anonuid=1024,"
        "anongid=100)"
        "\n/volume1/a\\040b\\134\\011c\t*(rw,sync,no_wdelay,nohide,crossmnt,insecure,root_squash,subtree_check,"
        "insecure_locks,no_acl,fsid=7,fsid=0123456789abcdef0123456789abcdef,mountpoint=/volume1,refer=/x@h,"
        "sec=sys:krb5:krb5i:krb5p,squash_uids=0-99,squash_uids=500,squash_gids=100,anonuid=1024,anongid=100)"
        "\t@grp(ro,async,no_wdelay,all_squash,mountpoint,replicas=/y@h:/z@i,sec=krb5i,anonuid=0,anongid=0)"
        "\n/volume1/c\t10.0.0.1(rw,sync,no_wdelay,no_root_squash,fsid=-5,squash_uids=-3--2,anonuid=1025,anongid=100)");
    // The last entry has no line feed after it, and that must count as a normal end and not as an
    // error.
    EXPECT_EQ(t.endErrno, 0);
    // The second path decodes \040, \134 and \011 to a blank, a backslash and a tab, and both of
    // its clients carry it. Its first client shows fsid=342391 and not 7: the second fsid= is kept
    // as the UUID, but its leading digits are read as a number too. The 0 in front makes them
    // octal, so 01234567 is taken, up to the 8, and that is 342391 in decimal. The single id in
    // squash_uids=500 becomes the range 500-500.
    EXPECT_THAT(
        describe(t.records),
        ::testing::ElementsAre(
            "10.0.0.0/8 /volume1/photo no_subtree_check,insecure_locks,no_wdelay anon=1025/100 sec=sys[-]",
            "10.1.2.3 /volume1/photo ro,insecure,root_squash,all_squash,async,no_subtree_check,insecure_locks,no_wdelay "
            "anon=1024/100 sec=krb5[ro,insecure,root_squash,all_squash]:krb5p[ro,insecure,root_squash,all_squash]",
            "* /volume1/a b\\\tc insecure,root_squash,nohide,insecure_locks,fsid,crossmnt,noacl,no_wdelay anon=1024/100 fsid=342391 "
            "uuid=0123456789abcdef0123456789abcdef mp=/volume1 refer=/x@h uids=0-99,500-500 gids=100-100 "
            "sec=sys[insecure,root_squash]:krb5[insecure,root_squash]:krb5i[insecure,root_squash]:"
            "krb5p[insecure,root_squash]",
            "@grp /volume1/a b\\\tc ro,root_squash,all_squash,async,no_subtree_check,no_wdelay anon=0/0 mp= "
            "replicas=/y@h:/z@i sec=krb5i[ro,root_squash,all_squash]",
            "10.0.0.1 /volume1/c no_subtree_check,fsid,no_wdelay anon=1025/100 fsid=-5 uids=-3--2 sec=sys[-]"));
    // The library's own output must not draw a complaint from its own parser.
    EXPECT_THAT(parserLog(), ::testing::IsEmpty());
}

} // namespace

// More distinct option lists than the parser keeps outcomes of, each coming
// back after many others and in both orders: every client reads as its own
// list says, whether its outcome is known, new, or was dropped meanwhile.
TEST_F(Records, ManyDistinctOptionListsEachReadAsTheirOwn)
{
    // Each list is used twice, so the table has 3000 lines and as many records.
    constexpr int kLists = 1500;
    std::string table;
    std::vector<std::string> expected;
    auto add = [&](int i, int line) {
        const std::string host = "10.0." + std::to_string(line % 256) + "." + std::to_string(i % 256);
        // Even lists keep root_squash and odd ones drop it, so an outcome taken from a
        // neighbouring list would be wrong in its flags as well as in its id.
        const bool squash = i % 2 == 0;
        // The anonuid is what makes each list distinct, as the rest of it has only two forms.
        table += "/v" + std::to_string(line) + " " + host + "(" + (squash ? "" : "no_root_squash,") +
                 "anonuid=" + std::to_string(i) + ")\n";
        // The flag shows twice, for the entry and in the brackets of sys, and both have to follow
        // the list. The group id stays at its default of 65534, since no list sets it.
        expected.push_back(host + " /v" + std::to_string(line) + (squash ? " ro,root_squash" : " ro") +
                           ",no_subtree_check anon=" + std::to_string(i) + "/65534 sec=sys[" +
                           (squash ? "ro,root_squash" : "ro") + "]");
    };
    // Runs on across both rounds, from 0 to 2999, so that no path occurs twice even though each
    // list does.
    int line = 0;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < kLists; ++i)
            add(round == 0 ? i : kLists - 1 - i, line++);
    ptest::Table t = parse(table);
    // Makes a read that broke off show as such, and not just as a list of records that is too
    // short.
    EXPECT_EQ(t.endErrno, 0);
    // Compares all 3000 texts in order, so one stale outcome anywhere in the table is enough to
    // fail.
    EXPECT_EQ(describe(t.records), expected);
}
