/*
 * Checks material documents on their way through text, files and the runtime material. A
 * MaterialDoc is written as RON text, read back and compared, which ties the writer's rules on
 * leaving out defaults to the values the reader fills in. Refused texts are matched by their error
 * messages, and conversion to a Material is tested apart because ranges are applied there and not
 * in the document. The folder tests work in a temporary directory of their own, where reading
 * reports broken files one by one and writing must leave the old file whole when it fails.
 */
#include "vexmora_scene/material.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include "vexmora_core_testing/test_roots.hpp"

namespace vexmora_scene {
namespace {

namespace fs = std::filesystem;
using vexmora_core::material::Material;

// The written keys of a material text, in order (top level only).
std::vector<std::string> top_keys(const std::string& text) {
  // Finds each line break followed by four spaces and takes the text up to the colon. A line
  // nested deeper has a space after those six characters and a closing bracket at this depth has
  // ")" or "}", so both are passed over; the final ")" has no indent and does not match.
  std::vector<std::string> keys;
  std::size_t pos = 0;
  while ((pos = text.find("\r\n    ", pos)) != std::string::npos) {
    pos += 6;
    const char c = text[pos];
    if (!((c >= 'a' && c <= 'z') || c == '_')) continue;  // nested line or closing bracket
    keys.push_back(text.substr(pos, text.find(':', pos) - pos));
  }
  return keys;
}

MaterialDoc read_ok(std::string_view text) {
  // A failed read is reported without ending the test and gives the default document, so the
  // caller's own comparisons still run.
  auto doc = read_material_text(text);
  EXPECT_TRUE(doc.has_value()) << text << "\n" << (doc ? "" : doc.error().to_string());
  return doc ? *doc : MaterialDoc{};
}

std::string read_error(std::string_view text) {
  auto doc = read_material_text(text);
  EXPECT_FALSE(doc.has_value()) << text;
  return doc ? "" : doc.error().to_string();
}

TEST(MaterialDoc, DefaultMaterialIsEmptyRecordAndWritesElevenFields) {
  EXPECT_EQ(read_ok("()"), MaterialDoc{});
  EXPECT_EQ(read_ok(" MaterialDoc ( ) // the default\n"), MaterialDoc{});
  EXPECT_EQ(default_material(), MaterialDoc{});
  EXPECT_EQ(material_from_doc(MaterialDoc{}), Material{});

  // The whole text is compared, which fixes the order of the fields, the CRLF line ends, the
  // decimal point on whole numbers and the absence of a line break after the closing bracket.
  const std::string text = write_material_text(MaterialDoc{});
  EXPECT_EQ(text,
            "(\r\n"
            "    color: (1.0, 1.0, 1.0),\r\n"
            "    emissive: (0.0, 0.0, 0.0),\r\n"
            "    emissive_strength: 0.0,\r\n"
            "    specular: (1.0, 1.0, 1.0),\r\n"
            "    shininess: 16.0,\r\n"
            "    specular_strength: 0.0,\r\n"
            "    rim: (0.0, 0.0, 0.0),\r\n"
            "    rim_strength: 0.0,\r\n"
            "    unlit: false,\r\n"
            "    ambient: 1.0,\r\n"
            "    alpha: 1.0,\r\n"
            ")");
}

TEST(MaterialDoc, LeaveOutRules) {
  // One float step above 0.5 is 2^-24, half of the float epsilon 2^-23; a step at 1.5 is a full
  // epsilon. The table uses the difference: thickness ignores the small step while ior must write
  // the larger one, and roughness writes even the small one.
  const float above_half = std::nextafter(0.5f, 1.0f);  // 0.50000006
  const float above_ior = std::nextafter(1.5f, 2.0f);   // 1.5000001, one epsilon away
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* key;
    std::function<void(MaterialDoc&)> set;
    bool written;
  };
  // A texture holding an empty string still counts as set and is written, whereas setting
  // retro.jitter to 0 leaves the record at its default and writes nothing.
  const Case cases[] = {
      {"fog", [](MaterialDoc& d) { d.fog = false; }, true},
      {"shading", [](MaterialDoc& d) { d.shading = ShadingDoc::Physical; }, true},
      {"texture", [](MaterialDoc& d) { d.texture = ""; }, true},
      {"source", [](MaterialDoc& d) { d.source = "materials/red.ron"; }, true},
      {"sheet_cols", [](MaterialDoc& d) { d.sheet_cols = 4; }, true},
      {"cell", [](MaterialDoc& d) { d.cell = 1; }, true},
      {"normal_strength", [](MaterialDoc& d) { d.normal_strength = 0.0f; }, true},
      {"metallic", [](MaterialDoc& d) { d.metallic = -0.5f; }, true},
      {"roughness", [=](MaterialDoc& d) { d.roughness = above_half; }, true},
      {"roughness", [=](MaterialDoc& d) { d.roughness = nan; }, true},
      {"thickness", [=](MaterialDoc& d) { d.thickness = above_half; }, false},
      {"thickness", [](MaterialDoc& d) { d.thickness = 0.5001f; }, true},
      {"thickness", [=](MaterialDoc& d) { d.thickness = nan; }, true},
      {"ior", [=](MaterialDoc& d) { d.ior = above_ior; }, true},
      {"ior", [=](MaterialDoc& d) { d.ior = std::nextafter(1.5f, 0.0f); }, true},
      {"retro", [](MaterialDoc& d) { d.retro.jitter = 0.25f; }, true},
      {"retro", [](MaterialDoc& d) { d.retro.jitter = 0.0f; }, false},
      {"shader_tiling", [](MaterialDoc& d) { d.shader_tiling["albedo"] = TriplanarTilingDoc{1, 2}; }, true},
  };
  for (const auto& c : cases) {
    MaterialDoc doc;
    c.set(doc);
    const std::string text = write_material_text(doc);
    auto keys = top_keys(text);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), c.key), c.written ? 1 : 0) << c.key << "\n" << text;
    // The eleven fixed fields plus at most the one under test, so a setter cannot make some other
    // optional field appear unnoticed.
    EXPECT_EQ(keys.size(), 11u + (c.written ? 1 : 0)) << text;
    MaterialDoc back = read_ok(text);
    if (c.written && (std::isnan(doc.roughness) || std::isnan(doc.thickness))) continue;  // NaN != NaN
    // The value set was 0.50000006 and the field was left out, so the document read back holds
    // exactly 0.5 and a comparison of whole documents would fail. The unwritten retro case does
    // reach that comparison, since nothing was lost.
    if (!c.written && std::string_view(c.key) == "thickness") {
      EXPECT_EQ(back.thickness, 0.5f);  // within the tolerance it reads back as the default
      continue;
    }
    EXPECT_EQ(back, doc) << text;
  }
}

