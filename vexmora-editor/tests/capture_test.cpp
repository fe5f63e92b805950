// Pictures scripts take through a camera: the camera a request finds and
// the answers that end it early (no-op device), the sizes and repacking of
// the picture, and whole captures on Mesa's software renderer.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/editor.hpp"
#include "frame/frame.hpp"
#include "frame/main_view.hpp"
#include "frame/render_scene.hpp"
#include "play/worker_results.hpp"
#include "render/capture.hpp"
#include "support/gl_device.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_spec.hpp"

namespace capture_test {
using namespace vexmora_editor;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_script::CaptureFormat;
using vexmora_script::CaptureRequest;
namespace vm = vexmora_core::matter;

// An empty name adds no Name component at all, which is how the tests get a node without one.
Entity add_node(vexmora_core::ecs::World& w, vm::Matter matter, const std::string& name, Transform t = {}) {
  const Entity e = w.spawn();
  w.insert(e, std::move(matter));
  w.insert(e, t);
  if (!name.empty()) w.insert(e, vm::Name{name});
  return e;
}

// Inactive unless asked for, so a request that names no camera does not find it by accident.
vm::Matter camera(bool active = false) {
  vm::Matter::Camera c;
  c.active = active;
  return vm::Matter{c};
}

// Folds success and failure into one string, so a single table of expected texts can cover both.
std::string answer_text(const vexmora_core::Result<std::uint32_t>& r) {
  return r ? "node " + std::to_string(*r) : r.error().message;
}

TEST(Capture, TheCameraARequestLooksThrough) {
  vexmora_core::ecs::World w;
  EXPECT_EQ(answer_text(render::capture_camera_node(w, std::monostate{})),
            "the scene has no active camera \u2014 pass the camera to capture through");
  EXPECT_EQ(answer_text(render::capture_camera_node(w, std::string("Cam"))), "there is no camera called \"Cam\"");
  // Two cameras share a name; the cases below expect the one spawned first.
  const Entity first = add_node(w, camera(), "Cam");
  const Entity second = add_node(w, camera(), "Cam");
  const Entity lamp = add_node(w, vm::Matter{vm::Matter::PointLight{}}, "Lamp");
  const Entity unnamed = add_node(w, vm::Matter{vm::Matter::Empty{}}, "");
  const Entity gone = add_node(w, camera(), "Gone");
  const Entity off = add_node(w, camera(true), "Off");
  w.insert(off, vm::Disabled{});
  // Despawned after the last spawn, so no node made here can take over its index and answer in its
  // place.
  w.despawn(gone);
  (void)second;
  struct Case {
    vexmora_script::CaptureTarget target;
    std::string want;
  };
  // A name is matched exactly, case included, and only among cameras, so "Lamp" is reported as
  // missing. The same lamp given by index is found first and then refused as not being a camera,
  // with its name quoted, or empty quotes if it has none.
  const std::vector<Case> cases = {
      {std::string("Cam"), "node " + std::to_string(first.index)},
      {std::string("cam"), "there is no camera called \"cam\""},
      {std::string("Lamp"), "there is no camera called \"Lamp\""},
      {lamp.index, "\"Lamp\" is not a camera"},
      {unnamed.index, "\"\" is not a camera"},
      {gone.index, "that node no longer exists"},
      {std::uint32_t{999}, "that node no longer exists"},
      // A disabled camera passed by node or name is used; as the active one it is not.
      {off.index, "node " + std::to_string(off.index)},
      {std::string("Off"), "node " + std::to_string(off.index)},
      {std::monostate{}, "the scene has no active camera \u2014 pass the camera to capture through"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(answer_text(render::capture_camera_node(w, cases[i].target)), cases[i].want) << i;
}

TEST(Capture, PictureSizesPitchesAndRepacking) {
  // One side over the limit is enough to refuse the picture, and a side equal to the limit is
  // still allowed.
  EXPECT_EQ(render::capture_size_error(4096, 1024, 2048), "4096x1024 is larger than this GPU's 2048-pixel limit");
  EXPECT_FALSE(render::capture_size_error(2048, 2048, 2048));
  // The low-resolution size of a picture.
  frame::RenderSettings retro;
  retro.retro = true;
  // A height of 60 comes out as 80 rows, and the width keeps the 1280 to 720 shape: 80 x 1280 /
  // 720 = 142.2, so 142.
  retro.retro_height = 60;
  const frame::RenderSize r = frame::render_size(retro, 1280, 720);
  EXPECT_EQ(std::pair(r.width, r.height), std::pair(142u, 80u));
  EXPECT_FALSE(r.direct);
  frame::RenderSettings half;
  half.render_scale = 0.5f;
  // Half of 101 x 51 is 50.5 x 25.5, and both sides round up.
  const frame::RenderSize h = frame::render_size(half, 101, 51);
  EXPECT_EQ(std::pair(h.width, h.height), std::pair(51u, 26u));
  // 101 x 0.9995 = 100.95 and 51 x 0.9995 = 50.97, which round to the full size, so the picture
  // counts as direct although the scale is below 1.
  half.render_scale = 0.9995f;
  EXPECT_TRUE(frame::render_size(half, 101, 51).direct);
  // Rows copied from a texture to a buffer must start at multiples of 256 bytes. 64 pixels take
  // exactly 256, while 65 take 260 and move up to 512.
  for (const auto& [w, pitch] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{64, 256}, {65, 512}, {100, 512}})
    EXPECT_EQ(frame::readback_bytes_per_row(w), pitch) << w;
  // Two rows of a 2-pixel BGRA picture 256 bytes apart: padding dropped,
  // red and blue swapped, so a red pixel reads 255, 0, 0, 255.
  std::vector<std::uint8_t> mapped(512, 0xEE);
  const std::uint8_t row0[8] = {0, 0, 255, 255, 1, 2, 3, 4};
  const std::uint8_t row1[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  std::copy(row0, row0 + 8, mapped.begin());
  std::copy(row1, row1 + 8, mapped.begin() + 256);
  EXPECT_EQ(frame::unpack_rows(mapped, 2, 2, 256, true),
            (std::vector<std::uint8_t>{255, 0, 0, 255, 3, 2, 1, 4, 30, 20, 10, 40, 70, 60, 50, 80}));
  EXPECT_EQ(frame::unpack_rows(mapped, 2, 2, 256, false),
            (std::vector<std::uint8_t>{0, 0, 255, 255, 1, 2, 3, 4, 10, 20, 30, 40, 50, 60, 70, 80}));
  // The second row's pixels end at byte 264, so 300 bytes would hold them. The answer is still
  // empty, because 300 is less than the two full rows of 256.
  EXPECT_TRUE(frame::unpack_rows(std::span(mapped).first(300), 2, 2, 256, false).empty()) << "short buffer";
}

CaptureRequest request(std::uint64_t id, vexmora_script::CaptureTarget target, std::uint32_t w, std::uint32_t h,
                       CaptureFormat format = CaptureFormat::png) {
  CaptureRequest r;
  r.id = id;
  r.target = std::move(target);
  r.width = w;
  r.height = h;
  r.format = format;
  return r;
}

// Does the bookkeeping that a waiting request needs: the count of unanswered requests, the list of
// texture ids and the queue itself. The mutable borrow ends on return, before the capture code
// borrows the same state.
void queue(app::Editor& e, CaptureRequest r) {
  auto state = e.script.capture->borrow_mut();
  state->waiting += 1;
  if (r.format == CaptureFormat::texture) state->texture_ids.push_back(r.id);
  // The request is moved away here, so its format and id have to be read before this.
  state->pending.push_back(std::move(r));
}

// Reduces each result to its id and either "bytes" or the error text, since encoded contents would
// be awkward to compare. Texture requests do not show up here; their pictures and errors go
// through the script's texture state.
std::vector<std::pair<std::uint64_t, std::string>> byte_answers(app::Editor& e) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto& [id, r] : e.script.capture->borrow()->results) out.emplace_back(id, r ? "bytes" : r.error().message);
  return out;
}

// Request 1 has a valid camera but is too wide, and requests 2 and 3 fit but name no camera. All
// three are answered in one call, without a read-back being started.
TEST(Capture, EarlyAnswersEndTheRequest) {
  auto e = test_support::models_editor(test_support::fresh_test_dir("capture_"), false, 2048);
  add_node(e->world.entities, camera(), "Cam");
  queue(*e, request(1, std::string("Cam"), 4096, 1024));
  queue(*e, request(2, std::string("Nope"), 8, 8));
  queue(*e, request(3, std::string("Nope"), 8, 8, CaptureFormat::texture));
  render::capture_through_camera(*e);
  EXPECT_EQ(byte_answers(*e), (std::vector<std::pair<std::uint64_t, std::string>>{
                                  {1, "4096x1024 is larger than this GPU's 2048-pixel limit"},
                                  {2, "there is no camera called \"Nope\""}}));
  // A failed texture request is answered among the texture replies, not among the byte results.
  const auto& replies = e->script.textures->borrow()->replies;
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].id, 3u);
  EXPECT_EQ(replies[0].text, "there is no camera called \"Nope\"");
  // Each failure must also lower the waiting count, whichever way its answer went.
  EXPECT_EQ(e->script.capture->borrow()->waiting, 0u);
  EXPECT_TRUE(e->render.captures.readbacks.empty());

  auto headless = test_support::models_editor(test_support::fresh_test_dir("capture_"), true);
  // No camera is added to this editor, yet the answer is about the renderer, so that check comes
  // before the camera lookup.
  queue(*headless, request(4, std::string("Cam"), 8, 8));
  render::capture_through_camera(*headless);
  EXPECT_EQ(byte_answers(*headless), (std::vector<std::pair<std::uint64_t, std::string>>{{4, "no renderer"}}));
}

