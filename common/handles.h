/*
 * Small owners shared by the library's subsystems: a holder for platform
 * objects that calls fill through the pointer's address, besides the
 * domain-free owners of owners.h; the file descriptor's owner is in
 * descriptor.h.
 */
#ifndef VEKONFS_COMMON_HANDLES_H
#define VEKONFS_COMMON_HANDLES_H

#include "descriptor.h"
#include "owners.h"
#include "vekocore.h"

namespace vekonfs {

/*
 * A platform object that a call may replace while filling it (a hash or a
 * list that grows moves): the call takes address(), and the holder frees
 * whatever the pointer holds at the end.
 */
template <typename T, auto Release> class Holder {
public:
    explicit Holder(T *object) : object_(object) {}
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    ~Holder() { Release(object_); }
    T *get() const { return object_; }
    T **address() { return &object_; }

private:
    T *object_;
};
using HashHolder = Holder<VSZHASH, VLIBCSzHashFree>;
using ListHolder = Holder<VSZLIST, VLIBCSzListFree>;

} // namespace vekonfs

#endif
