// Arbitrary bytes as a skin and a palette: counts of vertices, slots and
// palette matrices from the first bytes, then joints, weights, inverse binds
// and matrices read as raw floats (so NaN, infinities and huge values come
// up), lists cut short where the bytes end. CPU skinning must give one
// vertex per rest vertex, each normal of length 1 or 0.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "anim/draws.hpp"

namespace {

struct SkinFuzzBytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool left() const { return at < size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  float number() {
    float f = 0.0f;
    if (at + 4 <= size) std::memcpy(&f, data + at, 4);
    at += 4;
    return f;
  }
  vexmora_anim::Mat4 matrix() {
    vexmora_anim::Mat4 m(1.0f);
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r)
        if (left()) m[c][r] = number();
    return m;
  }
};

void skin_fuzz_check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexmora_editor::anim;
  SkinFuzzBytes in{data, size};
  const std::size_t vertices = in.byte() % 33, slots = in.byte() % 9, palette_size = in.byte() % 9;
  MeshSkin skin;
  for (std::size_t v = 0; v < vertices; ++v) {
    vexmora_assets::ModelVertex vertex;
    for (float& f : vertex.position) f = in.number();
    for (float& f : vertex.normal) f = in.number();
    skin.vertices.push_back(vertex);
    // Joints and weights may run out before the vertices do.
    if (!in.left()) continue;
    skin.joints.push_back({in.byte(), in.byte(), in.byte(), in.byte()});
    skin.weights.push_back({in.number(), in.number(), in.number(), in.number()});
  }
  for (std::size_t s = 0; s < slots; ++s) {
    skin.skin_joints.push_back(in.byte());
    if (in.byte() & 1) skin.inverse_binds.push_back(in.matrix());
  }
  std::vector<vexmora_anim::Mat4> palette;
  for (std::size_t p = 0; p < palette_size; ++p) palette.push_back(in.matrix());
  const vexmora_anim::Mat4 node = in.matrix();

  std::vector<vexmora_anim::Mat4> matrices;
  skin_matrices(skin, palette, matrices);
  skin_fuzz_check(matrices.size() == std::min(skin.skin_joints.size(), skin.inverse_binds.size()));
  std::vector<vexmora_assets::ModelVertex> out;
  cpu_skin_vertices(skin, matrices, node, out);
  skin_fuzz_check(out.size() == skin.vertices.size());
  for (const auto& v : out) {
    const double length = std::sqrt(double(v.normal[0]) * v.normal[0] + double(v.normal[1]) * v.normal[1] +
                                    double(v.normal[2]) * v.normal[2]);
    skin_fuzz_check(length == 0.0 || std::abs(length - 1.0) < 1e-3);
  }
  return 0;
}
