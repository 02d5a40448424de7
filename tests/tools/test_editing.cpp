// Editing one client of a share without retyping the others, and what the
// changing commands say they replaced or found nothing to do for.
#include <string>
#include <vector>

#include "tool_test.h"

namespace {

using testing::HasSubstr;
using ttest::Json;
using ttest::Outcome;

class ToolEditing : public ttest::ToolTest {};

// The clients of the management view, each as "client rw|ro".
std::vector<std::string> clientsOf(const Json &shown)
{
    std::vector<std::string> out;
    for (const Json &c : shown["tables"][0]["clients"])
        out.push_back(c["client"].get<std::string>() + (c["writable"].get<bool>() ? " rw" : " ro"));
    return out;
}

TEST_F(ToolEditing, AddAndRemoveOneClientKeepTheOthers)
{
    registerShare("photo", "/volume1/photo", true); // read-only: /etc/exports forces ro
    json("rules set /volume1/photo 'a(rw,sec=krb5)' 'b(rw)'");
    const std::string show = "rules show /volume1/photo --table /etc/exports_veko";

    Json added = json("rules add-client /volume1/photo 'c(rw)' 'b(ro)'");
    EXPECT_EQ(added["replaced"], Json::parse(R"(["a", "b"])"));
    Json shown = json(show);
    EXPECT_EQ(clientsOf(shown), (std::vector<std::string>{"a rw", "b ro", "c rw"}));
    EXPECT_EQ(shown["tables"][0]["clients"][0]["sec"], Json::parse(R"(["krb5"])")) << shown; // kept as it was
    EXPECT_EQ(json("rules show /volume1/photo --table /etc/exports")["tables"][0]["clients"][2]["writable"], false);

    json("rules remove-client /volume1/photo b");
    EXPECT_EQ(clientsOf(json(show)), (std::vector<std::string>{"a rw", "c rw"}));

    Outcome missing = vekonfs("rules remove-client /volume1/photo nosuch");
    EXPECT_EQ(missing.status, 1) << missing;
    EXPECT_THAT(missing.err, HasSubstr("no client nosuch in the rules of /volume1/photo"));
    EXPECT_EQ(clientsOf(json(show)), (std::vector<std::string>{"a rw", "c rw"}));

    // The last client gone, the share has no rules left.
    json("rules remove-client /volume1/photo a c");
    EXPECT_EQ(json(show, 1)["tables"][0]["found"], false);
}

TEST_F(ToolEditing, SetSaysWhatItReplacedAndRemoveWhatItFound)
{
    registerShare("photo", "/volume1/photo");
    Outcome first = vekonfs("rules set /volume1/photo 'a(rw)' 'b(rw)'");
    EXPECT_THAT(first.out, HasSubstr("clients before: none, now: a, b"));
    Outcome second = vekonfs("rules set /volume1/photo 'c(rw)'");
    EXPECT_THAT(second.out, HasSubstr("clients before: a, b, now: c")) << second;

    json("rules remove /volume1/photo");
    Outcome again = vekonfs("rules remove /volume1/photo");
    EXPECT_EQ(again.status, 1) << again;
    EXPECT_THAT(again.err, HasSubstr("no rules for /volume1/photo to remove"));
    EXPECT_EQ(json("rules remove /volume1/photo", 1)["found"], false);
}

} // namespace
