// Modules of GLSL for tests: a pass-through translator whose "parsed" module
// is the GLSL itself, attached to one module at a time.
#include "vx_gpu_test/glsl_module.hpp"

#include <cstdio>
#include <memory>

#include "impl.hpp"

namespace vx_gpu_test {

namespace {

using namespace vx_gpu;

class GlslPassThrough final : public ShaderTranslator {
 public:
  vexmora_core::Result<ParsedShader> parse(const std::string&) const override {
    return vexmora_core::fail("GLSL test modules are made whole, not parsed");
  }

  vexmora_core::Result<std::string> emit_glsl(const ShaderTranslationRequest& req) const override {
    // The cast from the type-erased pointer holds because create_glsl_test_module is the one place
    // that attaches this translator, and it stores a GlslTestModule in the same call.
    const auto& module = *static_cast<const GlslTestModule*>(req.parsed->module.get());
    for (const auto& e : module.entries) {
      if (e.stage != req.stage || e.entry_point != req.entry_point) continue;
      std::string src = e.glsl;
      std::string defines;
      for (const auto& c : *req.constants) {
        char buf[64];
        // Seventeen significant digits carry a double through text unchanged, and the longest such
        // text fits well within the 64 bytes.
        std::snprintf(buf, sizeof buf, "%.17g", c.value);
        defines += "#define " + c.name + " " + buf + "\n";
      }
      // GLSL wants `#version` ahead of everything but blanks and comments, so the defines go in
      // after that line. With "#version 450 core\n" the newline is at 17 and the insertion at 18;
      // a source without the directive gets them at 0.
      size_t at = 0;
      if (src.rfind("#version", 0) == 0) {
        size_t nl = src.find('\n');
        at = nl == std::string::npos ? src.size() : nl + 1;
      }
      src.insert(at, defines);
      return src;
    }
    return vexmora_core::fail("the module has no " + std::string(req.stage == ShaderStage::Vertex ? "vertex" : "fragment") +
                              " entry point `" + req.entry_point + "`");
  }
};

}  // namespace

vx_gpu::ShaderModule create_glsl_test_module(const vx_gpu::Device& device, const GlslTestModule& module) {
  static const auto pass_through = std::make_shared<const GlslPassThrough>();
  auto m = std::make_shared<vx_gpu::detail::ShaderModuleImpl>();
  m->label = module.label;
  m->translator = pass_through;
  // The module keeps its own copy, so the caller's GlslTestModule may change or go away
  // afterwards.
  auto copy = std::make_shared<const GlslTestModule>(module);
  m->parsed.module = copy;
  // The GLSL is not analysed, so each entry point, vertex ones too, is given the module's whole
  // pair list.
  for (const auto& e : module.entries) m->parsed.entry_points.push_back({e.entry_point, e.stage, module.pairs});
  return vx_gpu::ShaderModule{m};
}

}  // namespace vx_gpu_test
