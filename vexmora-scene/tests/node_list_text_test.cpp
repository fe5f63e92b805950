// Node lists as the compact text a host sends its peers: what each record
// writes and leaves out, how a list reads or is refused whole, and random
// lists that come back equal from both layouts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vexmora_scene/nodes_text.hpp"

namespace node_list_text_test {

namespace ron = vx_ron;
using namespace vexmora_scene;  // NOLINT: test-local namespace, not file scope
using vexmora_audio::source::AudioSource;
using vexmora_audio::source::AuxSend;

// Without the pretty layout the whole value comes out on one line, which lets the expected texts
// below be plain literals.
std::string compact(const auto& value) { return ron::to_string(value, ron::WriterConfig{.pretty = false}); }

// Writes the node as a list of one and cuts one character from each end, so "[(...)]" becomes
// "(...)". A failed write is recorded and gives an empty string, which then matches no expected
// text.
std::string node_text(const NodeDoc& node) {
  auto text = write_node_list(std::span<const NodeDoc>(&node, 1));
  EXPECT_TRUE(text) << text.error().message;
  if (!text) return {};
  EXPECT_TRUE(text->starts_with("[(") && text->ends_with(")]")) << *text;
  return text->substr(1, text->size() - 2);
}

// The text of a node with nothing set, without its closing parenthesis.
const std::string kPlainNodeHead =
    "(name:\"\",transform:(translation:(0.0,0.0,0.0),rotation:(0.0,0.0,0.0,1.0),scale:(1.0,1.0,1.0)),"
    "matter:Empty,scripts:[]";

TEST(NodeListText, NodeFieldsAreWrittenOnlyWhenSet) {
  EXPECT_EQ(node_text(NodeDoc{}), kPlainNodeHead + ")");

  // The text comes back normalised: 1 becomes 1.0, 1e-7 becomes 0.0000001, and scripts moves ahead
  // of tint because fields follow the declared order. The id is the largest 32-bit value and the
  // parent is one more, so parent has to hold wider numbers.
  auto node = read_node_list_text(
      "[(tint: Some((1, 0.5, 0, 1)), tint_ambient: Some(1e-7), visible: false, id: Some(4294967295),"
      " parent: Some(4294967296), scripts: [(kind: \"a\")])]");
  ASSERT_TRUE(node) << node.error().to_string();
  EXPECT_EQ(node_text(node->at(0)),
            "(name:\"\",transform:(translation:(0.0,0.0,0.0),rotation:(0.0,0.0,0.0,1.0),scale:(1.0,1.0,1.0)),"
            "matter:Empty,scripts:[(kind:\"a\",enabled:true,params:[])],tint:Some((1.0,0.5,0.0,1.0)),"
            "tint_ambient:Some(0.0000001),visible:false,id:Some(4294967295),parent:Some(4294967296))");

  // Lists and maps only when not empty, maps in byte order of their keys,
  // flags only at their unusual value, script lists only when not empty.
  NodeDoc n;
  // "b" goes in before "a" so that the sorted order in the text cannot come from the order of
  // insertion.
  n.extras.edit().object_materials["b"] = MaterialDoc{};
  n.extras.edit().object_materials["a"].unlit = true;
  n.extras.edit().sorting = std::pair<std::string, std::int32_t>{"", -3};
  // An option is written because it is set, whatever it holds, so even -0.0 appears here. A plain
  // field holding -0.0 is left out instead, as the camera snap case below shows.
  n.extras.edit().tint_ambient = -0.0f;
  n.collidable = true;
  n.cast_shadow = false;
  n.scripts.push_back(ScriptDoc{.kind = "s", .refs = {{"target", "../door"}}});
  n.name = "say \"hi\"\\\n'";
  const std::string text = node_text(n);
  // Quote, backslash and newline are escaped, and so is the apostrophe, although the string is
  // delimited by double quotes.
  EXPECT_NE(text.find("(name:\"say \\\"hi\\\"\\\\\\n\\'\","), std::string::npos) << text;
  // The searched text runs from the end of scripts into object_materials, so it also pins that the
  // two fields are neighbours in this order.
  EXPECT_NE(text.find("scripts:[(kind:\"s\",enabled:true,params:[],refs:[(\"target\",\"../door\")])],"
                      "object_materials:{\"a\":(color:"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("unlit:true,ambient:1.0,alpha:1.0),\"b\":(color:"), std::string::npos) << text;
  // The last parenthesis closes the node, so sorting is also shown to be the final field.
  EXPECT_NE(text.find(",tint_ambient:Some(-0.0),collidable:true,cast_shadow:false,sorting:Some((\"\",-3)))"),
            std::string::npos)
      << text;
  // An unset option is dropped together with its name, so no None may turn up in the text.
  EXPECT_EQ(text.find("None"), std::string::npos) << text;
}

// Each component record in its node, written after the plain node's fields.
TEST(NodeListText, ComponentRecordsWriteTheirLines) {
  // field is the whole text expected after the plain node's fields. A case should therefore set
  // one component and leave the rest of the node alone.
  struct Case {
    const char* label;
    NodeDoc node;
    std::string field;
  };
  std::vector<Case> cases;
  // Starts each case from a fresh node, so nothing set for one case can show up in the text of
  // another.
  auto add = [&](const char* label, auto set, std::string field) {
    NodeDoc n;
    set(n);
    cases.push_back({label, std::move(n), std::move(field)});
  };
  // Turns an edit of a camera into a setter for a node, so a case states just what differs from
  // the default camera. The inner lambda must capture edit by copy, since it is returned and
  // outlives the parameter.
  auto cam = [](auto edit) {
    return [edit](NodeDoc& n) {
      Camera2DDoc c;
      edit(c);
      n.extras.edit().camera_2d = c;
    };
  };
  // smoothing is written even at its default, while the other camera fields appear once they
  // differ.
  add("camera defaults", cam([](Camera2DDoc&) {}), "camera_2d:Some((smoothing:0.15))");
  add("camera follow", cam([](Camera2DDoc& c) {
        c.follow = "player";
        c.dead_zone = {0.0f, 1.0f};
      }),
      "camera_2d:Some((follow:\"player\",smoothing:0.15,dead_zone:(0.0,1.0)))");
  // Turning the limits on does not bring out the limit values themselves, which are still at their
  // defaults.
  add("camera limits on, at zero", cam([](Camera2DDoc& c) { c.limits_on = true; }),
      "camera_2d:Some((smoothing:0.15,limits_on:true))");
  // A limit is kept in the text while limits_on is false, so switching the limits off does not
  // lose the numbers.
  add("camera limit off but set", cam([](Camera2DDoc& c) { c.limit_max = {10.0f, 5.0f}; }),
      "camera_2d:Some((smoothing:0.15,limit_max:(10.0,5.0)))");
  add("camera limit_min alone", cam([](Camera2DDoc& c) { c.limit_min = {0.0f, -2.0f}; }),
      "camera_2d:Some((smoothing:0.15,limit_min:(0.0,-2.0)))");
  // -0.0 compares equal to the default 0.0, so the field is left out and its sign is lost on
  // reading.
  add("camera snap -0", cam([](Camera2DDoc& c) { c.pixel_snap = -0.0f; }), "camera_2d:Some((smoothing:0.15))");
  // NaN is unequal to everything, itself included, so the comparison with the default counts it as
  // set and it is written.
  add("camera snap NaN", cam([](Camera2DDoc& c) { c.pixel_snap = std::nanf(""); }),
      "camera_2d:Some((smoothing:0.15,pixel_snap:NaN))");

  // capsule is written even when false, whereas boxed, mode, slope_limit, align_up, mass, assembly
  // and pushbox_only are missing while they hold their defaults.
  add("body defaults", [](NodeDoc& n) { n.rigidbody = RigidBodyDoc{}; },
      "rigidbody:Some((capsule:false,radius:0.5,height:2.0,half_extents:(0.5,0.5,0.5),restitution:0.0,"
      "friction:0.3,gravity:true,lock_pos:(false,false,false),two_d:false,lock_rot:(false,false,false)))");
  add("body kinematic capsule",
      [](NodeDoc& n) {
        // Designated initialisers have to follow the order of declaration, which here matches the
        // order of the fields in the text.
        n.rigidbody = RigidBodyDoc{.capsule = true, .mode = BodyModeDoc::Kinematic, .gravity = false, .mass = 4.0f};
      },
      "rigidbody:Some((capsule:true,mode:Kinematic,radius:0.5,height:2.0,half_extents:(0.5,0.5,0.5),"
      "restitution:0.0,friction:0.3,gravity:false,lock_pos:(false,false,false),two_d:false,"
      "lock_rot:(false,false,false),mass:4.0))");
  add("body static box",
      [](NodeDoc& n) {
        // Brings out the fields the default body leaves out and pins their places: boxed comes
        // before mode, slope_limit between friction and gravity, and align_up after lock_rot.
        n.rigidbody = RigidBodyDoc{.boxed = true,
                                   .mode = BodyModeDoc::Static,
                                   .slope_limit = 45.0f,
                                   .lock_pos = {false, true, false},
                                   .align_up = true,
                                   .mass = 2.0f,
                                   .assembly = true,
                                   .pushbox_only = true};
      },
      "rigidbody:Some((capsule:false,boxed:true,mode:Static,radius:0.5,height:2.0,half_extents:(0.5,0.5,0.5),"
      "restitution:0.0,friction:0.3,slope_limit:45.0,gravity:true,lock_pos:(false,true,false),two_d:false,"
      "lock_rot:(false,false,false),align_up:true,mass:2.0,assembly:true,pushbox_only:true))");

  // These three flags start out true and are written either way. The other flags are added only
  // when true, as the next cases show.
  add("net defaults", [](NodeDoc& n) { n.extras.edit().net = ReplicatedDoc{}; },
      "net:Some((transform:true,animator:true,interp:true))");
  add("net all off",
      [](NodeDoc& n) { n.extras.edit().net = ReplicatedDoc{.transform = false, .animator = false, .interp = false}; },
      "net:Some((transform:false,animator:false,interp:false))");
  // The delay is written although interp is off, so its presence depends on its own value alone.
  add("net delay 7",
      [](NodeDoc& n) {
        n.extras.edit().net =
            ReplicatedDoc{.transform = false, .animator = false, .interp = false, .interp_delay = 7};
      },
      "net:Some((transform:false,animator:false,interp:false,interp_delay:7))");
  add("net every flag",
      [](NodeDoc& n) {
        n.extras.edit().net =
            ReplicatedDoc{.predicted = true, .rollback = true, .physics = true, .always_relevant = true};
      },
      "net:Some((predicted:true,rollback:true,transform:true,physics:true,animator:true,interp:true,"
      "always_relevant:true))");

  // Holds what follows soi in a default body, closing parentheses included. The atmosphere case
  // cannot use it, because parent goes in before a and atmo_color before atmo_height.
  const std::string celestial_tail =
      "a:0.0,e:0.0,i:0.0,lan:0.0,arg_pe:0.0,m0:0.0,atmo_height:0.0,atmo_density:1.0,clouds:0.0,"
      "luminosity:0.0,star_color:(1.0,0.97,0.9),occluder_radius:0.0))";
  add("celestial defaults", [](NodeDoc& n) { n.extras.edit().celestial = CelestialBodyDoc{}; },
      "celestial:Some((mu:1000000.0,body_radius:30.0,soi:0.0," + celestial_tail);
  // Two fields left out by default, parent and atmo_color, appear in the middle of the record and
  // not at its end.
  add("celestial atmosphere",
      [](NodeDoc& n) { n.extras.edit().celestial = CelestialBodyDoc{.parent = "sun", .atmo_color = {0, 0, 0.1f}}; },
      "celestial:Some((mu:1000000.0,body_radius:30.0,soi:0.0,parent:\"sun\",a:0.0,e:0.0,i:0.0,lan:0.0,"
      "arg_pe:0.0,m0:0.0,atmo_color:(0.0,0.0,0.1),atmo_height:0.0,atmo_density:1.0,clouds:0.0,"
      "luminosity:0.0,star_color:(1.0,0.97,0.9),occluder_radius:0.0))");

  // The empty asset name is written too, since this record does not drop fields that hold their
  // defaults.
  add("particles", [](NodeDoc& n) { n.extras.edit().particles = ParticleSystemDoc{}; },
      "particles:Some((asset:\"\",play_on_start:true))");
  add("attachment", [](NodeDoc& n) { n.attachment = AttachmentDoc{}; },
      "attachment:Some((bone:\"\",offset:(translation:(0.0,0.0,0.0),rotation:(0.0,0.0,0.0,1.0),"
      "scale:(1.0,1.0,1.0))))");

  // Common start of the audio parameters at their defaults. It stops before track, so a case can
  // supply the track, the end behaviour and the optional fields after them.
  const std::string params_head =
      "params:(volume:1.0,pitch:1.0,pan:0.0,mode:Spatial,falloff:Inverse,min_distance:2.0,max_distance:50.0,";
  add("audio music", [](NodeDoc& n) { n.audio = AudioSource{.clip = "music"}; },
      "audio:Some((clip:\"music\"," + params_head + "track:\"\",end:Stop),play_on_start:true))");
  add("audio with a send",
      [](NodeDoc& n) {
        n.audio = AudioSource{};
        n.audio->params.track = "music";
        n.audio->params.sends.push_back(AuxSend{"Master", 0.5f});
      },
      "audio:Some((clip:\"\"," + params_head +
          "track:\"music\",end:Stop,sends:[(track:\"Master\",level:0.5)]),play_on_start:true))");
  // A level of 9 goes out unchanged, so writing does not clamp it. The lowpass of -0.0 equals the
  // default and is left out.
  add("audio loud send, lowpass -0",
      [](NodeDoc& n) {
        n.audio = AudioSource{};
        n.audio->params.sends.push_back(AuxSend{"fx", 9.0f});
        n.audio->params.lowpass = -0.0f;
      },
      "audio:Some((clip:\"\"," + params_head + "track:\"\",end:Stop,sends:[(track:\"fx\",level:9.0)]),"
      "play_on_start:true))");
  // Sets the fields that params_head fixes, so the expected text is spelled out in full. Here
  // lowpass is NaN and therefore written, after end.
  add("audio lowpass NaN",
      [](NodeDoc& n) {
        n.audio = AudioSource{.play_on_start = false};
        n.audio->params.lowpass = std::nanf("");
        n.audio->params.mode = vexmora_audio::source::SpatialMode::Flat;
        n.audio->params.end = vexmora_audio::source::EndBehavior::Loop;
      },
      "audio:Some((clip:\"\",params:(volume:1.0,pitch:1.0,pan:0.0,mode:Flat,falloff:Inverse,min_distance:2.0,"
      "max_distance:50.0,track:\"\",end:Loop,lowpass:NaN),play_on_start:false))");

  add("ui element defaults", [](NodeDoc& n) { n.ui = vexmora_ui::ElementSpec{}; },
      "ui:Some((place:Free(pos:(0.0,0.0)),size:(Fit,Fit),visible:true,opacity:1.0))");
  // z is written although it is 0, and so are the other fields this case leaves at their defaults.
  add("ui layer", [](NodeDoc& n) { n.ui_layer = vexmora_ui::UiLayer{.design_height = 720.0f, .z = 0}; },
      "ui_layer:Some((design_height:720.0,reference_width:1280.0,scale_mode:MatchHeight,match_wh:0.5,z:0,"
      "enabled:true,space:Screen,canvas_scale:0.01))");

  for (const Case& c : cases) {
    // Comparing the complete node, and not just searching for the field, also proves that the
    // component brought no other field with it.
    EXPECT_EQ(node_text(c.node), kPlainNodeHead + "," + c.field + ")") << c.label;
    // And every one reads back equal, but for the -0.0 left out.
    auto back = read_node_list_text("[" + node_text(c.node) + "]");
    ASSERT_TRUE(back) << c.label << ": " << back.error().to_string();
    // The texts are compared and not the nodes, because a NaN that came back correctly would still
    // make the nodes unequal.
    EXPECT_EQ(node_text(back->at(0)), node_text(c.node)) << c.label;
  }
}

TEST(NodeListText, MaterialsWriteTheirElevenFieldsAndWhatDiffers) {
  const std::string plain =
      "(color:(1.0,1.0,1.0),emissive:(0.0,0.0,0.0),emissive_strength:0.0,specular:(1.0,1.0,1.0),shininess:16.0,"
      "specular_strength:0.0,rim:(0.0,0.0,0.0),rim_strength:0.0,unlit:false,ambient:1.0,alpha:1.0)";
  EXPECT_EQ(compact(MaterialDoc{}), plain);
  // Dropping the closing parenthesis lets a case append its extra fields before the record is
  // closed again.
  const std::string plain_head = plain.substr(0, plain.size() - 1);

  // set is a plain function pointer, so the lambdas in the table cannot capture anything.
  struct Case {
    const char* label;
    void (*set)(MaterialDoc&);
    std::string text;  // written in full when it starts with "(", else what follows the plain fields
  };
  // The thickness cases bracket the tolerance around 0.5. The next float above is about 0.00000006
  // away and three floats below about 0.00000009, and both are left out; two floats above is about
  // 0.00000012 away and is written. The fog case gives its full text because fog falls between
  // unlit and ambient, not after the plain fields.
  const std::vector<Case> cases = {
      {"fog off", [](MaterialDoc& m) { m.fog = false; },
       "(color:(1.0,1.0,1.0),emissive:(0.0,0.0,0.0),emissive_strength:0.0,specular:(1.0,1.0,1.0),"
       "shininess:16.0,specular_strength:0.0,rim:(0.0,0.0,0.0),rim_strength:0.0,unlit:false,fog:false,"
       "ambient:1.0,alpha:1.0)"},
      {"ior 1.5", [](MaterialDoc& m) { m.ior = 1.5f; }, ""},
      {"ior next above", [](MaterialDoc& m) { m.ior = std::nextafter(1.5f, 2.0f); }, ",ior:1.5000001"},
      {"thickness next above", [](MaterialDoc& m) { m.thickness = std::nextafter(0.5f, 1.0f); }, ""},
      {"thickness three below", [](MaterialDoc& m) { m.thickness = 0.4999999f; }, ""},
      {"thickness two above", [](MaterialDoc& m) { m.thickness = 0.5000001f; }, ",thickness:0.5000001"},
      {"thickness NaN", [](MaterialDoc& m) { m.thickness = std::nanf(""); }, ",thickness:NaN"},
      {"roughness 0.5", [](MaterialDoc& m) { m.roughness = 0.5f; }, ""},
      {"roughness 0.4999", [](MaterialDoc& m) { m.roughness = 0.4999f; }, ",roughness:0.4999"},
      {"metallic -0", [](MaterialDoc& m) { m.metallic = -0.0f; }, ""},
      {"retro vertex lit", [](MaterialDoc& m) { m.retro.vertex_lit = true; }, ",retro:(vertex_lit:true)"},
      {"retro exempt", [](MaterialDoc& m) { m.retro.exempt = true; }, ",retro:(exempt:true)"},
      {"retro jitter", [](MaterialDoc& m) { m.retro = RetroDoc{.jitter = 0.5f, .dither_alpha = true}; },
       ",retro:(jitter:0.5,dither_alpha:true)"},
      {"retro jitter NaN", [](MaterialDoc& m) { m.retro.jitter = std::nanf(""); }, ",retro:(jitter:NaN)"},
      {"shading", [](MaterialDoc& m) { m.shading = ShadingDoc::Physical; }, ",shading:Physical"},
      {"shader textures", [](MaterialDoc& m) { m.shader_textures = {{"b", "y"}, {"a", "x"}}; },
       ",shader_textures:{\"a\":\"x\",\"b\":\"y\"}"},
      {"tilings",
       [](MaterialDoc& m) {
         // Inserted in reverse to show sorting by key. A tiling at its defaults still writes its
         // kind and fields, because the map entry itself counts as content.
         m.shader_tiling.emplace("b", TriplanarTilingDoc{.scale = 2.0f, .blend = 0.25f});
         m.shader_tiling.emplace("a", UvTilingDoc{});
         m.tiling = UvTilingDoc{.count = {2.0f, 2.0f}};
       },
       ",tiling:Some(Uv(count:(2.0,2.0),offset:(0.0,0.0),rotation:0.0)),shader_tiling:{\"a\":Uv(count:(0.0,0.0),"
       "offset:(0.0,0.0),rotation:0.0),\"b\":Triplanar(scale:2.0,blend:0.25)}"},
      {"everything optional, in order",
       [](MaterialDoc& m) {
         // Each value is moved off its default, which for occlusion_strength and reflectivity
         // means setting 0. Most of these fields follow alpha, but texture comes straight after
         // color.
         m.texture = "t";
         m.shader = "s";
         m.shader_params["p"] = {1, 2, 3, 4};
         m.shader_textures["d"] = "noise";
         m.sheet_cols = 4;
         m.sheet_rows = 2;
         m.cell = 1;
         m.normal_map = "n";
         m.normal_strength = 0.5f;
         m.roughness_map = "r";
         m.metallic_map = "m";
         m.metallic = 1.0f;
         m.ao_map = "o";
         m.occlusion_strength = 0.0f;
         m.reflectivity = 0.0f;
         m.transmission = 1.0f;
         m.source = "src";
       },
       "(color:(1.0,1.0,1.0),texture:Some(\"t\"),emissive:(0.0,0.0,0.0),emissive_strength:0.0,"
       "specular:(1.0,1.0,1.0),shininess:16.0,specular_strength:0.0,rim:(0.0,0.0,0.0),rim_strength:0.0,"
       "unlit:false,ambient:1.0,alpha:1.0,shader:Some(\"s\"),shader_params:{\"p\":(1.0,2.0,3.0,4.0)},"
       "shader_textures:{\"d\":\"noise\"},sheet_cols:4,sheet_rows:2,cell:1,normal_map:Some(\"n\"),"
       "normal_strength:0.5,roughness_map:Some(\"r\"),metallic_map:Some(\"m\"),metallic:1.0,ao_map:Some(\"o\"),"
       "occlusion_strength:0.0,reflectivity:0.0,transmission:1.0,source:Some(\"src\"))"},
  };
  for (const Case& c : cases) {
    MaterialDoc m;
    c.set(m);
    // An empty case text yields the plain material again, which is how the table says that a value
    // is left out.
    const std::string want = c.text.starts_with("(") ? c.text : plain_head + c.text + ")";
    EXPECT_EQ(compact(m), want) << c.label;
  }
  // Left out within the tolerance, 0.50000006 reads back as 0.5.
  MaterialDoc near;
  // Shows the cost of the tolerance: the written text has no thickness, so the reader fills in
  // exactly 0.5 and the small difference is gone.
  near.thickness = std::nextafter(0.5f, 1.0f);
  auto back = ron::from_str<MaterialDoc>(compact(near));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->thickness, 0.5f);
}

TEST(NodeListText, MatterWritesItsFieldsAndWhatDiffers) {
  using namespace matter_doc;  // NOLINT: function scope
  // Builds a default point light, applies the edit and wraps the result as matter, so each case
  // names just its changes.
  auto light = [](auto set) {
    PointLight l;
    set(l);
    return MatterDoc(l);
  };
  // Both namespaces in use here have a MapMesh, one the matter and one its geometry, so each use
  // must be qualified to avoid ambiguity.
  matter_doc::MapMesh tri;
  tri.geo = vexmora_scene::MapMesh{.verts = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, .faces = {MapFace{{0, 1, 2}, 0}}};
  // A copy of the triangle with a default shape spec added. The spec is optional, but once set it
  // writes its fields even at their defaults.
  matter_doc::MapMesh solid = tri;
  solid.geo->spec = MapShapeSpec{};
  PostProcess shaders;
  // The second shader is disabled and has no parameters, so its params field should be missing
  // while enabled is still written.
  shaders.screen_shaders = {ScreenShaderDoc{.shader = "vignette", .params = {{"tint", {1.0f, 0.5f, 0.5f, 1.0f}}}},
                            ScreenShaderDoc{.shader = "grain", .enabled = false}};
  shaders.dof_range = 4.0f;
  PostProcess far_focus;
  // 5 is the default range, so this value must give the same text as an untouched PostProcess,
  // whereas the 4 above must be written.
  far_focus.dof_range = 5.0f;
  // Left without its closing parenthesis so that the cases can add further fields to it.
  const std::string post =
      "PostProcess(enabled:true,bloom:false,bloom_threshold:1.0,bloom_intensity:0.7,vignette:false,"
      "vignette_strength:0.5,vignette_radius:0.7,ao:ScreenSpace,ao_strength:0.7,ao_radius:0.5,posterize_bands:0,"
      "posterize_dither:false,posterize_chroma:false";
  // Very small numbers are written as plain decimals, 0.000001 and not with an exponent. A pair is
  // written whole when one half differs, as in pivot (0.5,0.6). Tilemap writes its empty data but
  // leaves out an unset tileset.
  const std::vector<std::pair<MatterDoc, std::string>> cases = {
      {MatterDoc{}, "Empty"},
      {Primitive{ShapeDoc::Cube, {1, 0, 0}}, "Primitive(shape:Cube,color:(1.0,0.0,0.0))"},
      {Primitive{ShapeDoc::Sphere, {0.1f, 0, 0}}, "Primitive(shape:Sphere,color:(0.1,0.0,0.0))"},
      {Blob{100.0f}, "Blob(scale:100.0)"},
      {Blob{0.000001f}, "Blob(scale:0.000001)"},
      {Terrain{}, "Terrain(id:0)"},
      {Terrain{3, TerrainCollisionDoc::Field}, "Terrain(id:3,collision:Field)"},
      {matter_doc::MapMesh{.id = 2}, "MapMesh(id:2)"},
      {tri,
       "MapMesh(id:0,geo:Some((verts:[(0.0,0.0,0.0),(1.0,0.0,0.0),(0.0,0.0,1.0)],faces:[(verts:[0,1,2],slot:0)],"
       "slots:[])))"},
      {solid,
       "MapMesh(id:0,geo:Some((verts:[(0.0,0.0,0.0),(1.0,0.0,0.0),(0.0,0.0,1.0)],faces:[(verts:[0,1,2],slot:0)],"
       "slots:[],spec:Some((kind:Box,half:(1.0,1.0,1.0),sides:16,rings:8,steps:8,arch_segments:8,arch_width:0.6,"
       "arch_height:0.75)))))"},
      {Camera{}, "Camera(fov_y:1.0471976,active:false)"},
      {Camera{.target_w = 481}, "Camera(fov_y:1.0471976,active:false,target_w:481)"},
      {Camera{.active = true, .target = "rt:mini", .cull_mask = 5, .target_h = 90, .target_hz = 30, .ortho = true,
              .ortho_height = 4},
       "Camera(fov_y:1.0471976,active:true,target:\"rt:mini\",cull_mask:5,target_h:90,target_hz:30.0,ortho:true,"
       "ortho_height:4.0)"},
      {light([](PointLight&) {}), "PointLight(color:(1.0,1.0,1.0),intensity:1.0,range:10.0)"},
      {light([](PointLight& l) { l.shape = light_shape_doc::Rect{2.0f, 1.0f, false}; }),
       "PointLight(color:(1.0,1.0,1.0),intensity:1.0,range:10.0,shape:Rect(width:2.0,height:1.0,two_sided:false))"},
      {light([](PointLight& l) { l.shape = light_shape_doc::Disk{0.5f, false}; }),
       "PointLight(color:(1.0,1.0,1.0),intensity:1.0,range:10.0,shape:Disk(radius:0.5,two_sided:false))"},
      {light([](PointLight& l) {
         l.shadows = true;
         l.spot = SpotDoc{30.0f, 0.25f};
       }),
       "PointLight(color:(1.0,1.0,1.0),intensity:1.0,range:10.0,shadows:true,spot:Some((angle:30.0,softness:0.25)))"},
      {Sprite{.pivot = {0.5f, 0.6f}}, "Sprite(ppu:0.0,size:1.0,cell:0,pivot:(0.5,0.6))"},
      {Sprite{.flip_y = true}, "Sprite(ppu:0.0,size:1.0,cell:0,flip_y:true)"},
      {Sprite{}, "Sprite(ppu:0.0,size:1.0,cell:0)"},
      {Skybox{}, "Skybox(color:(0.5,0.5,0.52),size:500.0,tint:(1.0,1.0,1.0))"},
      {Skybox{.texture = "sky.png", .shader = "stars", .shader_params = {{"k", {1, 1, 1, 1}}}},
       "Skybox(color:(0.5,0.5,0.52),size:500.0,texture:Some(\"sky.png\"),tint:(1.0,1.0,1.0),shader:Some(\"stars\"),"
       "shader_params:{\"k\":(1.0,1.0,1.0,1.0)})"},
      {Tilemap{}, "Tilemap(cols:0,rows:0,tile:1.0,data:[])"},
      {Tilemap{.cols = 2, .rows = 1, .data = {7, 0}, .tileset = "grass"},
       "Tilemap(cols:2,rows:1,tile:1.0,data:[7,0],tileset:\"grass\")"},
      {PostProcess{}, post + ")"},
      {far_focus, post + ")"},
      {shaders, post + ",dof_range:4.0,screen_shaders:[(shader:\"vignette\",enabled:true,params:{\"tint\":"
                       "(1.0,0.5,0.5,1.0)}),(shader:\"grain\",enabled:false)])"},
  };
  for (const auto& [matter, want] : cases) {
    EXPECT_EQ(compact(matter), want);
    // Reads the expected literal, not the writer's output, so a mistake shared by writer and
    // reader cannot hide. The values hold no NaN or -0.0, so real equality can be checked.
    auto back = ron::from_str<MatterDoc>(want);
    ASSERT_TRUE(back) << want << ": " << back.error().to_string();
    EXPECT_EQ(*back, matter) << want;
  }
}

TEST(NodeListText, ListsReadWholeOrFailWithTheReadersError) {
  // An empty error marks a text that must read, and nodes then gives the expected count. For
  // refused texts the count is not looked at.
  struct Case {
    std::string text;
    std::string error;  // empty when the text reads
    std::size_t nodes = 0;
  };
  // The brackets are balanced, so the one thing wrong with this text is its depth of 130 nested
  // lists.
  const std::string deep = "[(x: " + std::string(130, '[') + std::string(130, ']') + ")]";
  // Positions point at the first character that could not be used, after blanks and comments: "["
  // fails at 1:2, past its end, and a comment line followed by nothing at 2:1. In the Nothing case
  // the first node is fine, yet the whole list is refused at 1:24. The deep text checks just its
  // line, since the column depends on the limit.
  const std::vector<Case> cases = {
      {"[]", "", 0},
      {"[ /* none */ ]", "", 0},
      {"", "1:1: Expected opening `[`"},
      {"  // c\n", "2:1: Expected opening `[`"},
      {"[", "1:2: Unexpected end of RON"},
      {"[(),", "1:5: Unexpected end of RON"},
      {"NodeDoc()", "1:1: Expected opening `[`"},
      {"[()()]", "1:4: Expected comma"},
      {"[Node()]", "1:2: Expected struct `NodeDoc` but found `Node`"},
      {"[NodeDoc(), (), NodeDoc(name: \"c\"),]", "", 3},
      {"[] // c", "", 0},
      {"[] x", "1:4: Non-whitespace trailing characters"},
      {"[(name: \"a\"), (matter: Nothing)]", "1:24: Unexpected variant named `Nothing` in enum `MatterDoc`"},
      {"[(name: \"a\", name: \"b\")]", "1:14: Unexpected duplicate field `name` in `NodeDoc`"},
      {"[(tint: (1, 1, 1, 1))]", "1:9: Expected option"},
      {"#![enable(implicit_some)]\n[(tint: (1, 1, 1, 1), future_field: [1, (a: 2)])]", "", 1},
      {deep, "1:"},
  };
  for (const Case& c : cases) {
    auto nodes = read_node_list_text(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(nodes) << c.text << ": " << nodes.error().to_string();
      EXPECT_EQ(nodes->size(), c.nodes) << c.text;
    } else {
      ASSERT_FALSE(nodes) << c.text;
      // A prefix is enough because some messages go on, such as the list of expected variants
      // after an unknown one.
      EXPECT_TRUE(nodes.error().to_string().starts_with(c.error)) << c.text << ": " << nodes.error().to_string();
    }
  }
  // The error keeps its kind and names, not only its text.
  auto named = read_node_list_text("[Node()]");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().kind, ron::ErrorKind::ExpectedDifferentStructName);
  EXPECT_EQ(named.error().name, "NodeDoc");
  EXPECT_EQ(named.error().found, "Node");
  // error() is called here without a check first. The loop above has already asserted that these
  // texts are refused and would have left the test otherwise.
  EXPECT_EQ(read_node_list_text("").error().kind, ron::ErrorKind::ExpectedArray);
  EXPECT_EQ(read_node_list_text("[").error().kind, ron::ErrorKind::Eof);
  auto too_deep = read_node_list_text(deep);
  EXPECT_EQ(too_deep.error().kind, ron::ErrorKind::ExceededRecursionLimit);
  EXPECT_NE(too_deep.error().message.find("recursion limit"), std::string::npos);

