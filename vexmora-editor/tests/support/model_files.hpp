/*
 * Builds each glTF document by joining one shared buffer fragment to its own meshes, nodes and
 * scene, then writes the variants into a project folder. The vertex data sits in a data URI, so no
 * file needs a separate buffer beside it.
 */
#pragma once
// Small glTF files for the model tests: a triangle (static), two nodes of it
// (a rig), and lines only (no triangle geometry).
#include <filesystem>
#include <string>

#include "temp_files.hpp"

namespace vexmora_editor::test_support {

// Ends in a comma, so another JSON member must follow it. Both byte lengths come from the
// accessor: 3 positions * 3 floats * 4 bytes = 36.
inline constexpr const char* kTriangleBuffer =
    R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)";

inline std::string triangle_gltf() {
  // The std::string comes first because two char pointers cannot be added.
  return std::string(R"({"asset":{"version":"2.0"},)") + kTriangleBuffer +
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
         R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
}

inline std::string two_node_gltf() {
  // Both nodes share mesh 0 and are scene roots, neither the other's child.
  return std::string(R"({"asset":{"version":"2.0"},)") + kTriangleBuffer +
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
         R"("nodes":[{"name":"Left","mesh":0},{"name":"Right","mesh":0,"translation":[3,0,0]}],)"
         R"("scenes":[{"nodes":[0,1]}]})";
}

inline std::string lines_gltf() {
  // Only the mode differs from the triangle: 1 means lines, and leaving it out means triangles.
  return std::string(R"({"asset":{"version":"2.0"},)") + kTriangleBuffer +
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":1}]}],)"
         R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
}

/// A project folder holding models/tri.gltf, models/rig.gltf and models/lines.gltf.
inline std::filesystem::path model_project(std::string_view prefix) {
  const auto dir = fresh_test_dir(prefix);
  write_file(dir / "models" / "tri.gltf", triangle_gltf());
  write_file(dir / "models" / "rig.gltf", two_node_gltf());
  write_file(dir / "models" / "lines.gltf", lines_gltf());
  return dir;
}

}  // namespace vexmora_editor::test_support
