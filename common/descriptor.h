/*
 * The owner of an open file descriptor, for the library and the stand-ins
 * alike; it depends on nothing but the C library.
 */
#ifndef VEKONFS_COMMON_DESCRIPTOR_H
#define VEKONFS_COMMON_DESCRIPTOR_H

#include <errno.h>
#include <unistd.h>

namespace vekonfs {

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