// Puts read-backs in place by hand, one still mapping and one failed, and checks that a single
// call keeps the first for a later frame and answers the second.
TEST(Capture, APendingReadBackNeverHoldsTheFrame) {
  auto e = test_support::models_editor(test_support::fresh_test_dir("capture_"), false);
  render::PendingReadback waiting;
  waiting.request = request(5, std::monostate{}, 8, 8);
  waiting.state = std::make_shared<std::uint8_t>(0);  // a map that never completes
  e->render.captures.readbacks.push_back(waiting);
  render::PendingReadback failed = waiting;
  failed.request.id = 6;
  // The copy shares its state pointer with the entry already pushed, so it gets a new one. Writing
  // 2 through the old pointer would fail both.
  failed.state = std::make_shared<std::uint8_t>(2);
  e->render.captures.readbacks.push_back(failed);
  const auto start = std::chrono::steady_clock::now();
  render::capture_through_camera(*e);
  // The map never completes, so a call that waited for it would not return; it may only poll.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_EQ(e->render.captures.readbacks.size(), 1u);
  EXPECT_EQ(e->render.captures.readbacks[0].request.id, 5u);
  EXPECT_EQ(byte_answers(*e),
            (std::vector<std::pair<std::uint64_t, std::string>>{{6, "the GPU could not read the picture back"}}));
}

