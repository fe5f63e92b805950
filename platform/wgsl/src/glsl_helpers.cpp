// The GLSL helper functions the emitted code calls by name (vx_div,
// vx_fmod, ...), written out once for each set an entry point uses.
#include <functional>

#include "glsl_helpers.hpp"

namespace vx_wgsl::detail {

// Returns GLSL source text to be placed ahead of the code that calls it, since GLSL needs a
// function declared before use. The order of the if blocks fixes the output order, whatever the
// set holds. A key can bring in several functions: "clz" also emits vx_ctz. Unknown keys add
// nothing, and an empty set gives an empty string.
std::string glsl_helpers(const std::set<std::string>& helpers) {
  std::string s;
  // The scalar form is emitted before the vector ones, so a vector body may call the scalar
  // overload, as vx_quantize does.
  auto each_width = [&](const char* scalar, const char* vec, const std::function<std::string(const std::string&, const std::string&, int)>& body) {
    s += body(scalar, scalar, 1);
    for (int n = 2; n <= 4; ++n) s += body(std::string(vec) + std::to_string(n), scalar, n);
  };
  // Each character of args is a one-letter parameter name. With t "ivec2", fn "vx_div", n 2 and
  // args "ab" the result is ivec2(vx_div(a.x, b.x), vx_div(a.y, b.y)).
  auto per_component = [](const std::string& t, const std::string& fn, int n, const char* args) {
    // t(fn(a.x, b.x), fn(a.y, b.y), ...)
    static const char comp[] = "xyzw";
    std::string r = t + "(";
    for (int k = 0; k < n; ++k) {
      std::string a = args;
      std::string call = fn + "(";
      bool first = true;
      for (char c : a) {
        call += (first ? "" : ", ") + std::string(1, c) + "." + comp[k];
        first = false;
      }
      r += (k ? ", " : "") + call + ")";
    }
    return r + ")";
  };
  if (helpers.count("div_i")) {
    // Magnitudes are divided as uint and the sign put back afterwards, which truncates toward
    // zero: -7 / 2 gives q = 3, then -3. A zero divisor returns a.
    s += "int vx_div(int a, int b) { if (b == 0) return a; uint q = uint(abs(a)) / uint(abs(b)); return (a < 0) != (b < 0) ? -int(q) : int(q); }\n";
    // The remainder takes the sign of a, so a == vx_div(a, b) * b + vx_rem(a, b): for -7 and 2, -3
    // * 2 + -1. The zero case keeps this too, as a * 0 + 0 would not, but returning 0 matches the
    // guard's defined result.
    s += "int vx_rem(int a, int b) { if (b == 0) return 0; uint r = uint(abs(a)) % uint(abs(b)); return a < 0 ? -int(r) : int(r); }\n";
    for (int n = 2; n <= 4; ++n) {
      std::string t = "ivec" + std::to_string(n);
      s += t + " vx_div(" + t + " a, " + t + " b) { return " + per_component(t, "vx_div", n, "ab") + "; }\n";
      s += t + " vx_rem(" + t + " a, " + t + " b) { return " + per_component(t, "vx_rem", n, "ab") + "; }\n";
    }
  }
  // These overload the signed names, so both keys can be present at once and argument types pick
  // the version.
  if (helpers.count("div_u")) {
    s += "uint vx_div(uint a, uint b) { return b == 0u ? a : a / b; }\n";
    s += "uint vx_rem(uint a, uint b) { return b == 0u ? 0u : a % b; }\n";
    for (int n = 2; n <= 4; ++n) {
      std::string t = "uvec" + std::to_string(n);
      s += t + " vx_div(" + t + " a, " + t + " b) { return " + per_component(t, "vx_div", n, "ab") + "; }\n";
      s += t + " vx_rem(" + t + " a, " + t + " b) { return " + per_component(t, "vx_rem", n, "ab") + "; }\n";
    }
  }
  if (helpers.count("fmod"))
    each_width("float", "vec", [](const std::string& t, const std::string&, int) {
      // Built on trunc because GLSL mod uses floor: -7.5 and 2.0 give -7.5 + 6.0 = -1.5, where mod
      // gives 0.5.
      return t + " vx_fmod(" + t + " a, " + t + " b) { return a - b * trunc(a / b); }\n";
    });
  if (helpers.count("f2i")) {
    each_width("float", "vec", [](const std::string& t, const std::string&, int n) {
      std::string r = n == 1 ? "int" : "ivec" + std::to_string(n);
      // The upper bound is the largest float below 2^31; 2147483647.0 would round up to 2^31,
      // which int cannot hold.
      return r + " vx_f2i(" + t + " x) { return " + r + "(clamp(x, " + t + "(-2147483648.0), " + t + "(2147483520.0))); }\n";
    });
  }
  if (helpers.count("f2u")) {
    each_width("float", "vec", [](const std::string& t, const std::string&, int n) {
      std::string r = n == 1 ? "uint" : "uvec" + std::to_string(n);
      // Likewise the largest float below 2^32. Negative input becomes 0.
      return r + " vx_f2u(" + t + " x) { return " + r + "(clamp(x, " + t + "(0.0), " + t + "(4294967040.0))); }\n";
    });
  }
  if (helpers.count("clz")) {
    s += "uint vx_clz(uint x) { return x == 0u ? 32u : uint(31 - findMSB(x)); }\n";
    // The cast matters: findMSB on a negative int looks for the highest 0 bit, not the highest 1.
    s += "int vx_clz(int x) { return int(vx_clz(uint(x))); }\n";
    // findLSB(0) is -1, so without the zero test the result would be 4294967295 instead of 32.
    s += "uint vx_ctz(uint x) { return x == 0u ? 32u : uint(findLSB(x)); }\n";
    s += "int vx_ctz(int x) { return int(vx_ctz(uint(x))); }\n";
    for (int n = 2; n <= 4; ++n)
      for (const char* p : {"u", "i"}) {
        std::string t = std::string(p) + "vec" + std::to_string(n);
        s += t + " vx_clz(" + t + " a) { return " + per_component(t, "vx_clz", n, "a") + "; }\n";
        s += t + " vx_ctz(" + t + " a) { return " + per_component(t, "vx_ctz", n, "a") + "; }\n";
      }
  }
  if (helpers.count("texture_barrier")) s += "void vx_texture_barrier() { memoryBarrierImage(); barrier(); }\n";
  if (helpers.count("idot"))
    for (const char* p : {"i", "u"})
      for (int n = 2; n <= 4; ++n) {
        static const char comp[] = "xyzw";
        std::string t = std::string(p) + "vec" + std::to_string(n);
        // GLSL's own dot takes only floating-point vectors, so the products are summed by hand.
        s += std::string(*p == 'i' ? "int" : "uint") + " vx_dot(" + t + " a, " + t + " b) { return ";
        for (int k = 0; k < n; ++k) s += std::string(k ? " + " : "") + "a." + comp[k] + " * b." + comp[k];
        s += "; }\n";
      }
  if (helpers.count("quantize"))
    each_width("float", "vec", [](const std::string& t, const std::string&, int n) {
      // packHalf2x16 needs a vec2, so x fills both halves and one is read back, rounded to half
      // precision.
      if (n == 1) return std::string("float vx_quantize(float x) { return unpackHalf2x16(packHalf2x16(vec2(x))).x; }\n");
      static const char comp[] = "xyzw";
      std::string r = t + " vx_quantize(" + t + " x) { return " + t + "(";
      for (int k = 0; k < n; ++k) r += std::string(k ? ", " : "") + "vx_quantize(x." + comp[k] + ")";
      return r + "); }\n";
    });
  return s;
}

}  // namespace vx_wgsl::detail
