/*
 * Runs the model import worker on small glTF files written to a temporary folder and checks the
 * one message it sends back. Most cases call the worker directly on the test's thread and read the
 * result from the channel afterwards, either an imported model or the text of a failure. The last
 * case starts it on a real thread after its receiver is gone and waits on a second channel for it
 * to finish.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/worker.hpp"
#include "support/model_files.hpp"
#include "vexmora_core_testing/test_roots.hpp"

using namespace vexmora_editor::app;

namespace {
std::string write_model_file(const std::string& name, const std::string& text) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "editor_model_import";
  std::filesystem::create_directories(dir);
  vexmora_core::testing_support::hold_root_for_case(dir);
  // Binary mode keeps the .glb bytes as given. The stream is a temporary, so the file is flushed
  // and closed before the path is returned.
  std::ofstream(dir / name, std::ios::binary) << text;
  return (dir / name).string();
}

ModelImportResult run(const std::string& path) {
  auto [tx, rx] = make_channel<ModelImportResult>();
  model_import_worker(ModelImportJob{path}, std::move(tx));
  std::optional<ModelImportResult> message;
  // The worker has already returned, so its message must be waiting; try_recv reports a missing
  // one at once where a blocking receive could hang.
  EXPECT_EQ(rx.try_recv(message), RecvStatus::Message);
  return std::move(*message);
}

std::string failed_text(const ModelImportResult& r) {
  const auto* failed = std::get_if<ModelImportResult::Failed>(&r.value);
  // The placeholder turns an unexpected success into a readable mismatch.
  return failed ? failed->text : "<imported>";
}
}  // namespace

TEST(ModelImportWorker, FailuresCarryTheImportErrorsText) {
  // Mode 1 is LINES in glTF: the document is valid, but nothing in it can become a triangle.
  const std::string lines = std::string(R"({"asset":{"version":"2.0"},)") + vexmora_editor::test_support::kTriangleBuffer +
                            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":1}]}],)"
                            R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
  EXPECT_EQ(failed_text(run(write_model_file("lines.gltf", lines))), "glTF contained no triangle geometry");

  // A bare 12-byte header: the magic, version 2, and a total length of 0x40, 64 bytes, that the
  // file doesn't have. The explicit count is needed because the string would otherwise end at its
  // first zero byte.
  const std::string truncated =
      failed_text(run(write_model_file("cut.glb", std::string("glTF\x02\0\0\0\x40\0\0\0", 12))));
  EXPECT_EQ(truncated.rfind("glTF parse error: ", 0), 0u) << truncated;

  for (const char* ext : {"KHR_draco_mesh_compression", "EXT_meshopt_compression"}) {
    const std::string doc = std::string(R"({"asset":{"version":"2.0"},"extensionsUsed":[")") + ext +
                            R"("],"extensionsRequired":[")" + ext + R"("]})";
    const std::string text = failed_text(run(write_model_file(std::string(ext) + ".gltf", doc)));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(std::string("the file is compressed with ") + ext, 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("Compression off)")) << text;
  }
}

TEST(ModelImportWorker, ImportsMoveTheModelAndADroppedReceiverIsQuiet) {
  const std::string doc = std::string(R"({"asset":{"version":"2.0"},)") + vexmora_editor::test_support::kTriangleBuffer +
                          R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                          R"("nodes":[{"mesh":0},{"mesh":0,"translation":[3,0,0]}],"scenes":[{"nodes":[0,1]}]})";
  const std::string path = write_model_file("two.gltf", doc);
  const ModelImportResult r = run(path);
  const auto* imported = std::get_if<ModelImportResult::Imported>(&r.value);
  ASSERT_TRUE(imported) << failed_text(r);
  const auto* rig = std::get_if<vexmora_assets::ImportedRig>(&imported->model);
  ASSERT_TRUE(rig);  // two mesh nodes make a rig
  // Both nodes use mesh 0, yet each gets its own entry.
  EXPECT_EQ(rig->meshes.size(), 2u);

  // The starter gave up before the import ended: the worker's send fails and
  // it ends without a word.
  auto [tx, rx] = make_channel<ModelImportResult>();
  { auto gone = std::move(rx); }
  // With the result channel dead, this second one is the only sign that the worker has ended.
  auto done = make_channel<int>();
  spawn_worker(kModelImportThread, ModelImportJob{path}, std::move(tx),
               [out = std::move(done.first)](ModelImportJob job, Sender<ModelImportResult> s) mutable {
                 model_import_worker(std::move(job), std::move(s));
                 // Reached only if the worker returns normally after its failed send.
                 out.send(1);
               });
  // Blocks until the thread has finished with the import.
  EXPECT_EQ(done.second.recv(), 1);
}