// Gives each test an editor that owns a real device and a scene with a camera five units in front
// of a red cube.
class CaptureGpu : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    // A skip in the base class only leaves the base SetUp, so it is tested again before the device
    // is used.
    if (IsSkipped()) return;
    e = test_support::models_editor(test_support::fresh_test_dir("capture_gpu_"), true);
    // The editor is created without a renderer and then takes over the fixture's device. The scene
    // renderers are created from the editor, so they have to come after this.
    e->window.gpu = std::move(*gpu);
    gpu.reset();
    e->window.gpu->device.on_uncaptured_error([this](const vx_gpu::GpuError& err) { errors += err.description + "\n"; });
    frame::create_scene_renderers(*e);
    auto& w = e->world.entities;
    Transform at;
    at.position = {0.0, 0.0, 5.0};
    add_node(w, camera(), "Cam", at);
    vm::Matter::Primitive cube;
    const Entity red = add_node(w, vm::Matter{cube}, "Red");
    vexmora_core::material::Material m;
    m.color = {1.0f, 0.0f, 0.0f};
    // Unlit keeps the colour independent of lights, so the tests can expect exactly 255, 0, 0.
    m.unlit = true;
    w.insert(red, m);
  }
  void TearDown() override {
    // The error callback on the editor's device points at this fixture, so the editor goes first,
    // while the fixture and its base are still whole.
    e.reset();
    GlDeviceTest::TearDown();
  }
  std::unique_ptr<app::Editor> e;
};

TEST_F(CaptureGpu, PngAndTexturePicturesOfTheScene) {
  // A width of 65 makes a row of 260 bytes that is padded to 512, so this picture also depends on
  // the padding being dropped.
  queue(*e, request(1, std::string("Cam"), 65, 33));
  queue(*e, request(7, std::string("Cam"), 64, 32, CaptureFormat::texture));
  render::capture_through_camera(*e);
  // Both rendered in the frame they were taken in, in queue order.
  EXPECT_TRUE(e->script.capture->borrow()->pending.empty());
  std::vector<vexmora_script::TextureUpload> uploads;
  // Results arrive some frames later and only when the capture call polls for them. The loop goes
  // on until both kinds are there, or gives up after 500 rounds.
  for (int frame = 0; frame < 500 && (byte_answers(*e).empty() || e->script.textures->borrow()->uploads.empty());
       ++frame) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    render::capture_through_camera(*e);
  }
  const auto& results = e->script.capture->borrow()->results;
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].second) << results[0].second.error().message;
  const std::string& png = *results[0].second;
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // PNG stores width and height as big-endian numbers in bytes 16 to 23, so for sizes below 256
  // the last byte of each holds the value.
  EXPECT_EQ(static_cast<std::uint8_t>(png[19]), 65);
  EXPECT_EQ(static_cast<std::uint8_t>(png[23]), 33);
  {
    const auto& up = e->script.textures->borrow()->uploads;
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].key, "img:7");
    ASSERT_EQ(up[0].picture.rgba.size(), 64u * 32 * 4);
    // Row 16, column 32 of a 64-wide picture is pixel 1056, which starts at byte 4224. The cube
    // covers it.
    const std::size_t centre = (16 * 64 + 32) * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(up[0].picture.rgba.begin() + centre, up[0].picture.rgba.begin() + centre + 4),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
  }
  // Delivery ends here: the upload becomes a texture of the project under "img:" and the request
  // id, and no request is left waiting.
  play::poll_worker_results(*e);
  EXPECT_TRUE(e->project.textures.texture_ids.contains("img:7"));
  EXPECT_EQ(e->script.capture->borrow()->waiting, 0u);
}