TEST(MaterialDoc, WrittenFormOfNestedValues) {
  MaterialDoc doc;
  doc.fog = false;
  doc.tiling = UvTilingDoc{{2, 2}, {0, 0.5f}, 45};
  doc.shader_params["b"] = {1, 2, 3, 4};
  doc.shader_params["a"] = {0, 0, 0, 1};
  doc.retro.exempt = true;
  const std::string text = write_material_text(doc);
  EXPECT_NE(text.find("    fog: false,\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    shader_params: {\r\n"
                      "        \"a\": (0.0, 0.0, 0.0, 1.0),\r\n"
                      "        \"b\": (1.0, 2.0, 3.0, 4.0),\r\n"
                      "    },\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    tiling: Some(Uv(\r\n"
                      "        count: (2.0, 2.0),\r\n"
                      "        offset: (0.0, 0.5),\r\n"
                      "        rotation: 45.0,\r\n"
                      "    )),\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    retro: (\r\n        exempt: true,\r\n    ),\r\n"), std::string::npos) << text;
}

TEST(MaterialDoc, EveryFieldSurvivesWriteAndRead) {
  MaterialDoc doc;
  doc.color = {0.25f, 0.5f, 0.75f};
  doc.texture = "textures/wood \"oak\".png";
  doc.emissive = {1, 0, 0};
  doc.emissive_strength = 3;
  doc.specular = {0.1f, 0.2f, 0.3f};
  doc.shininess = 64;
  doc.specular_strength = 0.7f;
  doc.rim = {0, 1, 0};
  doc.rim_strength = 0.3f;
  doc.unlit = true;
  doc.fog = false;
  doc.ambient = 0.1f;
  doc.alpha = 5.0f;
  doc.shader = "shaders/water.vxsl";
  // 0.1 has no exact binary form, and 1e-7 and 3e9 lie far apart, so the decimal text must carry
  // enough digits to give back the same float.
  doc.shader_params = {{"tint", {1, 2, 3, 4}}, {"a", {-1, 0.1f, 1e-7f, 3e9f}}};
  doc.shader_textures = {{"noise", "textures/noise.png"}};
  doc.tiling = TriplanarTilingDoc{0.5f, 4};
  doc.shader_tiling = {{"noise", UvTilingDoc{{3, 1}, {0.25f, 0}, -90}}};
  doc.sheet_cols = 4294967295u;
  doc.sheet_rows = 2;
  doc.cell = 7;
  doc.normal_map = "n.png";
  doc.normal_strength = 2;
  doc.roughness_map = "r.png";
  doc.roughness = -1;
  doc.metallic_map = "m.png";
  doc.metallic = 1;
  doc.ao_map = "ao.png";
  doc.occlusion_strength = 0.5f;
  doc.reflectivity = 0;
  // Values beyond the runtime ranges, here transmission 2, ior 4 and thickness 250, must stay as
  // they are, since a document is not clamped.
  doc.transmission = 2;
  doc.ior = 4;
  doc.thickness = 250;
  doc.shading = ShadingDoc::Physical;
  doc.retro = {0.125f, true, true, true, true};
  doc.source = "materials/oak.ron";
  const std::string text = write_material_text(doc);
  // 36 is the eleven fields written for the default document plus 25 optional ones, so an optional
  // field left at its default above would show up here.
  EXPECT_EQ(top_keys(text).size(), 36u) << text;
  EXPECT_EQ(read_ok(text), doc) << text;
}

