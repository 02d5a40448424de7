// vekonfs rules list: every path of a table once, with all its clients, in
// the order of first appearance, in the text form and in the JSON form.
#include <sstream>
#include <string>
#include <vector>

#include "tool_test.h"

namespace {

using ttest::Outcome;
using Ordered = nlohmann::ordered_json;

class ToolListing : public ttest::ToolTest {};

struct TextCase {
    std::string name;
    std::string table; // /etc/exports
    std::string listed;
};

TEST_F(ToolListing, TextFormGroupsClientsUnderTheirPath)
{
    const std::vector<TextCase> cases = {
        {"one line", "/volume1/a h(rw) k\n", "  PATH        CLIENTS\n  /volume1/a  h k\n"},
        {"a path again on later lines", "/volume1/b a\n/volume1/a b\n/volume1/b c(ro) d\n/volume1/a e\n/volume1/b f\n",
         "  PATH        CLIENTS\n  /volume1/b  a c d f\n  /volume1/a  b e\n"},
        {"the column as wide as the widest decoded path", "/v x\n/volume1/with\\040blank y z\n",
         "  PATH                 CLIENTS\n  /v                   x\n  /volume1/with blank  y z\n"},
        {"paths shorter than the heading", "/a x\n/b\n", "  PATH  CLIENTS\n  /a    x\n  /b    *\n"},
        {"comments, blank lines, a key of the map", "# note\n\nKEY-1 x\n/a y\n",
         "  PATH   CLIENTS\n  KEY-1  x\n  /a     y\n"},
        {"no entries", "# only a comment\n", "  (no entries)\n"},
    };
    for (const TextCase &c : cases) {
        vtest::writeFile("/etc/exports", c.table);
        Outcome r = vekonfs("rules list --table /etc/exports");
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r;
        EXPECT_EQ(r.out, "/etc/exports\n" + c.listed) << c.name;
    }
}

// A table of many paths, each on two lines far apart, visited in an order of
// their own; lines of a hundred long clients, more than a megabyte of them;
// and paths and clients whose bytes JSON must escape or replace.
struct Listed {
    std::string table;
    Ordered entries = Ordered::array();
};

Listed scatteredTable(int paths)
{
    Listed listed;
    std::vector<Ordered> clients(paths);
    auto path = [](int i) { return "/volume1/share" + std::to_string(i); };
    for (int k = 0; k < paths; ++k) {
        const int i = static_cast<int>((static_cast<long>(k) * 7919) % paths);
        listed.table += path(i) + " h" + std::to_string(i) + "(rw)\n";
        clients[i].push_back("h" + std::to_string(i));
        listed.entries.push_back({{"path", path(i)}, {"clients", Ordered::array()}});
    }
    for (int i = paths - 1; i >= 0; --i) {
        listed.table += path(i) + "\tx" + std::to_string(i) + " y(ro)\n";
        clients[i].push_back("x" + std::to_string(i));
        clients[i].push_back("y");
    }
    for (Ordered &entry : listed.entries)
        entry["clients"] = clients[std::stoi(entry["path"].get<std::string>().substr(14))];
    for (int i = 0; i < 400; ++i) {
        const std::string wide = "/volume1/wide" + std::to_string(i);
        Ordered names = Ordered::array();
        listed.table += wide;
        for (int k = 0; k < 100; ++k) {
            names.push_back("client-" + std::to_string(i) + "-" + std::to_string(k) + ".example.com");
            listed.table += " " + names.back().get<std::string>() + "(rw)";
        }
        listed.table += "\n";
        listed.entries.push_back({{"path", wide}, {"clients", names}});
    }
    // Written as they are read: raw bytes, octal escapes decoded by the parser.
    const std::vector<std::pair<std::string, std::string>> odd = {
        {"/volume1/\xc3\x28", "a"},          // not UTF-8
        {"/volume1/caf\xc3\xa9", "b\xff"},   // UTF-8, then a byte that is not
        {"/volume1/q\\042uote", "c"},        // a quotation mark
        {"/volume1/back\\134slash", "d"},    // a backslash
        {"/volume1/tab\\011bell\\007", "e"}, // control characters
    };
    const std::vector<std::string> decoded = {"/volume1/\xc3\x28", "/volume1/caf\xc3\xa9", "/volume1/q\"uote",
                                              "/volume1/back\\slash", "/volume1/tab\tbell\a"};
    for (size_t i = 0; i < odd.size(); ++i) {
        listed.table += odd[i].first + " " + odd[i].second + "\n";
        listed.entries.push_back({{"path", decoded[i]}, {"clients", {odd[i].second}}});
    }
    return listed;
}

// The document as the tool printed it before it streamed: the JSON library's
// layout, invalid UTF-8 replaced.
std::string dumped(const Ordered &document)
{
    return document.dump(2, ' ', false, Ordered::error_handler_t::replace) + "\n";
}

TEST_F(ToolListing, JsonFormIsTheDocumentOfEveryTable)
{
    const Listed scattered = scatteredTable(5000);
    vtest::writeFile("/etc/exports", scattered.table);
    vtest::writeFile("/etc/exports_veko", "# nothing shared\n");
    vtest::writeFile("/etc/exports_map", "6A3F-11E2 *(rw)\n");
    Ordered expected = {
        {"tables",
         {{{"table", "/etc/exports"}, {"entries", scattered.entries}},
          {{"table", "/etc/exports_veko"}, {"entries", Ordered::array()}},
          {{"table", "/etc/exports_map"}, {"entries", {{{"path", "6A3F-11E2"}, {"clients", {"*"}}}}}}}}};
    Outcome r = vekonfs("--json rules list");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dumped(expected));

    // The text form lists the same paths in the same order.
    Outcome text = vekonfs("rules list --table /etc/exports");
    ASSERT_EQ(text.status, 0) << text.err;
    std::string paths;
    for (const Ordered &entry : scattered.entries)
        paths += entry["path"].get<std::string>() + "\n";
    std::istringstream lines(text.out);
    std::string line, shown;
    std::getline(lines, line); // the table
    std::getline(lines, line); // the heading
    while (std::getline(lines, line))
        shown += line.substr(2, line.find("  ", 2) - 2) + "\n";
    EXPECT_EQ(shown, paths);

    // A table that cannot be read leaves the error document alone on standard output.
    ASSERT_EQ(vtest::run("rm /etc/exports_map && mkdir /etc/exports_map"), 0);
    r = vekonfs("--json rules list");
    EXPECT_EQ(r.status, 3) << r;
    Ordered error = Ordered::parse(r.out, nullptr, false);
    ASSERT_TRUE(error.is_object()) << r.out.substr(0, 200);
    EXPECT_EQ(error.size(), 1u);
    EXPECT_TRUE(error.contains("error"));
}

} // namespace
