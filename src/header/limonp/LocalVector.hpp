#ifndef LIMONP_LOCAL_VECTOR_HPP
#define LIMONP_LOCAL_VECTOR_HPP

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "limonp/Logging.hpp"

namespace limonp {

const size_t LOCAL_VECTOR_BUFFER_SIZE = 16;

// A vector that keeps its first 16 elements inside the object, for element
// types that may be copied byte by byte (runes, rune records, index/pointer
// pairs). Words and the word graph's cells then rarely touch the heap.
template <class T>
class LocalVector {
  static_assert(std::is_trivially_destructible<T>::value &&
                    std::is_trivially_copy_constructible<T>::value,
                "LocalVector copies its elements byte by byte");

 public:
  typedef const T* const_iterator;
  typedef T value_type;
  typedef size_t size_type;

  LocalVector() { Init(); }
  LocalVector(const LocalVector<T>& vec) {
    Init();
    CopyFrom(vec);
  }
  // Takes over a heap block, so containers of words can grow without
  // copying every element.
  LocalVector(LocalVector<T>&& vec) noexcept {
    Init();
    if (vec.ptr_ == vec.buffer_) {
      CopyElements(ptr_, vec.ptr_, vec.size_);
    } else {
      ptr_ = vec.ptr_;
      capacity_ = vec.capacity_;
    }
    size_ = vec.size_;
    vec.Init();
  }
  ~LocalVector() { ReleaseHeap(); }

  LocalVector<T>& operator=(const LocalVector<T>& vec) {
    if (this != &vec) {
      clear();
      CopyFrom(vec);
    }
    return *this;
  }
  LocalVector<T>& operator=(LocalVector<T>&& vec) noexcept {
    if (this != &vec) {
      clear();
      if (vec.ptr_ == vec.buffer_) {
        CopyElements(ptr_, vec.ptr_, vec.size_);
      } else {
        ptr_ = vec.ptr_;
        capacity_ = vec.capacity_;
      }
      size_ = vec.size_;
      vec.Init();
    }
    return *this;
  }

  bool empty() const { return 0 == size(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  const T* begin() const { return ptr_; }
  const T* end() const { return ptr_ + size_; }
  T* begin() { return ptr_; }
  T* end() { return ptr_ + size_; }
  const T& operator[](size_t i) const { return ptr_[i]; }
  T& operator[](size_t i) { return ptr_[i]; }

  void reserve(size_t size) {
    if (size <= capacity_) {
      return;
    }
    // A byte count that would overflow is an allocation failure too.
    const bool fits = size <= SIZE_MAX / sizeof(T);
    T* next = fits ? static_cast<T*>(std::malloc(sizeof(T) * size)) : nullptr;
    LIMONP_ASSERT(next);
    T* old = ptr_;
    ptr_ = next;
    CopyElements(ptr_, old, size_);
    capacity_ = size;
    if (old != buffer_) {
      std::free(old);
    }
  }
  void push_back(const T& t) {
    if (size_ == capacity_) {
      LIMONP_ASSERT(capacity_);
      reserve(capacity_ * 2);
    }
    ptr_[size_++] = t;
  }
  void clear() {
    ReleaseHeap();
    Init();
  }

 private:
  void Init() {
    ptr_ = buffer_;
    size_ = 0;
    capacity_ = LOCAL_VECTOR_BUFFER_SIZE;
  }
  void ReleaseHeap() {
    if (ptr_ != buffer_) {
      std::free(ptr_);
    }
  }
  // Expects an empty inline vector.
  void CopyFrom(const LocalVector<T>& vec) {
    size_ = vec.size();
    capacity_ = vec.capacity();
    if (vec.ptr_ != vec.buffer_) {
      ptr_ = static_cast<T*>(std::malloc(sizeof(T) * capacity_));
      LIMONP_ASSERT(ptr_);
    }
    CopyElements(ptr_, vec.ptr_, size_);
  }
  static void CopyElements(T* to, const T* from, size_t count) {
    if (count) {
      std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(T) * count);
    }
  }

  T buffer_[LOCAL_VECTOR_BUFFER_SIZE];
  T* ptr_;
  size_t size_;
  size_t capacity_;
};

}  // namespace limonp

#endif  // LIMONP_LOCAL_VECTOR_HPP
