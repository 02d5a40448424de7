// The ways the parser or a rewrite is known to part from exportfs today:
// each class says what exportfs does and what we do, recognises its own
// disagreements, and has its regression cases in known/CLASS-*.exports. A
// class goes when the last of its cases agrees.
#ifndef VEKONFS_TESTS_DIFFERENTIAL_KNOWN_H
#define VEKONFS_TESTS_DIFFERENTIAL_KNOWN_H

#include <string>
#include <vector>

#include "oracle.h"

namespace dtest {

struct Known {
    const char *name;     // the prefix of its cases in known/
    const char *exportfs; // what exportfs does
    const char *ours;     // what the parser or the rewrite does instead
    bool (*matches)(const Input &in, const Verdict &v);
};

const std::vector<Known> &knownDisagreements();

// The first class whose disagreement this is, or null for a new one.
const Known *knownFor(const Input &in, const Verdict &v);

} // namespace dtest

#endif
