#pragma once
// The entity store: the World that holds the running game. Entities are bare
// handles; everything an entity is or has lives in one typed column per
// component type. Every spawn, despawn and component change made through the
// operations below is recorded in the change journal (except changes of
// Transform), which mirrors of the world follow with a JournalReader.
//
// The World belongs to one thread at a time and takes no lock. A reference
// returned by get or get_mut is valid only until the next operation that
// changes the World.
//
// Stale handles: despawn, insert and is_alive compare the generation and
// ignore a stale handle; get, get_mut and remove go by index alone and reach
// whatever entity holds the slot now. Callers holding handles that may be
// stale test is_alive first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexmora_core/component.hpp"
#include "vexmora_core/keyed_map.hpp"
#include "vexmora_core/panic.hpp"

namespace vexmora_core::ecs {

/// Journal entry kinds.
inline constexpr std::uint64_t kJournalComponent = 0;
inline constexpr std::uint64_t kJournalStructural = 1;
/// The label of structural entries.
inline constexpr std::string_view kSpawnDespawnLabel = "spawn/despawn";
/// The journal never holds more entries than this.
inline constexpr std::size_t kJournalCap = 16384;

struct JournalEntry {
  /// kJournalComponent (a component changed) or kJournalStructural (spawn or despawn).
  std::uint64_t kind = kJournalStructural;
  /// The component type that changed; null for structural entries.
  ComponentId component = nullptr;
  /// "spawn/despawn", or the component type's label; static text.
  std::string_view label = kSpawnDespawnLabel;
  /// The entity index (the generation is not recorded).
  std::uint32_t entity = 0;
};

/// Identity of a concrete column type.
using ColumnTypeId = const void*;

struct Transform;

namespace detail {
template <class C>
struct ColumnTypeTag {
  static constexpr char tag = 0;
};

/// A fresh number for a component type's entry in every World's cache of
/// typed columns; numbers start at 1.
std::uint32_t next_column_slot();

/// T's number in those caches, given while the program starts. It is a plain
/// constant for every read after that, so loops of typed reads can keep it
/// (and what it leads to) in registers. A read made by another static
/// initialiser before this one has run answers 0, which no cache uses: the
/// typed operations then go to the map of columns.
template <class T>
inline const std::uint32_t column_slot = next_column_slot();

/// Whether values of T may be moved as raw bytes when a list grows: true for
/// trivially copyable types, and for types listed below whose copy
/// operations are written out by hand but copy nothing but their bytes.
template <class T>
inline constexpr bool kMovableAsBytes = std::is_trivially_copyable_v<T>;
/// Transform holds only the maths library's vectors and a quaternion, whose
/// copy operations (with constructor initialisation configured) are written
/// out member by member, which hides that they copy nothing but bytes.
template <>
inline constexpr bool kMovableAsBytes<Transform> = true;

/// Blocks of at least this many bytes are mapped from the system on their
/// own, aligned to and asking for its large pages, so that filling a big
/// world faults in a page per 2 MiB instead of per 4 KiB.
inline constexpr std::size_t kMappedBlock = std::size_t{2} << 20;
void* map_block(std::size_t bytes);
void* remap_block(void* block, std::size_t old_bytes, std::size_t new_bytes);
void unmap_block(void* block, std::size_t bytes);

/// A list of values movable as bytes that grows without copying: a small
/// block with realloc, a large one by remapping its pages, so growing
/// neither copies what is already stored nor touches fresh memory for it a
/// second time.
template <class T>
class ByteList {
 public:
  static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= alignof(std::max_align_t));

