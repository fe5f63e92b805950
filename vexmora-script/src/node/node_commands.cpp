// Applying the node-command queue to the World. Each command works on what
// the one before it left; a node the id table does not know, or whose
// entity is gone, drops its command. Neutral values remove their component
// rather than keep a copy of what an absent one already means.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <vexmora_core/camera2d.hpp>
#include <vexmora_core/material.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_core/options.hpp>
#include <vexmora_scene/ui_spec.hpp>
#include <vexmora_tiles/autotile.hpp>
#include <vexmora_tiles/grid.hpp>

#include "vexmora_script/node_commands.hpp"

namespace vexmora_script {

namespace {

namespace matter = vexmora_core::matter;
namespace material = vexmora_core::material;
using vexmora_core::camera2d::Camera2D;

// A number saturated into an unsigned 32-bit count: NaN and negatives give
// 0, values past the top give the top, fractions are dropped.
std::uint32_t saturate_u32(double v) {
  // Written as a negated test because every comparison with NaN is false, so NaN leaves here too.
  // Both range checks must come before the cast, which is undefined for values that do not fit: -3
  // gives 0, 7.9 gives 7, 5e9 gives 4294967295.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// Narrows first and clamps second, so the result meets the float bounds exactly, both ends
// included: 1.7 held to 0..1 gives 1.
float clamp_or(double v, float lo, float hi) { return std::clamp(static_cast<float>(v), lo, hi); }

std::array<float, 3> narrow3(const std::array<double, 3>& c) {
  return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
}

// The larger of `v` and `lo`, NaN giving `lo`.
float at_least(float v, float lo) { return v > lo ? v : lo; }

// One entity of the World, as the command handlers see it. The lookups go by index alone, which is
// sound only because `apply_node_commands` checks that the entity is alive just before. It holds a
// reference to the World, so it is built per command and not kept.
struct CommandTarget {
  World& world;
  Entity e;

  template <class T>
  T* get_mut() { return world.get_mut<T>(e.index); }
  template <class T>
  const T* get() const { return world.get<T>(e.index); }
  template <class T>
  void put(T value) { world.insert<T>(e, std::move(value)); }
  // Removal passes the generation along with the index, unlike the lookups above.
  template <class T>
  void drop() { world.remove<T>(e.index, e.generation); }
};

// Writes one option into the material. At most one of the three pointers is set, and each helper
// tests the one it needs, so a value of the wrong type leaves its field as it was. A key that
// matches nothing is ignored.
void set_material_key(material::Material& m, const std::string& key, const OptionValue& value) {
  const double* num = std::get_if<double>(&value);
  const std::string* text = std::get_if<std::string>(&value);
  const std::array<double, 3>* rgb = std::get_if<std::array<double, 3>>(&value);
  // An empty text takes the map away instead of storing an empty path.
  auto path = [&](std::optional<std::string>& field) {
    if (text) field = text->empty() ? std::nullopt : std::optional<std::string>(*text);
  };
  auto number = [&](float& field) {
    if (num) field = static_cast<float>(*num);
  };
  // Flags arrive as numbers, and anything other than 0 switches them on.
  auto flag = [&](bool& field) {
    if (num) field = *num != 0.0;
  };
  auto colour = [&](std::array<float, 3>& field) {
    if (rgb) field = narrow3(*rgb);
  };
  // Whole-number fields go through `saturate_u32`, so -1 becomes 0 rather than wrapping to a huge
  // count.
  auto count = [&](std::uint32_t& field) {
    if (num) field = saturate_u32(*num);
  };
  if (key == "texture") path(m.texture);
  else if (key == "normalMap") path(m.normal_map);
  else if (key == "roughnessMap") path(m.roughness_map);
  else if (key == "metallicMap") path(m.metallic_map);
  else if (key == "occlusionMap") path(m.ao_map);
  else if (key == "jitter") number(m.retro.jitter);
  else if (key == "affineUv") flag(m.retro.affine_uv);
  else if (key == "vertexLit") flag(m.retro.vertex_lit);
  else if (key == "ditherAlpha") flag(m.retro.dither_alpha);
  else if (key == "retroExempt") flag(m.retro.exempt);
  else if (key == "color") colour(m.color);
  else if (key == "emissive") colour(m.emissive);
  else if (key == "emissiveStrength") number(m.emissive_strength);
  else if (key == "specular") colour(m.specular);
  else if (key == "shininess") number(m.shininess);
  else if (key == "specularStrength") number(m.specular_strength);
  else if (key == "rim") colour(m.rim);
  else if (key == "rimStrength") number(m.rim_strength);
  else if (key == "ambient") number(m.ambient);
  else if (key == "alpha") number(m.alpha);
  else if (key == "normalStrength") number(m.normal_strength);
  else if (key == "roughness") number(m.roughness);
  else if (key == "metallic") number(m.metallic);
  else if (key == "occlusionStrength") number(m.occlusion_strength);
  else if (key == "reflectivity") number(m.reflectivity);
  else if (key == "transmission" && num) m.transmission = clamp_or(*num, 0.0f, 1.0f);
  else if (key == "ior" && num) m.ior = clamp_or(*num, 1.0f, 3.0f);
  else if (key == "thickness" && num) m.thickness = clamp_or(*num, 0.0f, 100.0f);
  else if (key == "sheetCols") count(m.sheet_cols);
  else if (key == "sheetRows") count(m.sheet_rows);
  else if (key == "cell") count(m.cell);
  else if (key == "unlit") flag(m.unlit);
  else if (key == "fog") flag(m.fog);
  else if (key == "shading" && text) {
    // Several spellings name the same shading model; any other word keeps the current one.
    const std::string& w = *text;
    if (w == "pbr" || w == "physical" || w == "metalRough" || w == "metal_rough") m.shading = material::Shading::Physical;
    else if (w == "classic" || w == "blinnPhong" || w == "blinn_phong") m.shading = material::Shading::Classic;
  }
}

// Text and colour values return early, whatever their key, and the rest reads through `num`. A
// further type in `OptionValue` would need its own return before the table below.
void set_celestial_key(matter::CelestialBody& c, const std::string& key, const OptionValue& value) {
  const double* num = std::get_if<double>(&value);
  if (const std::string* text = std::get_if<std::string>(&value)) {
    if (key == "parent") c.parent = *text;
    return;
  }
  if (const auto* rgb = std::get_if<std::array<double, 3>>(&value)) {
    if (key == "atmoColor") c.atmo_color = narrow3(*rgb);
    else if (key == "starColor") c.star_color = narrow3(*rgb);
    return;
  }
  // These fields are doubles and take the number without narrowing. The names differ from each
  // other, so the loop writes at most one field although it does not stop at a match. The float
  // fields follow separately because a member pointer to double cannot name them.
  const std::pair<const char*, double matter::CelestialBody::*> wide[] = {
      {"mu", &matter::CelestialBody::mu},     {"bodyRadius", &matter::CelestialBody::body_radius},
      {"soi", &matter::CelestialBody::soi},   {"a", &matter::CelestialBody::a},
      {"e", &matter::CelestialBody::e},       {"i", &matter::CelestialBody::i},
      {"lan", &matter::CelestialBody::lan},   {"argPe", &matter::CelestialBody::arg_pe},
      {"m0", &matter::CelestialBody::m0},     {"atmoHeight", &matter::CelestialBody::atmo_height},
      {"occluderRadius", &matter::CelestialBody::occluder_radius}};
  for (const auto& [name, field] : wide)
    if (key == name) c.*field = *num;
  if (key == "atmoDensity") c.atmo_density = static_cast<float>(*num);
  else if (key == "clouds") c.clouds = static_cast<float>(*num);
  else if (key == "luminosity") c.luminosity = static_cast<float>(*num);
}

// True when the tint changes nothing: white, opaque, no rim, ambient 1. The rim colour itself is
// not tested, because a rim strength of 0 is enough. These numbers must agree with how a node
// without a tint is drawn, since `SetTint` removes the component on this answer.
bool is_neutral_tint(const material::Tint& t) {
  return t.color[0] == 1.0f && t.color[1] == 1.0f && t.color[2] == 1.0f && t.color[3] >= 1.0f && t.rim[3] == 0.0f &&
         t.ambient == 1.0f;
}

// The settings that equal having no component, with shadows on and falloff 2 among them.
// `SetLighting2D` removes the component when all of them hold, so a new field in `Lighting2D`
// needs its test here or its value would be lost with the drop.
bool is_neutral_lighting(const matter::Lighting2D& l) {
  return l.shadows && l.inner == 0.0f && l.mode == 0 && l.layers.empty() && l.falloff == 2.0f;
}

// The cell list made exactly cols × rows long: padded with empty cells or cut.
void fit_cells(std::vector<std::uint32_t>& cells, std::uint32_t cols, std::uint32_t rows) {
  // The product is taken in `size_t`, since two 32-bit sides can pass 32 bits: 70000 × 70000 is
  // 4900000000. Only the tail of the flat list changes, so 4 cells for a 3 × 2 map gain 2 empty
  // ones. Giving it a new column count would move cells into other rows; `TilemapResize` is the
  // way to reshape.
  cells.resize(static_cast<std::size_t>(cols) * rows, matter::Matter::kEmptyTile);
}

// A UI element's text part as a span or offset write first makes it.
vexmora_ui::TextSpec first_text_part() {
  vexmora_ui::TextSpec text;
  text.size = 24.0f;
  text.color = {1.0f, 1.0f, 1.0f, 1.0f};
  return text;
}

// The visitor with one overload per command kind. Handlers take their command by mutable reference
// and move strings and lists out of it, so a command can be applied only once. `tile_sets` may be
// null; only `Autotile` reads it.
struct ApplyCommand {
  CommandTarget t;
  const TileSets* tile_sets = nullptr;

  // Makes the component with its defaults if the node has none, then writes the options over it.
  // Keys that are not given keep their value, and an empty option list still leaves a component
  // behind.
  void operator()(command::SetCelestial& c) {
    if (!t.get<matter::CelestialBody>()) t.put(matter::CelestialBody{});
    if (auto* body = t.get_mut<matter::CelestialBody>())
      for (const auto& [key, value] : c.options) set_celestial_key(*body, key, value);
  }
  void operator()(command::SetMaterial& c) {
    if (!t.get<material::Material>()) t.put(material::Material{});
    if (auto* m = t.get_mut<material::Material>())
      for (const auto& [key, value] : c.options) set_material_key(*m, key, value);
  }
  // Terrain, primitives, sprites, maps, lights and cameras are all kinds of the one `Matter`
  // component, so setting one replaces whichever kind the node had.
  void operator()(command::SetTerrain& c) { t.put(matter::Matter{matter::Matter::Terrain{c.id, {}}}); }
  void operator()(command::SetPrimitive& c) {
    matter::Matter::Primitive p;
    // Shape numbers past 3 are taken as 3, which keeps the cast to the enum within the range used
    // here: 200 gives 3.
    p.shape = static_cast<matter::Matter::Shape>(std::min<std::uint8_t>(c.shape, 3));
    p.color = narrow3(c.color);
    t.put(matter::Matter{p});
  }
  void operator()(command::SetTextSpans& c) {
    // Nodes that are not UI elements are left alone; unlike materials, the element is not made on
    // demand.
    if (!t.get<vexmora_ui::ElementSpec>()) return;
    auto* ui = t.get_mut<vexmora_ui::ElementSpec>();
    if (!ui->text) ui->text = first_text_part();
    // The new spans replace the old list, so a command with no spans clears it.
    ui->text->spans.clear();
    for (const auto& s : c.spans) ui->text->spans.push_back({s.length, s.color});
  }
  void operator()(command::SetGlyphOffsets& c) {
    if (!t.get<vexmora_ui::ElementSpec>()) return;
    auto* ui = t.get_mut<vexmora_ui::ElementSpec>();
    if (!ui->text) ui->text = first_text_part();
    ui->text->glyph_offsets.assign(c.offsets.begin(), c.offsets.end());
  }
  void operator()(command::SetTilemap& c) {
    matter::Matter::Tilemap map;
    map.cols = c.cols;
    map.rows = c.rows;
    map.tile = c.tile;
    // The cells are moved out of the command and then fitted, so a list that is too short or too
    // long still yields a full grid.
    map.data = std::move(c.cells);
    fit_cells(map.data, map.cols, map.rows);
    if (c.tileset) {
      map.tileset = std::move(*c.tileset);
    } else if (const auto* m = t.get<matter::Matter>()) {
      // A map given no tile set keeps the one the node's map already had.
      if (const auto* old = m->as<matter::Matter::Tilemap>()) map.tileset = old->tileset;
    }
    // Stored last, because the old map's tile set is read from the component that this replaces.
    t.put(matter::Matter{std::move(map)});
  }
  void operator()(command::SetSpriteBatch& c) {
    t.put(matter::Matter{matter::Matter::SpriteBatch{at_least(c.size, 0.0001f)}});
  }
  void operator()(command::SetSorting& c) {
    const auto* now = t.get<matter::Sorting>();
    // Works on a copy, so fields the command leaves out keep their value and the component is
    // written or removed once, at the end.
    matter::Sorting s = now ? *now : matter::Sorting{};
    if (c.layer) s.layer = *c.layer;
    if (c.order) s.order = *c.order;
    // The mode is reduced to one flag: any word that `is_axis_y` does not accept turns sorting by
    // y off.
    if (c.mode) s.y_sort = vexmora_core::options::is_axis_y(*c.mode);
    // An empty layer name and "Default" count as the same layer. A node with order 5 and nothing
    // else set loses the component when order 0 is written.
    if ((s.layer.empty() || s.layer == "Default") && s.order == 0 && !s.y_sort) {
      t.drop<matter::Sorting>();
    } else {
      t.put(std::move(s));
    }
  }
  void operator()(command::SetParallax& c) {
    const auto* now = t.get<matter::Parallax>();
    matter::Parallax p = now ? *now : matter::Parallax{};
    if (c.x) p.x = *c.x;
    if (c.y) p.y = *c.y;
    // A factor of 1 on both axes is the neutral case. With x 0.5 and y 1 the component stays;
    // writing x 1 afterwards removes it.
    if (p.x == 1.0f && p.y == 1.0f) {
      t.drop<matter::Parallax>();
    } else {
      t.put(p);
    }
  }
  void operator()(command::SetCamera2D& c) {
    // Switching off wins over any other setting in the same command.
    if (c.off) {
      t.drop<Camera2D>();
      return;
    }
    if (!t.get<Camera2D>()) {
      Camera2D fresh;
      fresh.smoothing = 0.15f;
      t.put(std::move(fresh));
    }
    auto* cam = t.get_mut<Camera2D>();
    if (!cam) return;
    // Only a change of target restarts following. A script may repeat the same target every frame
    // without resetting `follow_started`.
    if (c.follow && *c.follow != cam->follow) {
      cam->follow = *c.follow;
      cam->follow_started = false;
    }
    // Negative or non-finite values keep what the camera had.
    auto keep = [](std::optional<float> v, float& field) {
      if (v && std::isfinite(*v) && *v >= 0.0f) field = *v;
    };
    // Limits are positions, so negative values are valid here and only non-finite ones are passed
    // over.
    auto finite = [](std::optional<float> v, float& field) {
      if (v && std::isfinite(*v)) field = *v;
    };
    // Smoothing and dead zones do not keep the old value on a negative number but go to 0. NaN
    // smoothing also gives 0, while a non-finite dead zone is ignored.
    if (c.smoothing) cam->smoothing = at_least(*c.smoothing, 0.0f);
    if (c.dead_zone_x && std::isfinite(*c.dead_zone_x)) cam->dead_zone.x = std::max(*c.dead_zone_x, 0.0f);
    if (c.dead_zone_y && std::isfinite(*c.dead_zone_y)) cam->dead_zone.y = std::max(*c.dead_zone_y, 0.0f);
    finite(c.min_x, cam->limit_min.x);
    finite(c.min_y, cam->limit_min.y);
    finite(c.max_x, cam->limit_max.x);
    finite(c.max_y, cam->limit_max.y);
    keep(c.pixel_snap, cam->pixel_snap);
    if (c.limits) cam->limits_on = *c.limits;
  }
  void operator()(command::Shake& c) {
    // The camera is made before the amounts are checked, so a shake of 0 still leaves the node
    // with a `Camera2D`.
    if (!t.get<Camera2D>()) {
      Camera2D fresh;
      fresh.smoothing = 0.15f;
      t.put(std::move(fresh));
    }
    auto* cam = t.get_mut<Camera2D>();
    // Infinite values must be refused, because once stored they would win every later `max`.
    const bool live = std::isfinite(c.amount) && std::isfinite(c.seconds) && c.amount > 0.0f && c.seconds > 0.0f;
    if (!cam || !live) return;
    // A weaker shake never cuts a stronger one short; the longer time wins.
    cam->shake_amount = std::max(cam->shake_amount, c.amount);
    cam->shake_left = std::max(cam->shake_left, c.seconds);
    // Must follow the update of `shake_left`, so that the total time is never below the time left.
    // With 0.5 s left of 2 s, a new 1 s shake gives 1 s left and keeps the total at 2.
    cam->shake_time = std::max(cam->shake_time, cam->shake_left);
  }
  void operator()(command::SetSprite& c) {
    const auto* m = t.get<matter::Matter>();
    // Null when the node has no matter or matter of another kind; the sprite then starts from
    // defaults with 32 as its `ppu`.
    const auto* now = m ? m->as<matter::Matter::Sprite>() : nullptr;
    matter::Matter::Sprite s;
    if (now) {
      s = *now;
    } else {
      s.ppu = 32.0f;
    }
    if (c.ppu) s.ppu = at_least(*c.ppu, 0.0f);
    if (c.size) s.size = at_least(*c.size, 0.0001f);
    if (c.cell) s.cell = *c.cell;
    if (c.pivot_x) s.pivot.x = *c.pivot_x;
    if (c.pivot_y) s.pivot.y = *c.pivot_y;
    if (c.flip_x) s.flip_x = *c.flip_x;
    if (c.flip_y) s.flip_y = *c.flip_y;
    t.put(matter::Matter{s});
  }
  void operator()(command::SetTint& c) {
    if (c.clear) {
      t.drop<material::Tint>();
      return;
    }
    const auto* now = t.get<material::Tint>();
    material::Tint tint = now ? *now : material::Tint{};
    if (c.color) std::copy(c.color->begin(), c.color->end(), tint.color);
    // Alpha and rim strength live in the fourth slot of their arrays. They are written after the
    // copies, so an explicit value wins over what a copy put there.
    if (c.alpha) tint.color[3] = *c.alpha;
    if (c.rim) std::copy(c.rim->begin(), c.rim->end(), tint.rim);
    if (c.rim_strength) tint.rim[3] = *c.rim_strength;
    if (c.ambient) tint.ambient = *c.ambient;
    if (is_neutral_tint(tint)) {
      t.drop<material::Tint>();
    } else {
      t.put(tint);
    }
  }
  void operator()(command::SetLighting2D& c) {
    // A command that carries only `blocks` skips this part, so it neither creates nor removes the
    // `Lighting2D`.
    if (c.layers || c.inner || c.falloff || c.shadows || c.mode) {
      const auto* now = t.get<matter::Lighting2D>();
      matter::Lighting2D l = now ? *now : matter::Lighting2D{};
      if (c.layers) l.layers = std::move(*c.layers);
      if (c.inner) l.inner = at_least(*c.inner, 0.0f);
      if (c.falloff) l.falloff = at_least(*c.falloff, 0.01f);
      if (c.shadows) l.shadows = *c.shadows;
      if (c.mode) l.mode = *c.mode;
      if (is_neutral_lighting(l)) {
        t.drop<matter::Lighting2D>();
      } else {
        t.put(std::move(l));
      }
    }
    if (c.blocks) {
      // `Shadow2D` is a component of its own; 0 removes it and any other value replaces it.
      if (*c.blocks == 0) {
        t.drop<matter::Shadow2D>();
      } else {
        t.put(matter::Shadow2D{*c.blocks});
      }
    }
  }
  void operator()(command::SetPointLight& c) {
    const auto* m = t.get<matter::Matter>();
    const auto* now = m ? m->as<matter::Matter::PointLight>() : nullptr;
    matter::Matter::PointLight light = now ? *now : matter::Matter::PointLight{};
    if (c.color) light.color = *c.color;
    if (c.intensity) light.intensity = std::max(*c.intensity, 0.0f);
    if (c.range) light.range = std::max(*c.range, 0.0f);
    t.put(matter::Matter{std::move(light)});
  }
  void operator()(command::TileCells& c) {
    auto* m = t.get<matter::Matter>() ? t.get_mut<matter::Matter>() : nullptr;
    auto* map = m ? m->as<matter::Matter::Tilemap>() : nullptr;
    if (!map || c.cells.empty()) return;
    for (const auto& [col, row, cell] : c.cells) {
      // Column and row are checked one by one, since a column past the edge would land in the next
      // row: with 4 columns, column 5 of row 0 is index 5, which is column 1 of row 1.
      if (col >= map->cols || row >= map->rows) continue;
      const std::uint64_t at = col + static_cast<std::uint64_t>(map->cols) * row;
      // The list is not fitted here and may be shorter than the grid, so the index is checked
      // against its real length.
      if (at < map->data.size()) map->data[at] = cell;
    }
  }
  void operator()(command::TilemapResize& c) {
    auto* m = t.get<matter::Matter>() ? t.get_mut<matter::Matter>() : nullptr;
    auto* map = m ? m->as<matter::Matter::Tilemap>() : nullptr;
    if (!map) return;
    // The stored list is first made to match the old size, because the resize reads it by the old
    // columns and rows.
    fit_cells(map->data, map->cols, map->rows);
    // A side that is not given stays as it is, and neither side goes below 1.
    const std::uint32_t cols = std::max<std::uint32_t>(c.cols.value_or(map->cols), 1);
    const std::uint32_t rows = std::max<std::uint32_t>(c.rows.value_or(map->rows), 1);
    // The old grid is copied into the new one, shifted by the offsets; what
    // falls outside is cut and new squares are empty.
    map->data = vexmora_tiles::resize_tile_grid(map->data, map->cols, map->rows, cols, rows, c.col_offset,
                                                c.row_offset)
                    .data;
    // The new size is stored only after the copy, which still needs the old one.
    map->cols = cols;
    map->rows = rows;
  }
  void operator()(command::Autotile& c) {
    if (!tile_sets) return;
    auto* m = t.get<matter::Matter>() ? t.get_mut<matter::Matter>() : nullptr;
    auto* map = m ? m->as<matter::Matter::Tilemap>() : nullptr;
    if (!map || map->tileset.empty()) return;
    const auto set = tile_sets->find(map->tileset);
    if (set == tile_sets->end()) return;
    // Fitted before the refresh, which gets the list together with the columns and rows it should
    // match.
    fit_cells(map->data, map->cols, map->rows);
    const vexmora_tiles::AutotileTables tables = vexmora_tiles::autotile_resolve(set->second);
    vexmora_tiles::autotile_refresh_rect(map->data, map->cols, map->rows, c.x0, c.y0, c.x1, c.y1, set->second, tables);
  }
  void operator()(command::SetTerrainGen& c) {
    if (c.spec) {
      t.put(matter::TerrainGen{std::move(*c.spec)});
    } else {
      t.drop<matter::TerrainGen>();
    }
  }
  void operator()(command::SetCamera& c) {
    const auto* m = t.get<matter::Matter>();
    if (!m || !m->as<matter::Matter::Camera>()) t.put(matter::Matter{matter::Matter::Camera{}});
    if (c.active && *c.active) {
      // Making this camera active turns off every other active one. They are collected first and
      // changed afterwards, so the column is not touched while it is being walked. Setting
      // `active` to false picks no replacement.
      std::vector<Entity> others;
      if (const auto* col = t.world.column<matter::Matter>()) {
        for (const auto& entry : col->dense()) {
          const auto* cam = entry.value.as<matter::Matter::Camera>();
          if (cam && cam->active && !(entry.entity == t.e)) others.push_back(entry.entity);
        }
      }
      for (const Entity other : others)
        if (auto* om = t.world.get_mut<matter::Matter>(other.index))
          if (auto* cam = om->as<matter::Matter::Camera>()) cam->active = false;
    }
    // Looked up afresh, after the component may have been inserted and other cameras changed.
    auto* now = t.get<matter::Matter>() ? t.get_mut<matter::Matter>() : nullptr;
    auto* cam = now ? now->as<matter::Matter::Camera>() : nullptr;
    if (!cam) return;
    if (c.fov_y) cam->fov_y = *c.fov_y;
    if (c.active) cam->active = *c.active;
    if (c.target) cam->target = std::move(*c.target);
    if (c.width) cam->target_w = *c.width;
    if (c.height) cam->target_h = *c.height;
    if (c.hz) cam->target_hz = *c.hz;
    if (c.cull_mask) cam->cull_mask = *c.cull_mask;
    if (c.ortho) cam->ortho = *c.ortho;
    // A height that is not finite becomes 10; finite ones are held between 0.001 and 1000000, so 0
    // gives 0.001.
    if (c.ortho_height)
      cam->ortho_height = std::isfinite(*c.ortho_height) ? std::clamp(*c.ortho_height, 0.001f, 1000000.0f) : 10.0f;
  }
};

}  // namespace

// Takes the commands by value because the handlers move data out of them. They run in queue order,
// so for two writes to the same field the later one stands.
void apply_node_commands(World& world, const ByNode<Entity>& ids, std::vector<NodeCommand> commands,
                         const TileSets* tile_sets) {
  for (NodeCommand& c : commands) {
    const auto it = ids.find(c.node);
    // Checked again for each command, since `ids` can still list an entity that is gone, and the
    // handlers rely on a living one.
    if (it == ids.end() || !world.is_alive(it->second)) continue;
    std::visit(ApplyCommand{CommandTarget{world, it->second}, tile_sets}, c.kind);
  }
}

}  // namespace vexmora_script
