// Tables for the comparison with exportfs: a table of the corpus, changed in
// bytes and in the tokens where readers of the exports(5) layout part ways.
#ifndef VEKONFS_TESTS_DIFFERENTIAL_MUTATOR_H
#define VEKONFS_TESTS_DIFFERENTIAL_MUTATOR_H

#include <random>
#include <string>
#include <vector>

namespace dtest {

// The shares the rewrites target (known to the platform stand-in).
extern const std::vector<std::string> kShares;

// One input of the comparison.
struct Input {
    std::string table;
    std::string target; // the share rewritten
    bool remove = false;
    std::string steps; // the changes made to the seed table, for the record
};

class Mutator {
public:
    explicit Mutator(std::vector<std::string> seeds) : seeds_(std::move(seeds)) {}

    // Input number `n`: the same for the same seeds, whatever was made before.
    Input make(unsigned long n);

private:
    using Rng = std::mt19937_64;
    void mutate(std::string &t, Rng &rng, std::string &steps);

    std::vector<std::string> seeds_;
};

} // namespace dtest

#endif
