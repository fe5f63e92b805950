// Bytes pick a chain of vector constructors, operators and methods, with
// numbers from the same bytes (NaN, the infinities, -0 and 1e300 among
// them); the chain runs in the exact form and in the fast form, and mixes in
// the math, direction, colour, random and noise functions. No crash, and
// every error a call raises is one of their messages or an argument
// conversion error of the runtime.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/panic.hpp>

#include "chain_fuzz.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/math_api.hpp"
#include "vx_luau/budget.hpp"

namespace vectors_fuzz {

constexpr const char* kOps[] = {
    "vec3($, $, $)", "vec3(@)", "vec3($)", "vec2($, $)", "vec2(@)", "@ + #", "@ - #", "@ * $", "$ * @", "@ * #",
    "@ / $", "-@", "@:length()", "@:normalized()", "@:dot(#)", "@:cross(#)", "@:lerp(#, $)", "@:distance(#)",
    "@:flatten(#)", "@:withX($)", "@:rotatedY($)", "@:rotatedAround(#, $)", "@:towards(#, $)", "@:angleTo(#)",
    "distance(@, #)", "distance($, $, $, $, $, $)", "tostring(@)", "@ == #", "(function() @.x = $ return @ end)()",
    "@.x", "@:magnitude()", "@:withY($)", "vec3(@, $)", "@.w", "@ / #", "@:lengthSquared()",
    // the math additions, direction and easing, colours, random streams, noise
    "math.clamp($, $, $)", "math.sign($)", "math.round($, $)", "math.wrapAngle($)", "math.deltaAngle($, $)",
    "math.approachAngle($, $, $)", "math.pingPong($, $)", "math.smoothstep($, $, $)", "math.remap($, $, $, $, $)",
    "math.approach($, $, $)", "math.inverseLerp($, $, $)", "dirTo(@, #)", "yawOf(@)", "pitchOf(@)",
    "dirFromYaw($, $)", "lookRotation(@, #)", "lookRotation(@)", "ease(@, #, $, $)", "ease($, $, $, $)",
    "smoothDamp(@, #, @, $, $)", "smoothDamp($, $, $, $, $)", "color($, $, $)", "color(@, $)", "color(@)",
    "color.hex(@)", "color.lerp(@, #, $)", "rng($):int($, $)", "rng($):range($, $)", "rng($):next()",
    "rng($):pick(@)", "math.noise($, $, $, $)", "math.fbm($, $, $, $, $)",
};
constexpr std::size_t kOpCount = sizeof(kOps) / sizeof(kOps[0]);

const char* const kAllowed[] = {
    "takes a vector", "vec3 + vec3 only", "vec3 - vec3 only", "vec3 * number or vec3 * vec3", "vec3 / number only",
    "vec2 + vec2 only", "vec2 - vec2 only", "vec2 * number or vec2 * vec2", "vec2 / number only",
    "vec3(number | vector | {x=,y=,z=})", "vec3(x, y, z) takes numbers",
    "vec3 takes 0, 1 (splat/copy) or 3 (x, y, z) arguments", "vec2(number | vector | {x=,y=})",
    "vec2(x, y) takes numbers", "vec2 takes 0, 1 (splat/copy) or 2 (x, y) arguments",
    "distance(a, b) takes vectors or nodes (things with x/y/z)", "distance(x1,y1,z1, x2,y2,z2) takes numbers",
    "distance takes (a, b) or (x1,y1,z1, x2,y2,z2)", "attempt to get an unknown field", "attempt to set an unknown field",
    "a fast vector cannot be changed in place", "a vec3 has no field", "invalid argument #",
    "dirTo(from, to) takes vectors or nodes (things with x/y/z)", "yawOf takes a direction",
    "pitchOf takes a direction", "lookRotation takes a direction", "lookRotation's up is a vector",
    "ease(a, b, rate, dt) takes two numbers or two vectors",
    "smoothDamp(cur, target, vel, smoothTime, dt) takes numbers or vectors", "color(r, g, b [, a]) takes numbers",
    "color(gray | color | {r=,g=,b=,a=} [, alpha])",
    "color(r, g, b [, a]) | color(gray [, a]) | color(other [, a])", "color.hex expects 6 or 8 hex digits, got '",
    // The runtime's own words for operands that are no vector at all
    // (numbers, strings, booleans, nil): "attempt to index ...", "attempt to
    // perform arithmetic ...", "attempt to call ...".
    "attempt to ",
};

constexpr const char* kSpecials[] = {"0/0", "1/0", "-1/0", "(0 * -1)", "1e300", "-1e300", "0.1",
                                     "131072.5", "200000", "0", "1", "'2'", "'x'", "nil"};

std::string number_from(const uint8_t* p, std::size_t n) {
  return chain_fuzz::number_literal(p, n, kSpecials);
}

// The chain as one chunk: each step runs protected; its result joins the
// pool of operands and its error text is collected in `errs`.
std::string chunk_from(const uint8_t* data, std::size_t size) {
  std::string src =
      "local pool = {vec3(1, 2, 3), vec2(4, 5), vector.create(1, 0, 0), {x = 1, y = 2}, 5, 'a', true}\n"
      "errs = {}\nlocal function step(f) local ok, r = pcall(f) if ok then if r ~= nil then "
      "pool[#pool % 16 + 1] = r end else errs[#errs + 1] = tostring(r) end end\n";
  for (std::size_t i = 0; i + 2 < size && i < 2048; i += 3) {
    std::string op = kOps[data[i] % kOpCount];
    std::string out;
    for (std::size_t k = 0; k < op.size(); ++k) {
      char c = op[k];
      if (c == '@' || c == '#') {
        out += "pool[" + std::to_string((c == '@' ? data[i + 1] : data[i + 2]) % 16 + 1) + "]";
      } else if (c == '$') {
        std::size_t at = i + 1 + (k % 2);
        out += number_from(data + at, size - at);
      } else {
        out += c;
      }
    }
    src += "step(function() return " + out + " end)\n";
  }
  return src;
}

void check_errors(lua_State* L) { chain_fuzz::check_error_list(L, kAllowed, "a vector call"); }

}  // namespace vectors_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vectors_fuzz;
  const std::string src = chunk_from(data, size);
  for (bool fast : {false, true}) {
    auto host = vexmora_script::install_global_api();
    host.budget->budget_secs = 0;
    host.budget->budget_nanos = 500'000'000;
    if (!vexmora_script::install_vec3_methods(host, fast)) vexmora_core::panic("the vec3 form was not recorded");
    auto st = vexmora_script::run_chunk(host, src, "fuzz");
    if (!st) vexmora_core::panic("the chain failed outside a step: " + st.error().message);
    check_errors(host.state());
    (void)vexmora_script::drain_console(host);
  }
  return 0;
}
