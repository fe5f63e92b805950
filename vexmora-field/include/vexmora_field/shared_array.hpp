#pragma once
// A copy-on-write array: copies share one store, and the first write through
// a copy whose store is shared gives that copy a store of its own. Meshing
// jobs hold the field's chunks this way, so sending a job copies no voxels
// and an edit made while the job runs copies only the chunk it changes.
//
// Handles may be copied and dropped on any thread; writes happen only on the
// thread that owns the handle written through (reads of the shared store by
// other handles never see them, since a shared store is never written).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vexmora_field {

template <class T>
class SharedArray {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;
  using reference = T&;
  using const_reference = const T&;

  SharedArray() = default;
  SharedArray(std::vector<T> values) : store_(new Store{std::move(values)}) {}  // NOLINT: implicit by design
  SharedArray(const SharedArray& other) noexcept : store_(other.store_) {
    if (store_) store_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedArray(SharedArray&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
  SharedArray& operator=(const SharedArray& other) noexcept {
    SharedArray copy(other);
    std::swap(store_, copy.store_);
    return *this;
  }
  SharedArray& operator=(SharedArray&& other) noexcept {
    SharedArray taken(std::move(other));
    std::swap(store_, taken.store_);
    return *this;
  }
  ~SharedArray() { release(); }

  size_type size() const { return store_ ? store_->values.size() : 0; }
  bool empty() const { return size() == 0; }
  /// Whether another handle holds the same store.
  bool shared() const { return store_ && store_->refs.load(std::memory_order_acquire) > 1; }

  const T* data() const { return store_ ? store_->values.data() : nullptr; }
  const T& operator[](size_type i) const { return store_->values[i]; }
  const T& at(size_type i) const { return values().at(i); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& front() const { return store_->values.front(); }
  const T& back() const { return store_->values.back(); }
  const std::vector<T>& values() const { return store_ ? store_->values : empty_values(); }
  operator std::span<const T>() const { return {data(), size()}; }  // NOLINT: implicit by design

  // Every non-const access makes the store this handle's own first.
  T* data() { return own().data(); }
  T& operator[](size_type i) { return own()[i]; }
  T& at(size_type i) { return own().at(i); }
  T* begin() { return own().data(); }
  T* end() { return begin() + size(); }
  T& front() { return own().front(); }
  T& back() { return own().back(); }
  operator std::span<T>() { return own(); }  // NOLINT: implicit by design

  void assign(size_type count, const T& value) { fresh().assign(count, value); }
  template <class It>
  void assign(It first, It last) {
    fresh().assign(first, last);
  }
  void resize(size_type count) { own().resize(count); }
  void resize(size_type count, const T& value) { own().resize(count, value); }
  void reserve(size_type count) { own().reserve(count); }
  void clear() { release(); }
  void push_back(const T& value) { own().push_back(value); }
  T* insert(const T* at, size_type count, const T& value) {
    const std::ptrdiff_t offset = at - data();
    std::vector<T>& v = own();
    return v.data() + (v.insert(v.begin() + offset, count, value) - v.begin());
  }

  friend bool operator==(const SharedArray& a, const SharedArray& b) {
    return a.store_ == b.store_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  struct Store {
    std::vector<T> values;
    std::atomic<std::uint32_t> refs{1};
  };

  static const std::vector<T>& empty_values() {
    static const std::vector<T> none;
    return none;
  }
  void release() {
    // The last handle out frees the store once every other handle's reads
    // are done (acquire-release on the count).
    if (store_ && store_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete store_;
    store_ = nullptr;
  }
  std::vector<T>& own() {
    if (!store_) {
      store_ = new Store{};
    } else if (store_->refs.load(std::memory_order_acquire) > 1) {
      Store* mine = new Store{store_->values};
      release();
      store_ = mine;
    }
    return store_->values;
  }
  // A store of this handle's own whose old contents are about to be replaced.
  std::vector<T>& fresh() {
    if (store_ && store_->refs.load(std::memory_order_acquire) > 1) release();
    if (!store_) store_ = new Store{};
    return store_->values;
  }

  Store* store_ = nullptr;
};

}  // namespace vexmora_field