  auto implicit = read_node_list_text("#![enable(implicit_some)]\n[(tint: (1, 1, 1, 1))]");
  ASSERT_TRUE(implicit);
  // The written integers arrive as floats in an option that is set, although the text has no Some.
  EXPECT_EQ(implicit->at(0).extras->tint, (std::array<float, 4>{1, 1, 1, 1}));
  // Extensions come from the text alone: one read does not leave them on for the next.
  EXPECT_FALSE(read_node_list_text("[(tint: (1, 1, 1, 1))]"));
}

// ---------------------------------------------------------------------------
// Random node lists: every declared field filled, from the declarations
// themselves, so a field added later is covered without a change here.
// ---------------------------------------------------------------------------

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
// Boxed counts as an optional because fill treats both alike, emptying them with reset() and
// creating a value with emplace().
template <class T>
struct IsOptional<vexmora_core::Boxed<T>> : std::true_type {};
template <class T>
struct IsBoxedValue : std::false_type {};
// Kept apart from the optionals because the content of a BoxedValue is reached through edit() and
// not through emplace().
template <class T>
struct IsBoxedValue<vexmora_core::BoxedValue<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
// The comparator and allocator are parameters too, so that a map with its own ordering is still
// recognised.
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsPairOrTuple : std::false_type {};
// Pairs and tuples share one trait since std::apply can walk both.
template <class A, class B>
struct IsPairOrTuple<std::pair<A, B>> : std::true_type {};
template <class... T>
struct IsPairOrTuple<std::tuple<T...>> : std::true_type {};

