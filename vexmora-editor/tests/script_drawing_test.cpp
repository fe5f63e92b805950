// What the frame hands to and takes from the scripts' drawing and view
// functions: the view record the main view writes, and the lists the play
// step moves to the renderer once a frame and Play start empties.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/editor.hpp"
#include "frame/main_view.hpp"
#include "frame/play_step.hpp"
#include "play/play.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_script/host.hpp"

namespace script_drawing_test {

using namespace vexmora_editor;
using vexmora_core::matter::Matter;

TEST(ScriptView, TheRecordHasTheSurfaceSizeAndTheCamerasExtent) {
  vexmora_core::ecs::World w;
  const auto cam = w.spawn();
  // An orthographic camera with a view height of 10 world units, the one number the expected ortho
  // and fov below derive from.
  Matter::Camera ortho{true, true};
  ortho.ortho_height = 10.0f;
  w.insert(cam, Matter{ortho});
  frame::RenderSettings retro;
  retro.retro = true;
  const auto m = frame::main_camera(w, {}, retro, 1920, 1080);
  const vexmora_script::ScriptViewState v = frame::script_view_of(m, 1920, 1080);
  EXPECT_TRUE(v.exists);
  // The full surface, although the retro picture renders smaller.
  EXPECT_EQ(v.rect, (std::array<float, 4>{0, 0, 1920, 1080}));
  EXPECT_FLOAT_EQ(v.ortho, 10.0f);
  // An orthographic view still reports an angle: the one that spans the ortho height at distance
  // 1. Half of 10 is 5, so it is 2·atan(5), about 2.75 radians.
  EXPECT_FLOAT_EQ(v.fov, 2.0f * std::atan(5.0f));

  // A world with no camera in it still gives a usable view. It is a perspective one, so ortho is
  // exactly 0 and fov is 60 degrees, written in radians.
  const auto free = frame::main_camera(vexmora_core::ecs::World{}, {}, {}, 1280, 720);
  const vexmora_script::ScriptViewState p = frame::script_view_of(free, 1280, 720);
  EXPECT_FLOAT_EQ(p.fov, 1.0471976f);
  EXPECT_EQ(p.ortho, 0.0f);
  EXPECT_EQ(p.position, free.position);
}

TEST(ScriptDrawing, ThePlayStepHandsTheFramesListsOverAndPlayStartEmptiesThem) {
  const auto dir = test_support::fresh_test_dir("script_drawing_");
  test_support::write_file(dir / "scripts" / "painter.lua",
                           "function lateUpdate()\n"
                           "  draw.line(0,0,0, 1,1,1, 1,0,0)\n"
                           "  draw.tri(0,0,0, 1,0,0, 0,1,0, 1,1,1)\n"
                           "  draw.quad('missing.png', 0,0,0, 1,0,0, 1,1,0, 0,1,0, 1,1,1)\n"
                           "  draw.rect(1, 2, 3, 4, 1,1,1)\n"
                           "  draw.text(1, 2, 'hi')\n"
                           "  gizmo.point(1, 2, 3)\n"
                           "end\n");
  {
    // The enclosing block destroys the editor before remove_all deletes the project folder it was
    // opened on.
    app::Editor editor{app::EditorInit{"t", dir}};
    editor.app.console.echo = false;
    auto e = editor.world.entities.spawn();
    editor.world.entities.insert(e, vexmora_core::ecs::Transform{});
    // The entry names the script by its bare file name, without the scripts folder or the .lua
    // ending.
    editor.world.entities.insert(
        e, vexmora_core::script::Scripts{{vexmora_core::script::ScriptEntry{"painter"}}});
    play::toggle_play(editor);
    // Three steps rather than one, so that a list which accumulated across frames would show 3
    // entries below instead of 1.
    for (int i = 0; i < 3; ++i) frame::play_frame_step(editor, 1.0f / 60.0f);
    const render::ScriptDrawing& d = editor.render.script_drawing;
    // Each frame replaces the last: one of each, not three.
    EXPECT_EQ(d.draw_lines.size(), 1u);
    EXPECT_EQ(d.draw_triangles.size(), 1u);
    EXPECT_TRUE(d.draw_quads.empty()) << "a quad whose texture does not resolve is dropped";
    EXPECT_EQ(d.screen_shapes.size(), 1u);
    EXPECT_EQ(d.screen_texts.size(), 1u);
    // The script's one gizmo call is gizmo.point, so a point arrives in the renderer as an entry
    // in the line list.
    EXPECT_EQ(d.gizmo_lines.size(), 1u);
    // The host's own lists are empty after the step because their contents were moved out, not
    // copied; otherwise the next frame would draw them again.
    EXPECT_TRUE(editor.script.draw_lines->borrow()->empty());
    EXPECT_TRUE(editor.script.gizmos->borrow()->empty());

    // A leftover line on the host's side, next to the lists the renderer still holds from the last
    // frame, gives the toggle something to clear in both places.
    editor.script.draw_lines->borrow_mut()->push_back({});
    play::toggle_play(editor);
    EXPECT_TRUE(editor.render.script_drawing.draw_lines.empty());
    EXPECT_TRUE(editor.render.script_drawing.gizmo_lines.empty());
    EXPECT_TRUE(editor.script.draw_lines->borrow()->empty());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace script_drawing_test
