// The parser reads a table in large blocks: a line reads the same wherever
// it lies, also across the end of a block, with a NUL byte, a comment, a
// continuation, quotes or a CR LF end there, and as the last line without a line
// feed.
#include <string>
#include <vector>

#include "parser_client.h"

namespace {

using ptest::describe;
using ptest::plain;

struct Shape {
    const char *name;
    std::string line;                 // the line after the filler
    std::vector<std::string> records; // what it gives
    std::vector<std::string> logged;  // what it logs
};

class Blocks : public ptest::ParserTest {};

TEST_F(Blocks, LinesAcrossBlockEnds)
{
    const std::vector<Shape> shapes = {
        {"plain", "/v/a 10.0.0.1 10.0.0.2\n", {plain("10.0.0.1", "/v/a"), plain("10.0.0.2", "/v/a")}, {}},
        // A NUL byte ends a word as a blank does.
        {"nul byte", std::string("/v/b 10.0.0.1\0" "10.0.0.2\n", 23), {plain("10.0.0.1", "/v/b"),
                                                                       plain("10.0.0.2", "/v/b")}, {}},
        {"quotes across the line end", "\"/v/g\n\" 10.0.0.1 10.0.0.2\n", {plain("10.0.0.1", "/v/g\n"),
                                                                      plain("10.0.0.2", "/v/g\n")}, {}},
        {"continued", "/v/c 10.0.0.1 \\\n 10.0.0.2\n", {plain("10.0.0.1", "/v/c"), plain("10.0.0.2", "/v/c")}, {}},
        {"comment", "/v/d 10.0.0.1 # 10.0.0.2\n", {plain("10.0.0.1", "/v/d")}, {}},
        {"cr lf", "/v/e 10.0.0.1\r\n", {plain("10.0.0.1", "/v/e")}, {}},
        {"last line without a line feed", "/v/f 10.0.0.1 10.0.0.2", {plain("10.0.0.1", "/v/f"),
                                                                     plain("10.0.0.2", "/v/f")}, {}},
    };
    // Block ends of 4 KiB to 1 MiB fall somewhere into the line or right at its ends.
    for (size_t block = 4096; block <= (1u << 20); block *= 2) {
        for (size_t before = block - 30; before <= block + 2; ++before) {
            for (const Shape &s : shapes) {
                SCOPED_TRACE(std::string(s.name) + ", line at " + std::to_string(before));
                // A comment line as filler, so that the shape starts at `before`.
                const std::string filler = "#" + std::string(before - 2, 'x') + "\n";
                const bool last = s.line.back() != '\n';
                ptest::Table t = parse(filler + s.line + (last ? "" : "/v/z 10.9.9.9"));
                EXPECT_EQ(t.endErrno, 0);
                std::vector<std::string> expected = s.records;
                if (!last)
                    expected.push_back(plain("10.9.9.9", "/v/z"));
                EXPECT_EQ(describe(t.records), expected);
                EXPECT_EQ(parserLog(), s.logged);
            }
        }
    }
}

// A line longer than any block, followed by more lines.
TEST_F(Blocks, LineLongerThanABlock)
{
    std::string line = "/v/long";
    for (int i = 0; i < 30000; ++i)
        line += " 10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    ptest::Table t = parse(line + "\n/v/next 10.2.0.1\n");
    EXPECT_EQ(t.endErrno, 0);
    ASSERT_EQ(t.records.size(), 30001u);
    EXPECT_EQ(describe(t.records[29999]), plain("10.1.119.249", "/v/long"));
    EXPECT_EQ(describe(t.records[30000]), plain("10.2.0.1", "/v/next"));
}

} // namespace
