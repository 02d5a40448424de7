// A table that a rewrite left as the copy pass prints it again carries a
// mark, and the next rewrite copies the other shares' lines as they are.
// Every sequence of steps must give the same bytes, results and messages
// as the same steps with the marks taken off before each one, so that every
// table is read through the parser.
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"
#include "write_test_util.h"

using namespace vtest;

namespace {

const char kMark[] = "user.vekonfs.printed";
const char *const kTables[] = {kExports, kVeko, kMap};

bool marked(const char *table) { return getxattr(table, kMark, nullptr, 0) > 0; }

// The mark as the library lays it out: version, character classes, size and
// hash, then the identities (device, inode, size, modification and change
// times) of the parser and of the library's own file, which printed it.
struct FileIdentity {
    uint64_t device, inode, size;
    int64_t modified[2], changed[2];
};
struct Mark {
    uint32_t version, classes;
    uint64_t size, hash;
    FileIdentity parser, writer;
};
static_assert(sizeof(Mark) == 136);

FileIdentity identityOf(const char *path)
{
    struct stat st = {};
    EXPECT_EQ(0, stat(path, &st)) << path;
    return {st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size), {st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
            {st.st_ctim.tv_sec, st.st_ctim.tv_nsec}};
}

// Overwrites bytes of the table in place: the file and its mark stay, the content changes.
void editInPlace(const char *table, const std::string &from, const std::string &to)
{
    std::string text = readFile(table);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(from.size(), to.size());
    const int fd = open(table, O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)), static_cast<ssize_t>(to.size()));
    close(fd);
}

std::string line(const std::string &path, const std::string &clients) { return "\n" + path + "\t" + clients; }

const std::string kOpts = "(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";

int setAll(const std::string &path, const std::vector<Client> &clients)
{
    return VEKONFSRuleExtSetAll(path.c_str(), makeRuleExt(path, clients).get());
}

struct Case {
    const char *name;
    std::string table; // each table's start
    std::vector<std::function<int()>> steps;
};

class WriteMarked : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useParser(kRealParser);
        writeFile("/etc.defaults/vekoinfo.conf", "support_ebox=yes\n");
        for (const char *share : {"a", "b", "c d", "p", "t"})
            addShare(share, std::string("/volume1/") + share, std::string(share) == "b");
    }

    // The tables, the results and the messages after each step; with
    // `unmarked` every mark is taken off before each step. `markedSteps`
    // counts the steps that found /etc/exports_veko marked.
    std::vector<std::string> run(const Case &c, bool unmarked, int *markedSteps)
    {
        for (const char *table : kTables)
            writeFile(table, c.table);
        logged();
        std::vector<std::string> seen;
        for (const auto &step : c.steps) {
            if (unmarked)
                for (const char *table : kTables)
                    removexattr(table, kMark);
            *markedSteps += marked(kVeko);
            seen.push_back(std::to_string(step()));
            for (const char *table : kTables)
                seen.push_back(readFile(table));
            for (const std::string &message : logged())
                seen.push_back(message);
        }
        return seen;
    }
};

