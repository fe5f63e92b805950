#include "vexmora_core/ecs.hpp"

#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <random>

#include "vexmora_core/transform.hpp"

namespace vexmora_core::ecs {
namespace {

std::atomic<std::uint64_t> g_next_world_id{1};
std::atomic<std::uint64_t> g_next_layout_stamp{1};

HashKey draw_thread_key() {
  HashKey key;
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got == sizeof bytes) {
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
  } else {
    // No system generator (very old kernel): fall back to the library's
    // device, mixed with the clock so two threads still differ.
    std::random_device rd;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k0 = (std::uint64_t{rd()} << 32 | rd()) ^ now;
    key.k1 = (std::uint64_t{rd()} << 32 | rd()) ^ (now * 0x9E3779B97F4A7C15ull);
  }
  return key;
}

std::atomic<std::uint32_t> g_next_column_slot{1};

}  // namespace

namespace detail {

// Each column takes 2^32 stamps of its own, far more changes than it meets.
std::uint64_t fresh_layout_stamp() { return g_next_layout_stamp.fetch_add(1ull << 32, std::memory_order_relaxed); }

// Transform is listed as movable as bytes: its members are the maths
// library's plain vectors and a quaternion, with nothing to release.
static_assert(std::is_trivially_destructible_v<Transform> && std::is_standard_layout_v<Transform>);

std::uint32_t next_column_slot() { return g_next_column_slot.fetch_add(1, std::memory_order_relaxed); }

std::uint32_t* SparseIndex::add_page(std::size_t page) {
  while (pages_.size() <= page) pages_.push_back(kEmptyPage.data());
  auto* fresh = new std::uint32_t[kPageSize];
  std::fill_n(fresh, kPageSize, kNone);
  pages_[page] = fresh;
  return fresh;
}

namespace {
std::size_t whole_pages(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}
}  // namespace

void* map_block(std::size_t bytes) {
  const std::size_t length = whole_pages(bytes);
  // Mapped one large page longer, then trimmed to a start on a large page,
  // so that the whole block can be served by them.
  void* raw = mmap(nullptr, length + kMappedBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto from = reinterpret_cast<std::uintptr_t>(raw);
  const auto start = (from + kMappedBlock - 1) & ~(std::uintptr_t{kMappedBlock} - 1);
  if (start > from) munmap(raw, start - from);
  // What the head gave up stands past the end, never less than a page.
  munmap(reinterpret_cast<void*>(start + length), from + kMappedBlock - start);
  // Only advice: without large pages the block is served as usual.
  (void)madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void* remap_block(void* block, std::size_t old_bytes, std::size_t new_bytes) {
  void* moved = mremap(block, whole_pages(old_bytes), whole_pages(new_bytes), MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) throw std::bad_alloc();
  return moved;
}

void unmap_block(void* block, std::size_t bytes) { munmap(block, whole_pages(bytes)); }

void SparseIndex::release() {
  for (const std::uint32_t* page : pages_)
    if (page != kEmptyPage.data()) delete[] page;
  pages_.clear();
}

}  // namespace detail

HashKey next_hash_key() {
  thread_local HashKey pair = draw_thread_key();
  const HashKey out = pair;
  pair.k0 += 1;
  return out;
}

World::World() : world_id_(g_next_world_id.fetch_add(1, std::memory_order_relaxed)) {}

World::~World() = default;

void World::despawn(std::uint32_t index, std::uint32_t generation) {
  if (!is_alive(index, generation)) return;
  ++changes_;
  journal_push(JournalEntry{kJournalStructural, nullptr, kSpawnDespawnLabel, index});
  columns_.for_each([&](ComponentId, std::unique_ptr<Column>& column) {
    if (column) column->remove(index, generation);
  });
  alive_[index] = 0;
  generations_[index] += 1;  // unsigned: wraps from 4294967295 to 0
  free_.push_back(index);
}

void World::drop_journal() {
  journal_dropped_ += journal_.size() + 1;
  journal_.clear();
}

void World::remember_typed(std::uint32_t slot, Column* column) {
  if (slot >= typed_.size()) typed_.resize(slot + 1, nullptr);
  typed_[slot] = column;
}

void World::put_column(ComponentId id, std::unique_ptr<Column> column) {
  // The replaced column may be one the typed operations remembered.
  std::fill(typed_.begin(), typed_.end(), nullptr);
  columns_.set(id, std::move(column));
}

JournalRead JournalReader::read(const World& world) {
  const std::uint64_t kept_id = world_id_;
  const std::uint64_t kept_cursor = cursor_;
  const std::uint64_t dropped = world.journal_dropped();
  const auto journal = world.journal();
  world_id_ = world.world_id();
  cursor_ = dropped + journal.size();

  if (kept_id != world.world_id() || kept_cursor < dropped || kept_cursor - dropped > journal.size()) {
    return JournalRead{true, {}};
  }
  return JournalRead{false, journal.subspan(static_cast<std::size_t>(kept_cursor - dropped))};
}

}  // namespace vexmora_core::ecs
