// Scratch a load needs in proportion to its picture or its file (rows,
// bands, strips, channels, copies): an array whose bytes come as pixel
// blocks do, charged to the installed load when they are allocated and
// given back when they go, so that no such block escapes the load's budget.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/core/PixelBuffer.h"
#include "platform/core/SysUtils.h"

template <class T>
class TLoadBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "a load buffer holds plain bytes");

public:
    TLoadBuffer() = default;
    explicit TLoadBuffer(size_t count, bool zeroed = true) { Allocate(count, zeroed); }

    // count elements, zero or undefined; what was held before goes.
    void Allocate(size_t count, bool zeroed = true) {
        block_.Clear();
        count_ = 0;
        block_ = TPixelBuffer::Allocate(Bytes(count), zeroed);
        count_ = count;
    }
    // count elements keeping those there were (new ones zero).
    void Resize(size_t count) {
        if (count == count_) return;
        TPixelBuffer grown = TPixelBuffer::Allocate(Bytes(count), count > count_);
        if (const size_t kept = std::min(count, count_); kept > 0) std::memcpy(grown.data(), block_.data(), Bytes(kept));
        block_ = std::move(grown);
        count_ = count;
    }
    void Clear() {
        block_.Clear();
        count_ = 0;
    }

    T* data() { return reinterpret_cast<T*>(block_.data()); }
    const T* data() const { return reinterpret_cast<const T*>(block_.data()); }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    T* begin() { return data(); }
    T* end() { return data() + count_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + count_; }

private:
    static size_t Bytes(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw EOutOfMemory("Out of memory");
        return count * sizeof(T);
    }

    TPixelBuffer block_;
    size_t count_ = 0;
};