  ByteList() = default;
  ByteList(ByteList&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteList& operator=(ByteList&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ByteList(const ByteList&) = delete;
  ByteList& operator=(const ByteList&) = delete;
  ~ByteList() { release(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void push_back(const T& value) {
    if (size_ == capacity_) [[unlikely]]
      grow();
    ::new (static_cast<void*>(data_ + size_)) T(value);
    ++size_;
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }

  operator std::span<const T>() const { return {data_, size_}; }
  operator std::span<T>() { return {data_, size_}; }

 private:
  void grow() {
    const std::size_t wanted = capacity_ ? capacity_ * 2 : (sizeof(T) < 64 ? 64 / sizeof(T) : 1);
    if (wanted > PTRDIFF_MAX / sizeof(T)) throw std::bad_alloc();
    const std::size_t had = capacity_ * sizeof(T), bytes = wanted * sizeof(T);
    void* moved = nullptr;
    if (bytes < kMappedBlock) {
      moved = std::realloc(static_cast<void*>(data_), bytes);
      if (!moved) throw std::bad_alloc();
    } else if (had >= kMappedBlock) {
      moved = remap_block(data_, had, bytes);
    } else {
      moved = map_block(bytes);
      if (size_ != 0) std::memcpy(moved, static_cast<const void*>(data_), size_ * sizeof(T));
      std::free(data_);
    }
    data_ = static_cast<T*>(moved);
    capacity_ = wanted;
  }
  void release() {
    if (capacity_ * sizeof(T) >= kMappedBlock)
      unmap_block(data_, capacity_ * sizeof(T));
    else
      std::free(data_);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

/// Entity index to dense position, as sparse sets keep it: pages of 4,096
/// positions, each allocated the first time an index in its range is set.
/// An unset position holds kNone, which is above every dense size, so one
/// comparison with the dense size both finds a pair and checks the map.
/// Pages never set share one read-only page of kNone, so a read tests only
/// that the page number is in range.
class SparseIndex {
 public:
  static constexpr unsigned kPageBits = 12;
  static constexpr std::uint32_t kPageSize = 1u << kPageBits;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  SparseIndex() = default;
  SparseIndex(SparseIndex&&) noexcept = default;
  SparseIndex& operator=(SparseIndex&& other) noexcept {
    if (this != &other) {
      release();
      pages_ = std::move(other.pages_);
    }
    return *this;
  }
  ~SparseIndex() { release(); }

  /// The position stored for the index, or kNone.
  std::uint32_t at(std::uint32_t index) const {
    const std::size_t page = index >> kPageBits;
    return page < pages_.size() ? pages_[page][index & (kPageSize - 1)] : kNone;
  }
  /// The index's cell, its page made first when missing; kNone when unset.
  std::uint32_t& cell(std::uint32_t index) {
    const std::size_t page = index >> kPageBits;
    std::uint32_t* p = page < pages_.size() && pages_[page] != kEmptyPage.data()
                           ? const_cast<std::uint32_t*>(pages_[page])
                           : add_page(page);
    return p[index & (kPageSize - 1)];
  }
  void set(std::uint32_t index, std::uint32_t pos) { cell(index) = pos; }
  void erase(std::uint32_t index) {
    const std::size_t page = index >> kPageBits;
    if (page < pages_.size() && pages_[page] != kEmptyPage.data())
      const_cast<std::uint32_t*>(pages_[page])[index & (kPageSize - 1)] = kNone;
  }

 private:
  static constexpr std::array<std::uint32_t, kPageSize> kEmptyPage = [] {
    std::array<std::uint32_t, kPageSize> page{};
    page.fill(kNone);
    return page;
  }();

  std::uint32_t* add_page(std::size_t page);
  void release();

  // Each entry is kEmptyPage or a page of kPageSize positions owned here.
  ByteList<const std::uint32_t*> pages_;
};

/// The list a column keeps its pairs of (Entity, V) in: a ByteList when V may
/// move as bytes, otherwise a vector.
template <class Pair, class V>
using DenseList = std::conditional_t<kMovableAsBytes<V> && alignof(Pair) <= alignof(std::max_align_t),
                                     ByteList<Pair>, std::vector<Pair>>;
}  // namespace detail

template <class C>
constexpr ColumnTypeId column_type_id() {
  return &detail::ColumnTypeTag<C>::tag;
}

/// A type-erased view of a column; converts back only to its own concrete type.
template <class Ptr>
struct AnyColumnRef {
  ColumnTypeId type = nullptr;
  Ptr object = nullptr;

  template <class C>
  auto downcast() const {
    using Out = std::conditional_t<std::is_const_v<std::remove_pointer_t<Ptr>>, const C*, C*>;
    return type == column_type_id<C>() ? static_cast<Out>(object) : static_cast<Out>(nullptr);
  }
};

/// The interface through which the World holds a column of any component type.
class Column {
 public:
  virtual ~Column() = default;
  /// The identity of the column's own concrete type (not the component type's).
  virtual ColumnTypeId type_id() const = 0;
  virtual AnyColumnRef<const void*> as_any() const = 0;
  virtual AnyColumnRef<void*> as_any_mut() = 0;
  /// Removes the entity's component, if any, destroying it. Removal goes by
  /// index alone; the generation is accepted and ignored.
  virtual void remove(std::uint32_t index, std::uint32_t generation) = 0;

 protected:
  Column() = default;
  /// The store's own typed column also keeps its concrete type here, so that
  /// reads can check it without a virtual call (and stay free of calls).
  explicit Column(ColumnTypeId concrete) : concrete_(concrete) {}

 private:
  friend class World;
  ColumnTypeId concrete_ = nullptr;
};

namespace detail {
/// A stamp range no other column has used: columns start their layout stamp
/// here, so two columns (even one made where another was) never share one.
std::uint64_t fresh_layout_stamp();
}  // namespace detail

/// The typed column of component type T: a dense list of (entity, value) in
/// insertion order with swap-removal, a paged index from entity index to
/// dense position, and a version raised by every World::get_mut on the column.
template <Component T>
class ComponentColumn final : public Column {
 public:
  struct Entry {
    Entity entity;
    T value;
  };

  ComponentColumn() : Column(column_type_id<ComponentColumn>()), layout_(detail::fresh_layout_stamp()) {}

  ColumnTypeId type_id() const override { return column_type_id<ComponentColumn>(); }
  AnyColumnRef<const void*> as_any() const override { return {type_id(), this}; }
  AnyColumnRef<void*> as_any_mut() override { return {type_id(), this}; }
  void remove(std::uint32_t index, std::uint32_t /*generation*/) override { (void)take(index); }

  /// The pairs in dense order (insertion order, changed only by swap-removal).
  std::span<const Entry> dense() const { return {dense_.data(), dense_.size()}; }
  /// The same, with mutable values for whole-column passes. The entity of a
  /// pair must not be changed, and this does not raise `version`.
  std::span<Entry> dense_mut() { return {dense_.data(), dense_.size()}; }
  std::size_t size() const { return dense_.size(); }
  bool empty() const { return dense_.empty(); }
  std::uint64_t version() const { return version_; }
  /// Changes whenever the dense list's entities or their order may have:
  /// raised by every append, removal and replacement by another entity,
  /// never by value writes. A reader that kept a view of the entities by
  /// position can tell from this alone that the view still holds.
  std::uint64_t layout() const { return layout_; }

  /// The dense position of the entity index's pair.
  std::optional<std::uint32_t> find(std::uint32_t index) const {
    const std::uint32_t pos = index_.at(index);
    if (pos < dense_.size()) [[likely]]
      return pos;
    VEXMORA_ENSURE(pos == detail::SparseIndex::kNone, "a column's index map points outside its dense list");
    return std::nullopt;
  }
  /// Adds a pair at the end; the entity index must not be present yet.
  void append(Entity entity, T value) { append_at(index_.cell(entity.index), entity, std::move(value)); }
  /// Overwrites the pair at `pos`, destroying the previous value.
  void replace(std::uint32_t pos, Entity entity, T value) {
    VEXMORA_ENSURE(pos < dense_.size(), "a column's index map points outside its dense list");
    if (dense_[pos].entity != entity) ++layout_;
    dense_[pos].entity = entity;
    dense_[pos].value = std::move(value);
  }
  /// Stores the entity's value: replaces its pair in place when it has one,
  /// otherwise appends one; the index map is looked up once.
  void put(Entity entity, T&& value) {
    std::uint32_t& cell = index_.cell(entity.index);
    if (cell < dense_.size()) return replace(cell, entity, std::move(value));
    VEXMORA_ENSURE(cell == detail::SparseIndex::kNone, "a column's index map points outside its dense list");
    append_at(cell, entity, std::move(value));
  }
  /// Swap-removes the entity index's pair and returns its value.
  std::optional<T> take(std::uint32_t index) {
    const std::uint32_t pos = index_.at(index);
    if (pos >= dense_.size()) {
      VEXMORA_ENSURE(pos == detail::SparseIndex::kNone, "a column's index map points outside its dense list");
      return std::nullopt;
    }
    index_.erase(index);
    ++layout_;
    std::optional<T> out(std::move(dense_[pos].value));
    if (pos + 1 != dense_.size()) {
      dense_[pos] = std::move(dense_.back());
      dense_.pop_back();
      index_.set(dense_[pos].entity.index, pos);
    } else {
      dense_.pop_back();
    }
    return out;
  }

  /// Whole-column value lookup by entity index, without touching `version`.
  const T* value_of(std::uint32_t index) const {
    const std::uint32_t pos = index_.at(index);
    if (pos < dense_.size()) [[likely]]
      return &dense_[pos].value;
    VEXMORA_ENSURE(pos == detail::SparseIndex::kNone, "a column's index map points outside its dense list");
    return nullptr;
  }

 private:
  friend class World;
  T* value_at(std::uint32_t index) { return const_cast<T*>(std::as_const(*this).value_of(index)); }
  // Adds the pair at the end and points the index's cell at it, only once
  // the pair is in, so a failed push leaves the map as it was.
  void append_at(std::uint32_t& cell, Entity entity, T&& value) {
    const auto pos = static_cast<std::uint32_t>(dense_.size());
    dense_.push_back(Entry{entity, std::move(value)});
    ++layout_;
    cell = pos;
  }

  detail::DenseList<Entry, T> dense_;
  detail::SparseIndex index_;
  std::uint64_t version_ = 0;
  std::uint64_t layout_;
};

class World {
 public:
  /// An empty World with a fresh process-unique id and `changes` 1.
  World();
  World(World&&) noexcept = default;
  World& operator=(World&&) noexcept = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  // ---- entity lifecycle ----

  /// Makes a live entity, reusing the most recently freed slot first.
  Entity spawn() {
    ++changes_;
    Entity e;
    if (!free_.empty()) {
      const std::uint32_t index = free_.back();
      free_.pop_back();
      VEXMORA_ENSURE(index < alive_.size() && index < generations_.size(),
                     "a free slot lies outside the World");
      alive_[index] = 1;
      e = Entity{index, generations_[index]};
    } else {
      VEXMORA_ENSURE(generations_.size() < 0xFFFFFFFFull, "the World has run out of entity slots");
      e = Entity{static_cast<std::uint32_t>(generations_.size()), 0};
      generations_.push_back(0);
      alive_.push_back(1);
    }
    journal_push(JournalEntry{kJournalStructural, nullptr, kSpawnDespawnLabel, e.index});
    return e;
  }
  /// Destroys the entity and all its components when it is live with that
  /// generation; otherwise does nothing at all.
  void despawn(std::uint32_t index, std::uint32_t generation);
  void despawn(Entity e) { despawn(e.index, e.generation); }
  bool is_alive(std::uint32_t index, std::uint32_t generation) const {
    if (index >= alive_.size() || alive_[index] != 1) return false;
    VEXMORA_ENSURE(index < generations_.size(), "an entity slot has a live flag but no generation");
    return generations_[index] == generation;
  }
  bool is_alive(Entity e) const { return is_alive(e.index, e.generation); }

  /// Appends a prepared entry; a journal already at its cap is emptied first
  /// and the dropped entries (plus one) are counted in `journal_dropped`.
  void journal_push(const JournalEntry& entry) {
    if (journal_.size() >= kJournalCap) [[unlikely]]
      drop_journal();
    journal_.push_back(entry);
  }

  // ---- typed access ----

  /// The column of T, created empty when the World has none.
  template <Component T>
  ComponentColumn<T>& column_mut() {
    const std::uint32_t slot = detail::column_slot<T>;
    if (slot < typed_.size() && typed_[slot]) [[likely]]
      return *static_cast<ComponentColumn<T>*>(typed_[slot]);
    std::unique_ptr<Column>& held = columns_.get_or_insert(component_id<T>());
    if (!held) held = std::make_unique<ComponentColumn<T>>();
    auto* typed = held->as_any_mut().template downcast<ComponentColumn<T>>();
    if (!typed) panic("column type matches TypeId key");
    if (slot != 0) remember_typed(slot, typed);
    return *typed;
  }

  /// The column of T when there is one (a column of the wrong type answers
  /// none). Makes no calls, so loops of reads keep their values in registers.
  template <Component T>
  const ComponentColumn<T>* column() const {
    const std::uint32_t slot = detail::column_slot<T>;
    if (slot < typed_.size()) {
      if (const Column* c = typed_[slot]) [[likely]]
        return static_cast<const ComponentColumn<T>*>(c);
    }
    // Not remembered: the column was never written through the typed
    // operations, or put_column replaced columns since.
    const std::unique_ptr<Column>* held = columns_.find(component_id<T>());
    if (!held || !*held || (*held)->concrete_ != column_type_id<ComponentColumn<T>>()) return nullptr;
    return static_cast<const ComponentColumn<T>*>(held->get());
  }

  /// T of the entity index; no counter, version or column change.
  template <Component T>
  const T* get(std::uint32_t index) const {
    const ComponentColumn<T>* col = column<T>();
    return col ? col->value_of(index) : nullptr;
  }

  /// T of the entity index, for changing it. Always counts a change and
  /// raises the column's version; journals when the component exists.
  template <Component T>
  T* get_mut(std::uint32_t index) {
    ++changes_;
    ComponentColumn<T>& col = column_mut<T>();
    T* value = col.value_at(index);
    if (value) {
      if constexpr (ComponentTraits<T>::journaled) journal_change<T>(index);
    }
    ++col.version_;
    return value;
  }

  /// Stores T on a live entity with the current generation, replacing any
  /// value it had (in place). A stale or dead handle changes nothing.
  template <Component T>
  void insert(std::uint32_t index, std::uint32_t generation, T value) {
    if (!is_alive(index, generation)) return;
    ++changes_;
    if constexpr (ComponentTraits<T>::journaled) journal_change<T>(index);
    column_mut<T>().put(Entity{index, generation}, std::move(value));
  }
  template <Component T>
  void insert(Entity e, T value) {
    insert<T>(e.index, e.generation, std::move(value));
  }

  /// Removes T from the entity index (by index alone) and returns it. Always
  /// counts a change; journals only when something was removed.
  template <Component T>
  std::optional<T> remove(std::uint32_t index, std::uint32_t /*generation*/) {
    ++changes_;
    std::optional<T> taken = column_mut<T>().take(index);
    if constexpr (ComponentTraits<T>::journaled) {
      if (taken) journal_change<T>(index);
    }
    return taken;
  }

  /// Records a change of T on the entity index in the journal.
  template <JournaledComponent T>
  void journal_change(std::uint32_t index) {
    journal_push(JournalEntry{kJournalComponent, component_id<T>(), component_label<T>(), index});
  }

  // ---- raw state ----

  std::span<const std::uint32_t> generations() const { return generations_; }
  std::span<const std::uint32_t> free_slots() const { return free_; }
  std::span<const std::uint8_t> alive() const { return alive_; }
  std::span<const JournalEntry> journal() const { return journal_; }
  std::uint64_t changes() const { return changes_; }
  std::uint64_t world_id() const { return world_id_; }
  std::uint64_t journal_dropped() const { return journal_dropped_; }
  /// Absolute position of the journal's end in the stream of all entries.
  std::uint64_t journal_end() const { return journal_dropped_ + journal_.size(); }

  /// Number of columns (created columns stay for the World's lifetime).
  std::size_t column_count() const { return columns_.size(); }
  /// Stores `column` under `id`, replacing the column held there. Meant for
  /// code that builds columns itself; the typed operations check the type.
  void put_column(ComponentId id, std::unique_ptr<Column> column);

 private:
  friend struct WorldTestAccess;  // defined only by tests

  void drop_journal();
  void remember_typed(std::uint32_t slot, Column* column);

  detail::ByteList<std::uint32_t> generations_;
  detail::ByteList<std::uint32_t> free_;
  detail::ByteList<std::uint8_t> alive_;
  std::vector<JournalEntry> journal_;
  KeyedMap<ComponentId, std::unique_ptr<Column>> columns_;
  // The columns found by the typed operations, by component type number
  // (detail::column_slot; entry 0 stays empty): each is the column under that type's identity and
  // of that type's own column class. Emptied when put_column replaces one.
  std::vector<Column*> typed_;
  std::uint64_t changes_ = 1;
  std::uint64_t world_id_ = 0;
  std::uint64_t journal_dropped_ = 0;
};

/// What one read of the journal found.
struct JournalRead {
  /// The reader must rebuild its view from the whole World: the World was
  /// replaced, or entries it had not read were dropped.
  bool rebuild = false;
  /// Otherwise the entries since the last read, oldest first; valid until
  /// the World next changes.
  std::span<const JournalEntry> entries;
};

/// Follows a World's journal from read to read. A new reader's first read
/// always asks for a rebuild.
class JournalReader {
 public:
  JournalRead read(const World& world);
  std::uint64_t world_id() const { return world_id_; }
  std::uint64_t cursor() const { return cursor_; }

 private:
  std::uint64_t world_id_ = 0;  // World ids start at 1.
  std::uint64_t cursor_ = 0;
};

}  // namespace vexmora_core::ecs