// The pixel at (x, y) of the texture picture delivered under `name`; empty
// while it has not come.
std::vector<std::uint8_t> pixel_of(app::Editor& e, const std::string& name, std::uint32_t x, std::uint32_t y) {
  for (const auto& up : e.script.textures->borrow()->uploads) {
    const auto& p = up.picture;
    // y is widened first, so the product is worked out in size_t and not in 32 bits.
    const std::size_t at = (std::size_t{y} * p.width + x) * 4;
    // The size check makes a position past the end of the picture give the empty answer as well.
    if (up.key == name && p.rgba.size() >= at + 4) return {p.rgba.begin() + at, p.rgba.begin() + at + 4};
  }
  return {};
}

// A UI layer node with one shape element of `fill` placed by `place`.
void add_ui_panel(vexmora_core::ecs::World& w, vexmora_ui::UiLayer settings, Transform at, vexmora_ui::Place place,
                  std::array<float, 4> fill) {
  const Entity layer = w.spawn();
  w.insert(layer, at);
  w.insert(layer, settings);
  const Entity panel = w.spawn();
  w.insert(panel, Transform{});
  w.insert(panel, vm::Parent{layer});
  vexmora_ui::ElementSpec spec;
  spec.place = place;
  spec.size = {vexmora_scene::Size::pct(1), vexmora_scene::Size::pct(1)};
  spec.shape.emplace();
  spec.shape->fill = fill;
  w.insert(panel, spec);
}

TEST_F(CaptureGpu, TheGameUiIsInThePictureOnlyWhenAskedFor) {
  // A screen panel over the left quarter in green, and a blue world panel
  // 2 x 1 across the middle of the view, between the camera and the cube.
  vexmora_ui::UiLayer screen;
  screen.design_height = 720;
  // A quarter of 64 pixels is 16 columns, so the check at x = 8 falls in the middle of the green
  // panel.
  add_ui_panel(e->world.entities, screen, {}, vexmora_ui::PlaceStretch{{0, 0}, {0.25f, 1}, {}}, {0, 1, 0, 1});
  vexmora_ui::UiLayer world = screen;
  world.space = vexmora_ui::UiSpace::World;
  world.design_height = 100;  // 1 unit tall at the canvas scale, 2 wide at the picture's aspect
  Transform corner;
  // The layer's position is its top left corner. Two wide and one tall, the panel is centred on
  // the view axis at z = 2, with the camera at 5 and the cube at 0.
  corner.position = {-1.0, 0.5, 2.0};
  add_ui_panel(e->world.entities, world, corner, vexmora_ui::PlaceStretch{{0, 0}, {1, 1}, {}}, {0, 0, 1, 1});

  CaptureRequest with_ui = request(8, std::string("Cam"), 64, 32, CaptureFormat::texture);
  with_ui.ui = true;
  queue(*e, with_ui);
  // The same view without the UI serves as the reference for the pixels compared below.
  queue(*e, request(9, std::string("Cam"), 64, 32, CaptureFormat::texture));
  render::capture_through_camera(*e);
  // Waits for the picture queued last. Had the other one not come, its pixels would read as empty
  // and fail the colour checks.
  for (int frame = 0; frame < 500 && pixel_of(*e, "img:9", 0, 0).empty(); ++frame) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    render::capture_through_camera(*e);
  }
  using Px = std::vector<std::uint8_t>;
  const Px green{0, 255, 0, 255}, blue{0, 0, 255, 255}, red{255, 0, 0, 255};
  EXPECT_EQ(pixel_of(*e, "img:8", 8, 16), green);
  EXPECT_EQ(pixel_of(*e, "img:8", 32, 16), blue);
  EXPECT_EQ(pixel_of(*e, "img:8", 48, 16), pixel_of(*e, "img:9", 48, 16)) << "the sky outside both panels";
  EXPECT_NE(pixel_of(*e, "img:9", 8, 16), green);
  // Without the UI the cube behind the blue panel is what the centre shows.
  EXPECT_EQ(pixel_of(*e, "img:9", 32, 16), red);
}

}  // namespace capture_test