TEST(MaterialDoc, ReadingAccepts) {
  // The text mixes in things that must be ignored: keys that differ in case (Color, Jitter),
  // unknown keys (other, glow, mode) and the nested values they hold. Fields stand in any order,
  // and a comma may follow the last one.
  MaterialDoc doc = read_ok(
      "(Color: (0, 0, 0), other: {\"x\": [1, (2, 3)], \"y\": Some(Z(a: 1))}, alpha: 2,"
      " shader_params: {\"k\": (1, 1, 1, 1), \"k\": (2, 2, 2, 2)},"
      " retro: RetroDoc(exempt: true, glow: 3, Jitter: 1), sheet_cols: 4294967295,"
      " tiling: Some(Triplanar(blend: 1, mode: Fast, scale: 2)),"
      " shader_tiling: {\"n\": Uv(rotation: 0, count: (2, 2), offset: (0, 0))},)");
  EXPECT_EQ(doc.color, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(doc.alpha, 2.0f);
  ASSERT_EQ(doc.shader_params.size(), 1u);
  EXPECT_EQ(doc.shader_params["k"], (std::array<float, 4>{2, 2, 2, 2}));
  EXPECT_EQ(doc.retro, (RetroDoc{.exempt = true}));
  EXPECT_EQ(doc.sheet_cols, 4294967295u);
  EXPECT_EQ(doc.tiling, TilingDoc(TriplanarTilingDoc{2, 1}));
  EXPECT_EQ(doc.shader_tiling.at("n"), TilingDoc(UvTilingDoc{{2, 2}, {0, 0}, 0}));

  // With implicit_some switched on in the first line, optional values may stand bare. Without it
  // the same texture is refused with "Expected option".
  EXPECT_EQ(read_ok("#![enable(implicit_some)]\n(texture: \"a.png\", tiling: Uv(count: (1, 1), offset: (0, 0), "
                    "rotation: 0))")
                .texture,
            "a.png");
}

TEST(MaterialDoc, ReadingRefuses) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Positions are line:column counted from 1. In the sheet_cols cases the number starts at column
  // 14 and the error points there; a colour with two elements is reported at its closing bracket
  // (14), one with four at the extra element (19). 4294967296 is 2^32, one past the largest value
  // held.
  const Case cases[] = {
      {"Material()", "Expected struct `MaterialDoc` but found `Material`"},
      {"(alpha: 1, alpha: 2)", "duplicate field `alpha` in `MaterialDoc`"},
      {"(texture: \"a.png\")", "1:11: Expected option"},
      {"(color: [1, 1, 1])", "1:9: Expected opening `(`"},
      {"(color: (1, 1))", "1:14: Expected an array of length 3 but found 2 elements instead"},
      {"(color: (1, 1, 1, 1))", "1:19: Expected closing `)`"},
      {"(shading: physical)", "`physical` in enum `ShadingDoc`, expected either `Classic` or `Physical`"},
      {"(tiling: Some(Uv(count: (1, 1), offset: (0, 0))))", "missing field `rotation` in `Uv`"},
      {"(tiling: Some(Uv()))", "missing field `count` in `Uv`"},
      {"(tiling: Some(Triplanar(blend: 1)))", "missing field `scale` in `Triplanar`"},
      {"(tiling: Some(Planar(scale: 1)))", "`Planar` in enum `TilingDoc`, expected either `Uv` or `Triplanar`"},
      {"(tiling: Some(Uv))", "Expected opening `(`"},
      {"(tiling: Some(Uv(count: (1, 1, 1), offset: (0, 0), rotation: 0)))", "Expected closing `)`"},
      {"(retro: None)", "1:9: Expected struct `RetroDoc` but found `None`"},
      {"(retro: Retro(exempt: true))", "Expected struct `RetroDoc` but found `Retro`"},
      {"(sheet_cols: 4294967296)", "1:14: Integer is out of bounds"},
      {"(sheet_cols: -1)", "1:14: Expected integer"},
      {"(alpha: 1) x", "1:12: Non-whitespace trailing characters"},
      {"(tiling: Some(Uv(count: (1), offset: (0, 0), rotation: 0)))",
       "1:27: Expected an array of length 2 but found one element instead"},
  };
  for (const auto& c : cases) EXPECT_NE(read_error(c.text).find(c.message), std::string::npos) << c.text;
}

