#pragma once
// The one budget everything a project makes at a size it chooses comes out
// of: its shares are named here, once, and their sum is the most a project's
// content may hold, so what the player spends on a game is bounded by
// construction. Each share is a `MemoryBudget`: a holder weighs what it will
// make against its share before the memory is spent and gives it back when
// it goes. The total and the player's own needs (the program, its renderer
// and driver, the frame's buffers: under 896 MiB) fit a machine of 4 GiB.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vexmora_core/memory_budget.hpp"

namespace vexmora_core {

/// The kinds of things a project sizes itself, one share of the budget each.
enum class BudgetShare : std::uint8_t {
  Geometry,       ///< the loaded models' meshes, joints and clips
  Pictures,       ///< decoded pictures: file textures, script images, models' pictures
  Sound,          ///< decoded sound: the clips held, playing and decoding
  Scripts,        ///< what the scripts' virtual machine holds
  UiElements,     ///< the UI elements repeaters and their prefabs make
  Terrains,       ///< terrain volumes and their chunks
  TileMeshes,     ///< the cells of tile maps and the meshes drawn from them
  RenderTargets,  ///< the textures cameras draw into
  Other,          ///< anything else a document or a call sizes (navigation bakes)
};

struct BudgetShareInfo {
  BudgetShare share;
  std::string_view name;  ///< as refusals say it: "the <name> may hold"
  std::uint64_t bytes;
};

inline constexpr std::uint64_t kMiB = 1024ull * 1024;

inline constexpr std::array<BudgetShareInfo, 9> kProjectShares{{
    {BudgetShare::Geometry, "models", 1024 * kMiB},
    {BudgetShare::Pictures, "pictures", 512 * kMiB},
    {BudgetShare::Sound, "sounds", 512 * kMiB},
    {BudgetShare::Scripts, "scripts", 512 * kMiB},
    {BudgetShare::UiElements, "UI elements", 64 * kMiB},
    {BudgetShare::Terrains, "terrains", 128 * kMiB},
    {BudgetShare::TileMeshes, "tile maps", 128 * kMiB},
    {BudgetShare::RenderTargets, "render targets", 256 * kMiB},
    {BudgetShare::Other, "navigation bakes", 64 * kMiB},
}};

constexpr const BudgetShareInfo& share_info(BudgetShare share) {
  return kProjectShares[static_cast<std::size_t>(share)];
}
constexpr std::uint64_t share_bytes(BudgetShare share) { return share_info(share).bytes; }

constexpr std::uint64_t project_budget_total() {
  std::uint64_t sum = 0;
  for (const BudgetShareInfo& s : kProjectShares) sum += s.bytes;
  return sum;
}
/// 3,200 MiB: what a project's content may hold between all its shares.
inline constexpr std::uint64_t kProjectBudgetBytes = project_budget_total();
static_assert(kProjectBudgetBytes + 896 * kMiB <= 4096 * kMiB, "the shares and the player fit 4 GiB");

/// Kinds that take their memory out of a share but are bounded on their
/// own as well, so that one of them cannot take the whole share from the
/// others: what a part holds is held in its share too, and the total stays
/// the shares' sum.
enum class BudgetPart : std::uint8_t {
  Effects,  ///< effect documents as read and baked, in the models' share
  Clips,    ///< animation clip documents as read, in the models' share
  Fonts,    ///< the fonts' files as read and kept, in the pictures' share
  Occluders,  ///< the shadow occluders' baked volumes, in the models' share
};

struct BudgetPartInfo {
  BudgetPart part;
  BudgetShare within;
  std::string_view name;  ///< as refusals say it: "the <name> may hold"
  std::uint64_t bytes;
};

inline constexpr std::array<BudgetPartInfo, 4> kShareParts{{
    {BudgetPart::Effects, BudgetShare::Geometry, "effects", 256 * kMiB},
    {BudgetPart::Clips, BudgetShare::Geometry, "animation clips", 512 * kMiB},
    {BudgetPart::Fonts, BudgetShare::Pictures, "fonts", 128 * kMiB},
    {BudgetPart::Occluders, BudgetShare::Geometry, "occluder bakes", 256 * kMiB},
}};

constexpr const BudgetPartInfo& part_info(BudgetPart part) { return kShareParts[static_cast<std::size_t>(part)]; }

/// Memory one part of a share holds: taken from the part and its share
/// together, and given back to both.
class PartHold {
 public:
  PartHold() = default;
  PartHold(std::shared_ptr<MemoryBudget> part, std::shared_ptr<MemoryBudget> whole)
      : part_(std::move(part), 0), whole_(std::move(whole), 0) {}
  /// Takes `bytes` more; false, taking nothing, when the part or its share
  /// cannot hold them.
  bool grow(std::uint64_t bytes) {
    if (!part_.grow(bytes)) return false;
    if (whole_.grow(bytes)) return true;
    part_.keep(part_.bytes() - bytes);
    return false;
  }
  /// Keeps at most `bytes` of the hold, giving the rest back.
  void keep(std::uint64_t bytes) {
    part_.keep(bytes);
    whole_.keep(bytes);
  }
  std::uint64_t bytes() const { return part_.bytes(); }
  /// Whether the part itself would refuse `bytes` (else its share did).
  bool part_refuses(std::uint64_t bytes) const {
    const auto& b = part_.budget();
    return !b || bytes > b->limit() || b->held() > b->limit() - bytes;
  }

