// coding/zeroed_array.h: a fixed array of zeros, obtained as such from the allocator.
//
// The models' tables start at zero. calloc leaves memory that comes fresh from the
// system as it is, already zero, where a vector would write every zero and fault in
// every page of it, whether the model ever uses it or not.
#pragma once

#include <cstdlib>
#include <new>
#include <type_traits>

namespace zolu {

template <typename T>
class ZeroedArray {
    static_assert(std::is_trivial_v<T>, "the zeros are the allocator's");

  public:
    ZeroedArray() = default;
    ~ZeroedArray() { std::free(data_); }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;

    // n zeros in place of what was held (n 0: nothing).
    void reset(std::size_t n) {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        if (n == 0) return;
        data_ = static_cast<T*>(std::calloc(n, sizeof(T)));
        if (data_ == nullptr) throw std::bad_alloc();
        size_ = n;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }

  private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace zolu
