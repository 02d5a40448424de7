// Owning handles for what the library and the platform hand out, each freed
// with its own release function.
#ifndef VEKONFS_TOOL_HANDLES_H
#define VEKONFS_TOOL_HANDLES_H

#include <memory>

#include "owners.h"
#include "vekocore.h"
#include "vekonfs.h"

namespace vekonfs::cli {

using vekonfs::ReleaseWith;
using vekonfs::TailAppender;

using RulePtr = std::unique_ptr<NFSRule, ReleaseWith<VEKONFSRuleFree>>;
using RuleExtPtr = std::unique_ptr<NFSRuleExt, ReleaseWith<VEKONFSRuleExtFree>>;
using IdMapPtr = std::unique_ptr<NFSIDMap, ReleaseWith<VEKONFSIDMapFree>>;
using KeytabListPtr = std::unique_ptr<NFSKeytabEntry, ReleaseWith<VEKONFSKeytabInfoFree>>;
using HashPtr = std::unique_ptr<VSZHASH, ReleaseWith<VLIBCSzHashFree>>;
using ListPtr = std::unique_ptr<VSZLIST, ReleaseWith<VLIBCSzListFree>>;

// Lends a handle's pointer to a call that takes its address: the call may
// store a new object (out-parameters) or replace the one there (a growing
// hash); the handle owns whatever the pointer holds afterwards. Until the
// end of the full expression the handle itself is empty.
template <typename Ptr> class Lent {
public:
    explicit Lent(Ptr &owner) : owner_(owner), raw_(owner.release()) {}
    ~Lent() { owner_.reset(raw_); }
    Lent(const Lent &) = delete;
    Lent &operator=(const Lent &) = delete;
    operator typename Ptr::pointer *() { return &raw_; }

private:
    Ptr &owner_;
    typename Ptr::pointer raw_;
};

template <typename Ptr> Lent<Ptr> lend(Ptr &owner) { return Lent<Ptr>(owner); }

} // namespace vekonfs::cli

#endif