// Fills values at random by their type. fill chooses a form at compile time and calls itself for
// elements, alternatives and record fields, down to the plain types. All draws come from one
// engine, so a value depends on the seed and on everything drawn before it.
class RandomDocs {
 public:
  // The same seed repeats the same lists with one standard library. Another may differ, because
  // the standard does not fix how uniform_int_distribution uses the engine.
  explicit RandomDocs(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1, both included. n must be at least 1, because n - 1 would wrap round to the
  // largest value for 0.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // below(100) gives 0 to 99, so 60 is true for 0 to 59, 0 is never true and 100 is always true.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  // Finite, never -0.0 (which reads back as 0.0 where it is left out).
  float any_float() {
    // Several picks are field defaults, such as 0.15 for smoothing and 1.0471976 for fov_y, so
    // fields are often left out as well as written. 16777217 has no float of its own and is stored
    // as 16777216.
    static constexpr float kPicks[] = {0.0f, 1.0f, 0.5f, 2.0f, 100.0f, 0.000001f, 0.1f, -3.25f, 1e-7f, 1.5f,
                                       60.0f, 0.15f, 3.4e38f, -1e-30f, 1.0471976f, 16777217.0f};
    if (chance(60)) return kPicks[below(std::size(kPicks))];
    for (;;) {
      // Taking random bits as a float spreads the values over all exponents, which a uniform range
      // would not do. It can also yield NaN, infinity or -0.0, so the loop draws again until the
      // value can be compared after reading.
      const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
      // The sign bit has to be tested separately because -0.0 == 0.0 is true.
      if (std::isfinite(f) && !(f == 0.0f && std::signbit(f))) return f;
    }
  }
  // Works as any_float does, but uses all 64 bits of a draw.
  double any_double() {
    static constexpr double kPicks[] = {0.0, 1.0, 1e6, 30.0, -1.0, 0.1, 6.02214076e23, 1e-300};
    if (chance(60)) return kPicks[below(std::size(kPicks))];
    for (;;) {
      const double d = std::bit_cast<double>(static_cast<std::uint64_t>(rng_()));
      if (std::isfinite(d) && !(d == 0.0 && std::signbit(d))) return d;
    }
  }
  std::string any_text() {
    // Covers the empty string, characters that need escaping, line breaks and multi-byte UTF-8. A
    // fixed set keeps the text valid UTF-8, which random bytes would not be.
    static const char* const kPicks[] = {"",        "a",           "player",     "say \"hi\"\\ it's",
                                         "two\nlines\r\tand a tab", "caf\xC3\xA9", "e\xCC\x81", "\xF0\x9F\x98\x80",
                                         "rt:view", "pkg://x/y.png", "\x7F\xC2\xA0 odd spaces"};
    return kPicks[below(std::size(kPicks))];
  }

  // The first matching branch wins, so their order matters: bool and char32_t are integral types
  // and must come before the integer branch. Types with rules of their own, such as Size, stand
  // ahead of the general branches for declared types.
  template <class T>
  void fill(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      v = chance(50);
    } else if constexpr (std::is_same_v<T, float>) {
      v = any_float();
    } else if constexpr (std::is_same_v<T, double>) {
      v = any_double();
    } else if constexpr (std::is_same_v<T, char32_t>) {
      // Picked from a list because a random integer could land on a surrogate or beyond the
      // Unicode range.
      static constexpr char32_t kPicks[] = {U'*', U'\'', U'\\', U'\u2022', U'\u00E9', U'\U0001F600', U'"'};
      v = kPicks[below(std::size(kPicks))];
    } else if constexpr (std::is_integral_v<T>) {
      // Half the draws are 0 to 7. Of the rest about 15 percent of the total is the maximum, 10.5
      // percent the minimum, and the remaining 24.5 percent random bits cut to the type. For
      // unsigned types the minimum is another 0.
      if (chance(50)) v = static_cast<T>(below(8));
      else if (chance(30)) v = std::numeric_limits<T>::max();
      else if (chance(30)) v = std::numeric_limits<T>::min();
      else v = static_cast<T>(rng_());
    } else if constexpr (std::is_same_v<T, std::string>) {
      v = any_text();
    } else if constexpr (std::is_same_v<T, vexmora_core::math::Vec3>) {
      v = {any_float(), any_float(), any_float()};
    } else if constexpr (std::is_same_v<T, Size>) {
      v.kind = static_cast<Size::Kind>(below(4));
      // Fit is written as a bare word with no number, so any other value here would be lost and
      // the node would not come back equal.
      v.value = v.kind == Size::Kind::Fit ? 0.0f : any_float();
    } else if constexpr (std::is_same_v<T, OneOrFour>) {
      // Half the time one number is drawn and copied to all the values, a match that separate
      // draws would seldom give.
      if (chance(50)) v.values.fill(any_float());
      else fill(v.values);
    } else if constexpr (IsOptional<T>::value) {
      // About a third are left empty. Otherwise emplace creates a default value and returns it to
      // be filled in place.
      if (chance(35)) v.reset();
      else fill(v.emplace());
    } else if constexpr (IsBoxedValue<T>::value) {
      if (chance(20)) v.reset();
      else fill(v.edit());
    } else if constexpr (IsVector<T>::value) {
      // Up to three elements, with none in about a quarter of the cases, so empty lists come up
      // regularly.
      v.clear();
      const std::size_t n = below(4);
      for (std::size_t i = 0; i < n; ++i) {
        typename T::value_type e{};
        fill(e);
        v.push_back(std::move(e));
      }
    } else if constexpr (IsMap<T>::value) {
      v.clear();
      const std::size_t n = below(3);
      for (std::size_t i = 0; i < n; ++i) {
        typename T::key_type k{};
        typename T::mapped_type m{};
        fill(k);
        fill(m);
        // A key drawn twice overwrites its first entry, so the map may end up smaller than n.
        v.insert_or_assign(std::move(k), std::move(m));
      }
    } else if constexpr (IsArray<T>::value) {
      for (auto& e : v) fill(e);
    } else if constexpr (IsPairOrTuple<T>::value) {
      // The comma fold runs from left to right, which keeps the order of the draws the same from
      // run to run.
      std::apply([this](auto&... e) { (fill(e), ...); }, v);
    } else if constexpr (ron::DeclaredEnum<T>) {
      // The index is used as the value, so this expects a declared enum to number its variants
      // from 0 without gaps.
      v = static_cast<T>(below(ron::enum_decl<T>.variants.size()));
    } else if constexpr (ron::DeclaredVariant<T>) {
      fill_alternative(v, below(std::variant_size_v<ron::detail::std_variant_t<T>>));
    } else if constexpr (ron::DeclaredRecord<T>) {
      // Starting from a default value matters because fill_record skips read-only fields, which
      // would otherwise keep whatever v held before.
      v = T{};
      fill_record(v, ron_record(ron::Tag<T>{}));
    } else if constexpr (std::is_empty_v<T>) {
      // a unit variant's alternative
    } else {
      // The condition depends on T, so it fails only when a type reaches this branch. A field of a
      // new, unhandled type thus stops the build instead of going untested.
      static_assert(sizeof(T) == 0, "no random form for this type");
    }
  }