 private:
  BudgetHold part_, whole_;
};

/// The shares of one project, made once for the player's run and handed to
/// every holder of their kind.
class ProjectBudget {
 public:
  ProjectBudget() {
    for (std::size_t i = 0; i < shares_.size(); ++i) shares_[i] = std::make_shared<MemoryBudget>(kProjectShares[i].bytes);
    for (std::size_t i = 0; i < parts_.size(); ++i) parts_[i] = std::make_shared<MemoryBudget>(kShareParts[i].bytes);
  }
  const std::shared_ptr<MemoryBudget>& share(BudgetShare s) const { return shares_[static_cast<std::size_t>(s)]; }
  const std::shared_ptr<MemoryBudget>& part(BudgetPart p) const { return parts_[static_cast<std::size_t>(p)]; }
  /// An empty hold of the part, taking from the part and its share.
  PartHold part_hold(BudgetPart p) const { return PartHold(part(p), share(part_info(p).within)); }
  /// What every share holds together (never more than the total).
  std::uint64_t held() const {
    std::uint64_t sum = 0;
    for (const auto& s : shares_) sum += s->held();
    return sum;
  }

 private:
  std::array<std::shared_ptr<MemoryBudget>, kProjectShares.size()> shares_;
  std::array<std::shared_ptr<MemoryBudget>, kShareParts.size()> parts_;
};

/// "<what> would take the <share> past the <N> MiB they may hold between
/// them": the end of every refusal of a share, after the name of what asked.
inline std::string share_refusal(BudgetShare share, std::string_view what) {
  const BudgetShareInfo& s = share_info(share);
  return std::string(what) + " would take the " + std::string(s.name) + " past the " +
         std::to_string(s.bytes / kMiB) + " MiB they may hold between them";
}

/// The refusal of `bytes` more in `hold`'s part: it names the part when the
/// part is full, else the share it is in.
inline std::string part_refusal(const PartHold& hold, BudgetPart part, std::uint64_t bytes, std::string_view what) {
  const BudgetPartInfo& p = part_info(part);
  if (!hold.part_refuses(bytes)) return share_refusal(p.within, what);
  return std::string(what) + " would take the " + std::string(p.name) + " past the " + std::to_string(p.bytes / kMiB) +
         " MiB they may hold between them";
}

}  // namespace vexmora_core