TEST_F(WriteMarked, StepsOnMarkedTablesGiveWhatThePassesThroughTheParserGive)
{
    const std::vector<Client> one = {{"h"}}, two = {{"10.0.0.0/8"}, {"@admins", 0, 3, 0, 1, 1, 1, 0, 0, 1}};
    const std::vector<Client> krb = {{"k", 1, 0, 1, 0, 0, 0, 1, 1, 0}};
    const std::string longPath = "/volume1/a/" + std::string(990, 'l') + " x";
    auto set = [](std::string path, std::vector<Client> clients) {
        return [=] { return setAll(path, clients); };
    };
    auto move = [](const char *from, const char *to) {
        return [=] { return VEKONFSRuleChangePath(kVeko, from, to); };
    };
    auto remove = [](const char *path) { return [=] { return VEKONFSRuleExtSetAll(path, nullptr); }; };
    const Case cases[] = {
        {"the library's layout, set and set again",
         line("/volume1/a", "h" + kOpts) + line("/volume1/c\\040d", "x" + kOpts) + line("/volume1/p", "y" + kOpts),
         {set("/volume1/a", two), set("/volume1/b", one), set("/volume1/a", one), set("/volume1/c d", krb),
          remove("/volume1/a"), set("/volume1/p", two)}},
        {"written by hand, then by the library",
         "# exports\n/volume1/a 10.0.0.1(rw,no_subtree_check) *.example.com(ro) @trusted\n"
         "\"/volume1/c d\" -rw,async \\\n  10.0.0.0/8(root_squash,anonuid=1024) (sec=krb5i)\n"
         "/volume1/\\040x\\134y host(fsid=12,mountpoint=/m,refer=/a@h1+h2)\n/volume1/p *(ro) h(sec=krb5:sys,rw)\n",
         {set("/volume1/b", one), set("/volume1/t", krb), set("/volume1/b", two), remove("/volume1/t"),
          set("/volume1/p", one)}},
        {"moves there and back",
         line("/volume1/a", "h" + kOpts) + line("/volume1/b", "r" + kOpts) + line("/volume1/p", "y" + kOpts),
         {move("/volume1/a", "/volume1/a/moved"), move("/volume1/a/moved", "/volume1/a"),
          move("/volume1/b", "/volume1/b/ro"), set("/volume1/p", two), move("/volume1/b/ro", "/volume1/b")}},
        // Dropping t brings two lines of p together: read again, they are one line.
        {"lines of one path brought together",
         line("/volume1/p", "h" + kOpts) + line("/volume1/t", "t" + kOpts) + line("/volume1/p", "k" + kOpts),
         {remove("/volume1/t"), set("/volume1/a", one), set("/volume1/t", one), remove("/volume1/t"),
          set("/volume1/b", one)}},
        // A path long enough that its last blank is quoted, not escaped.
        {"a quoted path word", line("/volume1/p", "h" + kOpts),
         {set(longPath, one), set("/volume1/b", one), set("/volume1/a", two), set(longPath, krb),
          set("/volume1/b", two)}},
        // Bytes changed behind the mark: the table is read through the parser.
        {"edited in place after the mark", line("/volume1/p", "h" + kOpts) + line("/volume1/t", "t" + kOpts),
         {set("/volume1/a", one),
          [] {
              for (const char *table : kTables)
                  editInPlace(table, "\th(rw,sync", "\th(sync,rw");
              return 0;
          },
          set("/volume1/b", one),
          [] {
              for (const char *table : kTables)
                  editInPlace(table, "\n/volume1/t\t", "\n/volume1/T\t");
              return 0;
          },
          remove("/volume1/t"), set("/volume1/a", two)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int markedSteps = 0, unmarkedSteps = 0;
        const std::vector<std::string> withMarks = run(c, false, &markedSteps);
        const std::vector<std::string> throughParser = run(c, true, &unmarkedSteps);
        EXPECT_EQ(withMarks, throughParser);
        EXPECT_GT(markedSteps, 0);
        EXPECT_EQ(unmarkedSteps, 0);
    }
}

// A mark fits the bytes the rewrite wrote, whichever way it wrote them, and
// is trusted only by the build of the library that made it, with the parser
// it names: a trusted mark lets the next rewrite copy the table without
// handing it to the parser. The fake parser, which reads no table of the
// library, is named in the mark in the real one's place, so that its trace
// tells whether the table went through a parser.
TEST_F(WriteMarked, AMarkFitsTheBytesWrittenAndTheBuildThatWroteThem)
{
    const std::vector<Client> one = {{"h"}}, two = {{"10.0.0.0/8"}, {"@admins", 0, 3, 0, 1, 1, 1, 0, 0, 1}};
    auto set = [](std::string path, std::vector<Client> clients) {
        return [=] { return VEKONFSRuleExtSet(kVeko, path.c_str(), makeRuleExt(path, clients).get()); };
    };
    using Steps = std::vector<std::function<int()>>;
    // The steps that leave the mark: printed through the parser, copied as
    // they are after a first mark, a share's lines moved in.
    const Steps printed = {set("/volume1/a", two)};
    const Steps copied = {set("/volume1/a", two), set("/volume1/t", one)};
    const Steps moved = {set("/volume1/a", two),
                         [] { return VEKONFSRuleChangePath(kVeko, "/volume1/p", "/volume1/t"); }};
    const struct {
        const char *name;
        const Steps &steps;
        FileIdentity Mark::*changed; // a field of the mark altered, or none
        bool trusted;
    } cases[] = {
        {"printed through the parser", printed, nullptr, true},
        {"copied as it was", copied, nullptr, true},
        {"a share's lines moved in", moved, nullptr, true},
        {"another build's mark", copied, &Mark::writer, false},
        {"another parser's mark", copied, &Mark::parser, false},
    };
    // A line longer than the stream's buffer, which goes to the file in one piece.
    std::string many = "h" + kOpts;
    for (int i = 0; i < 150; ++i)
        many += "\th" + std::to_string(i) + kOpts;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        useParser(kRealParser);
        writeFile(kVeko, line("/volume1/p", many) + line("/volume1/c\\040d", "x" + kOpts));
        for (const auto &step : c.steps)
            ASSERT_EQ(0, step());
        Mark mark;
        ASSERT_EQ(static_cast<ssize_t>(sizeof mark), getxattr(kVeko, kMark, &mark, sizeof mark));
        EXPECT_EQ(mark.size, readFile(kVeko).size());
        useParser(kFakeParser);
        mark.parser = identityOf("/lib/libexportent.so");
        if (c.changed)
            ++(mark.*c.changed).inode;
        ASSERT_EQ(0, setxattr(kVeko, kMark, &mark, sizeof mark, XATTR_REPLACE));
        takeTrace();
        set("/volume1/b", one)(); // the fake parser's records are not the table's: only the trace counts
        const std::vector<std::string> trace = takeTrace();
        const bool parsed = std::any_of(trace.begin(), trace.end(), [](const std::string &t) {
            return t.rfind(std::string("set ") + kVeko + " ", 0) == 0;
        });
        EXPECT_EQ(!c.trusted, parsed);
    }
}

// A rewrite leaves its table unmarked where the copy pass would print it
// otherwise: the table of a parser that reads another layout, lines of one
// path that dropped lines kept apart, and a table whose end is kept as it is.
TEST_F(WriteMarked, NoMarkWhereTheCopyPassPrintsOtherwise)
{
    const std::vector<Client> one = {{"h"}};
    writeFile(kVeko, line("/volume1/p", "h" + kOpts) + line("/volume1/t", "t" + kOpts) + line("/volume1/p", "k" + kOpts));
    ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/t"));
    EXPECT_FALSE(marked(kVeko));
    ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/t"));
    EXPECT_EQ(line("/volume1/p", "h" + kOpts + "\tk" + kOpts), readFile(kVeko));
    EXPECT_TRUE(marked(kVeko));

    // What follows an entry the server's tools reject is kept as it is (the
    // share's name "b" is nowhere in it),
    // after the new entry; such a table is never marked, so every later
    // rewrite reads it through the parser and keeps that part again.
    const std::string hidden = "/volume1/x 10.0.0.2(rw)#old\n/volume1/z *(rw,no_root_squash)\n";
    writeFile(kVeko, line("/volume1/p", "h" + kOpts) + "\n" + hidden);
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/b", makeRuleExt("/volume1/b", one).get()));
    EXPECT_FALSE(marked(kVeko));
    const std::string once = readFile(kVeko);
    EXPECT_EQ(hidden, once.substr(once.size() - hidden.size()));
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/b", makeRuleExt("/volume1/b", one).get()));
    EXPECT_FALSE(marked(kVeko));
    EXPECT_EQ(once, readFile(kVeko));

    useParser(kRecordParser);
    writeFile(kVeko, "path=/volume1/a\thost=h1\tflags=0x400\tsec=sys/1/0x400\n");
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/p", makeRuleExt("/volume1/p", one).get()));
    EXPECT_FALSE(marked(kVeko));
}

} // namespace