  /// Makes `v` hold its alternative `index`, filled at random.
  template <class V>
  void fill_alternative(V& v, std::size_t index) {
    // Works on the underlying std::variant, so types that wrap one can be handled in the same way.
    auto& sv = ron::detail::as_std_variant(v);
    using SV = std::remove_cvref_t<decltype(sv)>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((index == I ? (fill(sv.template emplace<I>()), 0) : 0), ...);
    }(std::make_index_sequence<std::variant_size_v<SV>>{});
  }

 private:
  // The fold runs in order, so i pairs each field's type with its own flags. The null pointers
  // carry the type that selects the fill_field overload and are not dereferenced.
  template <class R, class... F>
  void fill_record(R& v, const ron::RecordSpec<R, F...>& spec) {
    std::size_t i = 0;
    (fill_field(v, static_cast<F*>(nullptr), spec.flags[i++]), ...);
  }
  // For a field held directly in the record. M is a member pointer known at compile time, and a
  // field flagged read_only keeps its default.
  template <class R, auto M, auto P>
  void fill_field(R& v, ron::FieldSpec<M, P>*, std::uint8_t flags) {
    if (!(flags & ron::read_only)) fill(v.*M);
  }
  // For a field that lives in a boxed part of the record, as the extras of a node do. P leads to
  // the part and M to the field inside it.
  template <class R, auto P, auto M>
  void fill_field(R& v, ron::PartFieldSpec<P, M>*, std::uint8_t flags) {
    if (!(flags & ron::read_only)) fill((v.*P).edit().*M);
  }

  // Every draw advances this engine, so a new field or an extra draw changes all the values
  // generated after it.
  std::mt19937_64 rng_;
};

