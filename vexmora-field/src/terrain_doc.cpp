// The planet settings document: how `PlanetFill` and its parts read from RON.
#include "vexmora_field/terrain.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_field {

namespace ron = vx_ron;

// The quoted names are the keys used in documents, separate from the member names; changing one
// stops existing documents from matching. Both fields are required, so a paint cannot be given by
// colour alone.
constexpr auto ron_record(ron::Tag<LayerPaint>) {
  using R = LayerPaint;
  return ron::record<R>("LayerPaint", ron::field<&R::slot>("slot", ron::required),
                        ron::field<&R::color>("color", ron::required));
}

constexpr auto ron_record(ron::Tag<GlowPockets>) {
  using R = GlowPockets;
  return ron::record<R>("GlowPockets", ron::field<&R::paint>("paint", ron::required),
                        ron::field<&R::threshold>("threshold", ron::required),
                        ron::field<&R::min_depth>("min_depth", ron::required));
}

// The seam is the region where the generator's noise lies within `width` of `center`, below
// `min_depth`. All four values must be given together.
constexpr auto ron_record(ron::Tag<SeamSpec>) {
  using R = SeamSpec;
  return ron::record<R>("SeamSpec", ron::field<&R::paint>("paint", ron::required),
                        ron::field<&R::min_depth>("min_depth", ron::required),
                        ron::field<&R::center>("center", ron::required), ron::field<&R::width>("width", ron::required));
}

// No field here is marked required, unlike those of the parts above. A document may leave out
// `seam`, but one that includes it must give it in full. A new setting has to be listed here to be
// read or written.
constexpr auto ron_record(ron::Tag<PlanetFill>) {
  using R = PlanetFill;
  return ron::record<R>(
      "PlanetFill", ron::field<&R::seed>("seed"), ron::field<&R::radius>("radius"), ron::field<&R::voxel>("voxel"),
      ron::field<&R::relief>("relief"), ron::field<&R::bump_freq>("bump_freq"),
      ron::field<&R::cave_depth>("cave_depth"), ron::field<&R::core_r>("core_r"),
      ron::field<&R::core_paint>("core_paint"), ron::field<&R::craters>("craters"),
      ron::field<&R::crater_min>("crater_min"), ron::field<&R::crater_max>("crater_max"),
      ron::field<&R::crater_dust>("crater_dust"), ron::field<&R::surface_a>("surface_a"),
      ron::field<&R::surface_b>("surface_b"), ron::field<&R::patch_bias>("patch_bias"),
      ron::field<&R::patch_thr>("patch_thr"), ron::field<&R::subsoil>("subsoil"),
      ron::field<&R::subsoil_depth>("subsoil_depth"), ron::field<&R::strata>("strata"),
      ron::field<&R::strata_depth>("strata_depth"), ron::field<&R::deep>("deep"), ron::field<&R::pockets>("pockets"),
      ron::field<&R::seam>("seam"), ron::field<&R::ice_caps>("ice_caps"));
}

// Only parses; ranges are not checked here. The generator clamps the voxel size and rejects
// oversized planets itself. Parse errors are converted to the core error type.
vexmora_core::Result<PlanetFill> PlanetFill::deserialize(std::string_view text) {
  auto fill = ron::from_str<PlanetFill>(text);
  if (!fill) return std::unexpected(fill.error().to_core());
  return std::move(*fill);
}

vexmora_core::Result<std::string> PlanetFill::serialize() const {
  ron::WriterConfig config;
  // Turns off the writer's pretty layout.
  config.pretty = false;
  auto text = ron::write_document(*this, config);
  if (!text) return std::unexpected(text.error().to_core());
  return std::move(*text);
}

}  // namespace vexmora_field