TEST(MaterialDoc, RuntimeMaterialClampsThreeFields) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float transmission, ior, thickness;
    float want_transmission, want_ior, want_thickness;
  };
  // The rows lie inside, below and above the ranges: transmission 0 to 1, ior 1 to 3, thickness 0
  // to 100.
  const Case cases[] = {
      {0.5f, 1.5f, 0.5f, 0.5f, 1.5f, 0.5f},
      {-0.25f, 0.5f, -1.0f, 0.0f, 1.0f, 0.0f},
      {2.0f, 4.0f, 250.0f, 1.0f, 3.0f, 100.0f},
  };
  for (const auto& c : cases) {
    MaterialDoc doc;
    doc.transmission = c.transmission;
    doc.ior = c.ior;
    doc.thickness = c.thickness;
    Material m = material_from_doc(doc);
    EXPECT_EQ(m.transmission, c.want_transmission);
    EXPECT_EQ(m.ior, c.want_ior);
    EXPECT_EQ(m.thickness, c.want_thickness);
  }
  MaterialDoc odd;
  // NaN passes through the ior range unchanged, and alpha and roughness have no range here, so 5
  // and -1 arrive as given.
  odd.ior = nan;
  odd.alpha = 5.0f;
  odd.roughness = -1.0f;
  Material m = material_from_doc(odd);
  EXPECT_TRUE(std::isnan(m.ior));
  EXPECT_EQ(m.alpha, 5.0f);
  EXPECT_EQ(m.roughness, -1.0f);

  // Inside the ranges a document and its material convert both ways unchanged.
  MaterialDoc doc = read_ok(
      "(color: (0.5, 0, 1), texture: Some(\"t.png\"), shader_tiling: {\"a\": Triplanar(scale: 2, blend: 3)},"
      " tiling: Some(Uv(count: (2, 2), offset: (0, 0.5), rotation: 45)), shading: Physical,"
      " retro: (vertex_lit: true), ior: 2.5, transmission: 0.5, thickness: 3, source: Some(\"materials/a.ron\"))");
  EXPECT_EQ(material_to_doc(material_from_doc(doc)), doc);
  Material back = material_from_doc(doc);
  ASSERT_TRUE(back.tiling.has_value());
  EXPECT_EQ(std::get<vexmora_core::material::UvTiling>(*back.tiling).rotation, 45.0f);
  EXPECT_EQ(back.shading, vexmora_core::material::Shading::Physical);
  EXPECT_TRUE(back.retro.vertex_lit);
}

class MaterialFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs and tests that execute at the same time out of
    // each other's folders.
    dir_ = fs::temp_directory_path() /
           ("vexmora-material-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    vexmora_core::testing_support::hold_root_for_case(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& name, std::string_view text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(MaterialFolderTest, ReadsOnlyRonFilesSortedAndReportsBrokenOnes) {
  put("wood.ron", "(color: (0.5, 0.25, 0))");
  // This name has its extension in capitals and the next has nothing before the dot, so neither
  // counts as a material file; they and notes.txt must be left out without an error.
  put("Wood.RON", "()");
  put(".ron", "()");
  put("notes.txt", "()");
  put("broken.ron", "(\n  alpha: 1,\n  alpha: 2,\n)");
  put("a.ron", "MaterialDoc()");
  put("ab.ron", "()");
  put("latin1.ron", "(texture: Some(\"caf\xe9\"))");
  put("tail.ron", "() ()");
  put("\xff.ron", "(alpha: 0.5)");  // a file name that is not UTF-8
  fs::create_directories(dir_ / "folder.ron");
  // A plain open of a pipe for reading waits for a writer, and none comes here, so the reader must
  // recognise the pipe without blocking on it.
  ASSERT_EQ(mkfifo((dir_ / "pipe.ron").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.ron");

  MaterialFolder folder = read_material_doc(dir_);
  std::vector<std::string> names;
  for (const auto& [name, doc] : folder.materials) names.push_back(name);
  // Names lose the extension and come out in byte order. The byte FF, invalid in UTF-8, becomes
  // U+FFFD, whose bytes EF BF BD sort after "wood".
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "wood", "\xEF\xBF\xBD"}));
  EXPECT_EQ(folder.materials[2].second.color, (std::array<float, 3>{0.5f, 0.25f, 0}));
  EXPECT_EQ(folder.materials[3].second.alpha, 0.5f);

  // zero.ron leads out of the folder: left out like any link out, unread.
  ASSERT_EQ(folder.errors.size(), 4u);
  EXPECT_EQ(folder.errors[0].file, "broken.ron");
  EXPECT_EQ(folder.errors[0].position, (ron::Position{3, 3}));
  EXPECT_EQ(folder.errors[0].to_string(), "broken.ron:3:3: Unexpected duplicate field `alpha` in `MaterialDoc`");
  EXPECT_EQ(folder.errors[1].file, "latin1.ron");
  EXPECT_EQ(folder.errors[1].to_string(), "latin1.ron: the file is not UTF-8 text");
  EXPECT_EQ(folder.errors[2].to_string(), "pipe.ron: the file could not be read: it is not a regular file");
  EXPECT_EQ(folder.errors[3].file, "tail.ron");

  // A folder that does not exist reads as an empty one and not as a failure.
  MaterialFolder none = read_material_doc(dir_ / "missing");
  EXPECT_TRUE(none.materials.empty());
  EXPECT_TRUE(none.errors.empty());
}

TEST_F(MaterialFolderTest, WritesBesideThenReplaces) {
  MaterialDoc doc;
  doc.fog = false;
  fs::path folder = dir_ / "project" / "materials";
  ASSERT_TRUE(write_material_doc(folder, "glass", doc).has_value());  // creates the folders
  EXPECT_EQ(slurp(folder / "glass.ron"), write_material_text(doc));

  doc.alpha = 0.25f;
  ASSERT_TRUE(write_material_doc(folder, "glass", doc).has_value());
  MaterialFolder read = read_material_doc(folder);
  ASSERT_EQ(read.materials.size(), 1u);
  EXPECT_EQ(read.materials[0].first, "glass");
  EXPECT_EQ(read.materials[0].second, doc);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no file left beside

  // When the new text cannot be written (here: files may hold no more than
  // ten bytes), the old file stays whole and nothing is left beside it.
  MaterialDoc other;
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  // Crossing the size limit raises SIGXFSZ, which by default ends the process. When it is ignored,
  // the write fails with an error instead, which the code under test can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered. The hard one stays, so the old limit can be set again without
  // privileges.
  small.rlim_cur = 10;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The result is kept and checked after the limit and the handler are back, because both hold for
  // the whole process and a fatal check returns from the test at once.
  auto failed = write_material_doc(folder, "glass", other);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("could not write"), std::string::npos);
  // The file still holds the glass with alpha 0.25 and not the default in other.
  EXPECT_EQ(slurp(folder / "glass.ron"), write_material_text(doc));

  // None of these is a plain file name: the empty one, the two dot names and names with either
  // kind of slash. "../escape" would otherwise end up beside the materials folder, which the last
  // check rules out.
  for (std::string_view bad : {"", ".", "..", "../escape", "a/b", "a\\b"}) {
    auto refused = write_material_doc(folder, bad, doc);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_NE(refused.error().message.find("is not a file name"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_ / "project" / "escape.ron"));
}

}  // namespace
}  // namespace vexmora_scene
