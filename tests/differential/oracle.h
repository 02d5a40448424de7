// One input read by the parser and by exportfs, and one rewrite of a share
// through the library, both compared with exportfs's parsed view (etab).
#ifndef VEKONFS_TESTS_DIFFERENTIAL_ORACLE_H
#define VEKONFS_TESTS_DIFFERENTIAL_ORACLE_H

#include <functional>
#include <string>
#include <vector>

#include "etab_view.h"
#include "mutator.h"
#include "parser_client.h"

namespace dtest {

// One client ("path host") that the two readers see apart; an empty view is
// a client the reader does not export.
struct Difference {
    std::string client, ours, exportfs;
};

struct Verdict {
    bool readWhole = true;          // exportfs read every entry
    std::string messages;           // what exportfs said of the table
    std::vector<Difference> reader; // the parser against exportfs
    vtest::Outcome rewrite;         // the rewrite of another share
    bool agreed() const { return reader.empty() && rewrite.kind != vtest::Outcome::kDisagreed; }
};

class Oracle {
public:
    Oracle(ptest::Parser &parser, std::function<std::vector<std::string>()> logged)
        : parser_(parser), logged_(std::move(logged))
    {
    }

    // Writes the table to /etc/exports and compares (it is left changed).
    Verdict check(const Input &in);

private:
    ptest::Parser &parser_;
    std::function<std::vector<std::string>()> logged_;
};

// The verdict as text: what each reader saw and how the rewrite went.
std::string describe(const Input &in, const Verdict &v);

} // namespace dtest

#endif
