// Terrain drawn from its chunk meshes in the real player: a saved field
// shows its colour at the picture's centre, a scene without one shows the
// flat start, and a far celestial body shows as its impostor.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"
#include "vexmora_field/chunks.hpp"

namespace terrain_stream_test {

namespace fs = std::filesystem;
using player_test::Picture;

class TerrainStream : public player_test::PlayerTest {
 protected:
  // Four dense chunks (x, z in {-1, 0}, y 0) at voxel 0.25 whose surface
  // lies at y = 1.125, every voxel red.
  void write_saved_field() {
    vexmora_field::Field field(0.25f);
    const float band = field.band();
    for (int cx : {-1, 0})
      for (int cz : {-1, 0}) {
        vexmora_field::DenseChunk& chunk = field.chunk_for_write({cx, 0, cz});
        for (std::size_t i = 0; i < vexmora_field::kVoxelsPerChunk; ++i) {
          const float y = static_cast<float>((i >> 5) & 31) * 0.25f;
          chunk.distances[i] = std::clamp(y - 1.125f, -band, band);
          chunk.colours[i] = 0xff2828e6u;
        }
      }
    const auto bytes = field.snapshot();
    fs::create_directories(root / "proj" / "terrain");
    player_test::write(root / "proj" / "terrain" / "first.1.cfield",
                       std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

TEST_F(TerrainStream, TheSavedFieldShowsAtTheCentre) {
  copy_fixture("terrain-saved");
  write_saved_field();
  const Picture p = shot(1);
  const auto c = p.at(640, 360);
  EXPECT_GE(c[0], 2 * c[1] + 10) << c[0] << " " << c[1] << " " << c[2] << last.err;
  EXPECT_GE(c[0], 2 * c[2] + 10) << c[0] << " " << c[1] << " " << c[2];
  EXPECT_EQ(last.err.find("starting flat"), std::string::npos) << last.err;
}

TEST_F(TerrainStream, WithoutTheFileTheFlatStartShowsAndIsReported) {
  const Picture p = shot_of("terrain-saved", {}, {}, 1);
  const auto c = p.at(640, 360);
  EXPECT_GT(c[1], c[0]) << c[0] << " " << c[1] << " " << c[2];
  EXPECT_GT(c[1], c[2]) << c[0] << " " << c[1] << " " << c[2];
  EXPECT_NE(last.err.find("\xCE\x94 Ground: no terrain data at terrain/first.1.cfield"), std::string::npos)
      << last.err;
}

TEST_F(TerrainStream, AFarCelestialBodyIsDrawnAsItsImpostor) {
  // 450 units along the camera's view, with no rigid body to stream for.
  copy_fixture("terrain-saved");
  edit("(name: \"Ground\", matter: Terrain(id: 1)),",
       "(name: \"Moon\", transform: (translation: (0.0, -184.1768, -395.8378)), matter: Terrain(id: 2), "
       "celestial: Some((body_radius: 5.0)), "
       "terrain_gen: Some(\"(surface_a: (slot: 1, color: (1.0, 0.0, 0.0)))\")),",
       "scenes/first.ron");
  const Picture p = shot(1);
  const auto c = p.at(640, 360);
  EXPECT_GE(c[0], 2 * c[1] + 10) << c[0] << " " << c[1] << " " << c[2] << last.err;
  EXPECT_GE(c[0], 2 * c[2] + 10) << c[0] << " " << c[1] << " " << c[2];
}

}  // namespace terrain_stream_test
