/*
 * Small owners shared by the library's subsystems: a deleter that calls an
 * object's own release function, a holder for platform objects that calls
 * fill through the pointer's address, and a file descriptor.
 */
#ifndef VEKONFS_COMMON_HANDLES_H
#define VEKONFS_COMMON_HANDLES_H

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "vekocore.h"

namespace vekonfs {

/* A unique_ptr deleter that calls Release: free, VEKONFSRuleFree, ... */
template <auto Release> struct ReleaseWith {
    template <typename T> void operator()(T *p) const { Release(p); }
};

/* Memory from malloc. */
template <typename T> using MallocPtr = std::unique_ptr<T, ReleaseWith<free>>;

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

/* An open file descriptor, closed at the end of the scope; closing keeps errno. */
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    /* Closes the descriptor held, if any, and takes the new one. */
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            const int saved = errno;
            close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }
    /* Hands the descriptor over without closing it. */
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace vekonfs

#endif