// A text field's colours whose alpha is 0 count as not set and are left out,
// so they read back as all zeros; keep the generated ones that way too.
void clear_unset_field_colors(NodeDoc& node) {
  // Both the ui element and its text field are optional, and the second may be looked at only once
  // the first is known to be set.
  if (!node.ui || !node.ui->field) return;
  auto& f = *node.ui->field;
  for (auto* c : {&f.caret_color, &f.selection_color, &f.placeholder_color})
    if (!vexmora_ui::color_set(*c)) c->fill(0.0f);
}

// The kind of matter follows the node's index, so a list shows every kind only if count is at
// least the number of alternatives.
std::vector<NodeDoc> random_list(RandomDocs& gen, std::size_t count) {
  std::vector<NodeDoc> nodes(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The general fill comes first, as it also draws the matter and would overwrite a kind chosen
    // earlier.
    gen.fill(nodes[i]);
    // Every kind of node, whatever the draws gave.
    gen.fill_alternative(nodes[i].matter.edit(), i % std::variant_size_v<MatterDoc::variant>);
    // Has to come after the fill, because it corrects the colours drawn there.
    clear_unset_field_colors(nodes[i]);
  }
  return nodes;
}

TEST(NodeListText, RandomListsReadBackEqualInBothLayouts) {
  // The seed is fixed so that a failing round can be repeated. One generator serves all rounds, so
  // each gets different lists.
  RandomDocs gen(20261218);
  for (int round = 0; round < 40; ++round) {
    // The sizes cycle through 21, 22 and 23; round 4, for example, makes 22 nodes.
    const std::vector<NodeDoc> nodes = random_list(gen, 21 + static_cast<std::size_t>(round % 3));

    auto text = write_node_list(nodes);
    ASSERT_TRUE(text) << text.error().message;
    // The generated strings do contain line breaks, so this also proves that they are escaped and
    // not copied into the text.
    EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos) << "line break in round " << round;
    auto back = read_node_list_text(*text);
    ASSERT_TRUE(back) << back.error().to_string() << "\n" << *text;
    // Comparing node by node lets a failure name its index. at() throws if fewer nodes came back
    // than were written.
    for (std::size_t i = 0; i < nodes.size(); ++i)
      ASSERT_EQ(back->at(i), nodes[i]) << "round " << round << ", node " << i << "\n" << *text;
    // Writing the result again must give the identical text. This would also show extra nodes at
    // the end, which the loop above does not look for.
    EXPECT_EQ(write_node_list(*back).value(), *text);

    // The indented layout goes through the same reader, so both forms must be accepted without
    // telling it which one is coming.
    const std::string pretty = ron::to_string(nodes);
    auto from_pretty = read_node_list_text(pretty);
    ASSERT_TRUE(from_pretty) << from_pretty.error().to_string() << "\n" << pretty;
    // Comparing inside EXPECT_TRUE keeps the failure message to the round and the text, without a
    // dump of both lists.
    EXPECT_TRUE(*from_pretty == nodes) << "round " << round << "\n" << pretty;
  }
}

}  // namespace node_list_text_test
