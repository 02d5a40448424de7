/*
 * Growable malloc buffers of the parser. They never throw: growing reports
 * false when memory runs out, and the caller turns that into ENOMEM. Each
 * keeps its capacity across lines, so reading a table allocates only while
 * its longest line is still ahead.
 */
#ifndef EXPORTENT_BUFFERS_H
#define EXPORTENT_BUFFERS_H

#include <stdlib.h>
#include <string.h>

namespace parser {

template <typename T>
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { free(data_); }

    T *data() const { return data_; }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

    /* Makes room for at least `count` elements. */
    bool reserve(size_t count)
    {
        if (count <= capacity_)
            return true;
        size_t grown = capacity_ < 64 ? 64 : capacity_;
        while (grown < count) {
            if (grown > (size_t)-1 / 2 / sizeof(T))
                return false;
            grown *= 2;
        }
        void *p = realloc(data_, grown * sizeof(T));
        if (!p)
            return false;
        data_ = static_cast<T *>(p);
        capacity_ = grown;
        return true;
    }

    bool push(T value)
    {
        if (!reserve(size_ + 1))
            return false;
        data_[size_++] = value;
        return true;
    }

    bool append(const T *values, size_t count)
    {
        if (count == 0)
            return true;
        if (!reserve(size_ + count))
            return false;
        memcpy(data_ + size_, values, count * sizeof(T));
        size_ += count;
        return true;
    }

    /* Frees the storage; the buffer starts empty again. */
    void release()
    {
        free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    T *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

} // namespace parser

#endif
