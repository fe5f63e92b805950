// The game-UI shader: every standard element kind from one instanced quad.
// Rounded rectangles with per-corner radii, per-side borders, gradients and
// grain; images; glyphs from the atlas; drop shadows, glows and inset
// shadows. Custom element shaders are this text followed by their own code,
// so the names below (`Globals`, `globals`, `VsOut`, `sd_round_rect`, `tex`,
// `samp`) are what they build on.

struct Globals {
  // Width and height in pixels, mode (0 screen, 1 world canvas), time.
  viewport: vec4<f32>,
  // World canvas: the layer's top-left corner and one design unit along x
  // and along y (down), in world space.
  plane_origin: vec4<f32>,
  plane_right: vec4<f32>,
  plane_down: vec4<f32>,
  view_proj: mat4x4<f32>,
};

@group(0) @binding(0) var<uniform> globals: Globals;
@group(1) @binding(0) var tex: texture_2d<f32>;
@group(1) @binding(1) var samp: sampler;

struct VsIn {
  @location(0) corner: vec2<f32>,
  @location(1) rect: vec4<f32>,
  @location(2) color: vec4<f32>,
  @location(3) border_color: vec4<f32>,
  @location(4) params: vec4<f32>,
  @location(5) uv_rect: vec4<f32>,
  @location(6) clip: vec4<f32>,
  @location(7) radius: vec4<f32>,
  @location(8) border: vec4<f32>,
  @location(9) grad_to: vec4<f32>,
  @location(10) grad_cfg: vec4<f32>,
  @location(11) xform: vec4<f32>,
  @location(12) fx: vec4<f32>,
  @location(13) inset: vec4<f32>,
};

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) color: vec4<f32>,
  @location(1) border_color: vec4<f32>,
  @location(2) params: vec4<f32>,
  @location(3) uv: vec2<f32>,
  // Position within the rect from its centre, before rotation and scale.
  @location(4) local: vec2<f32>,
  @location(5) half_size: vec2<f32>,
  // Position after the transform, in layer units.
  @location(6) px: vec2<f32>,
  @location(7) @interpolate(flat) clip: vec4<f32>,
  @location(8) @interpolate(flat) radius: vec4<f32>,
  @location(9) @interpolate(flat) border: vec4<f32>,
  @location(10) @interpolate(flat) grad_to: vec4<f32>,
  @location(11) @interpolate(flat) grad_cfg: vec4<f32>,
  @location(12) @interpolate(flat) fx: vec4<f32>,
  @location(13) @interpolate(flat) inset: vec4<f32>,
};

// Rotation and scale only move the corners: the fragment stage works on the
// untransformed local position, so a rounded shape turns as a rigid body.
@vertex
fn vs_main(v: VsIn) -> VsOut {
  let size = v.rect.zw;
  let pivot = v.fx.zw;
  var off = (v.corner - pivot) * size * v.xform.yz;
  let r = v.xform.x;
  if (r != 0.0) {
    let c = cos(r);
    let s = sin(r);
    off = vec2<f32>(off.x * c - off.y * s, off.x * s + off.y * c);
  }
  let p = v.rect.xy + pivot * size + off;
  var out: VsOut;
  if (globals.viewport.z > 0.5) {
    let world = globals.plane_origin.xyz + globals.plane_right.xyz * p.x + globals.plane_down.xyz * p.y;
    out.pos = globals.view_proj * vec4<f32>(world, 1.0);
  } else {
    out.pos = vec4<f32>(p.x / globals.viewport.x * 2.0 - 1.0, 1.0 - p.y / globals.viewport.y * 2.0, 0.0, 1.0);
  }
  out.color = v.color;
  out.border_color = v.border_color;
  out.params = v.params;
  out.uv = mix(v.uv_rect.xy, v.uv_rect.zw, v.corner);
  out.local = (v.corner - vec2<f32>(0.5)) * size;
  out.half_size = size * 0.5;
  out.px = p;
  out.clip = v.clip;
  out.radius = v.radius;
  out.border = v.border;
  out.grad_to = v.grad_to;
  out.grad_cfg = v.grad_cfg;
  out.fx = v.fx;
  out.inset = v.inset;
  return out;
}

// Instance colours are authored in sRGB; texture samples are already linear.
fn srgb_to_linear(c: vec3<f32>) -> vec3<f32> {
  let lo = c / 12.92;
  let hi = pow((c + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4));
  return select(hi, lo, c <= vec3<f32>(0.04045));
}

// Signed distance to a rectangle centred at the origin; negative inside.
fn sd_round_rect(p: vec2<f32>, half: vec2<f32>, r: f32) -> f32 {
  let q = abs(p) - half + vec2<f32>(r);
  return length(max(q, vec2<f32>(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

// The radius of the quadrant p lies in, no more than the shorter half side.
fn corner_radius(p: vec2<f32>, half: vec2<f32>, radii: vec4<f32>) -> f32 {
  var r = radii.w;
  if (p.x < 0.0 && p.y < 0.0) {
    r = radii.x;
  } else if (p.x >= 0.0 && p.y < 0.0) {
    r = radii.y;
  } else if (p.x >= 0.0 && p.y >= 0.0) {
    r = radii.z;
  }
  return min(r, min(half.x, half.y));
}

// Where p lies between the gradient's two stops, with the mid point moved.
fn gradient_t(p: vec2<f32>, half: vec2<f32>, cfg: vec4<f32>) -> f32 {
  let n = p / max(half, vec2<f32>(1e-4));
  var t = 0.0;
  if (cfg.x < 1.5) {
    t = dot(n, vec2<f32>(cos(cfg.y), sin(cfg.y))) * 0.5 + 0.5;
  } else if (cfg.x < 2.5) {
    t = length(n) / max(cfg.w, 1e-4);
  } else {
    t = fract((atan2(n.y, n.x) - cfg.y) / 6.28318530718 + 1.0);
  }
  t = clamp(t, 0.0, 1.0);
  let mid = clamp(cfg.z, 0.001, 0.999);
  if (t < mid) {
    return 0.5 * t / mid;
  }
  return 0.5 + 0.5 * (t - mid) / (1.0 - mid);
}

// Integer bit mixing: stable across drivers and free of the diagonal bands
// a sine hash shows at small cells.
fn hash21(p: vec2<f32>) -> f32 {
  var n = (u32(i32(p.x)) * 1597334673u) ^ (u32(i32(p.y)) * 3812015801u);
  n = (n ^ (n >> 15u)) * 2246822519u;
  n = (n ^ (n >> 13u)) * 3266489917u;
  n = n ^ (n >> 16u);
  return f32(n) / 4294967295.0;
}

// Equal widths follow the rounded outline; unequal ones are straight bars.
fn border_coverage(p: vec2<f32>, half: vec2<f32>, r: f32, d: f32, widths: vec4<f32>) -> f32 {
  if (widths.x == widths.y && widths.y == widths.z && widths.z == widths.w) {
    let w = widths.x;
    if (w <= 0.0) {
      return 0.0;
    }
    return 1.0 - clamp(0.5 - (d + w), 0.0, 1.0);
  }
  let dist = vec4<f32>(p.x + half.x, p.y + half.y, half.x - p.x, half.y - p.y);
  var cov = 0.0;
  for (var i = 0; i < 4; i = i + 1) {
    let w = widths[i];
    if (w > 0.0) {
      cov = max(cov, 1.0 - smoothstep(w - 0.5, w + 0.5, dist[i]));
    }
  }
  return cov;
}

// The parts of the fragment a pipeline keeps, each false only in pipelines
// for runs where no quad needs it: a software rasteriser shades every pixel
// through both sides of a branch, so the parts no quad of the run takes
// would otherwise be paid for at every pixel.
override ui_with_clip: bool = true;
override ui_with_inset: bool = true;
override ui_with_shadow: bool = true;
override ui_with_glyph: bool = true;
override ui_with_gradient: bool = true;
override ui_with_grain: bool = true;
override ui_with_border: bool = true;
// False for runs drawn with the white pixel, whose sample is exactly 1.
override ui_with_texture: bool = true;

@fragment
fn fs_main(in: VsOut) -> @location(0) vec4<f32> {
  var cmask = 1.0;
  if (ui_with_clip && in.clip.z > 0.0) {
    let chalf = in.clip.zw * 0.5;
    let centre = in.clip.xy + chalf;
    let cr = min(in.params.z, min(chalf.x, chalf.y));
    cmask = clamp(0.5 - sd_round_rect(in.px - centre, chalf, cr), 0.0, 1.0);
  }
  // Sampled once before any branch on the kind: the kind varies per
  // instance, and strict validation refuses an implicit-derivative sample
  // under such a branch.
  var texel = vec4<f32>(1.0);
  if (ui_with_texture) {
    texel = textureSample(tex, samp, in.uv);
  }
  let tint = vec4<f32>(srgb_to_linear(in.color.rgb), in.color.a);
  let r = corner_radius(in.local, in.half_size, in.radius);
  let kind = in.params.y;

  if (ui_with_inset && kind > 2.5) {
    // Inset shadow: a recessed well, strongest at the inner shape's edge.
    let ip = in.local - in.inset.xy;
    let inner = max(in.half_size - vec2<f32>(in.inset.z), vec2<f32>(0.0));
    let id = sd_round_rect(ip, inner, min(r, min(inner.x, inner.y)));
    let feather = max(in.params.x, 0.5);
    let ring = smoothstep(-feather, 0.0, id);
    let inside = clamp(0.5 - sd_round_rect(in.local, in.half_size, r), 0.0, 1.0);
    return vec4<f32>(tint.rgb, tint.a * ring * inside * cmask);
  }
  if (ui_with_shadow && kind > 1.5) {
    // Drop shadow or glow: the quad was grown by inset.z to give the
    // feather room.
    let sd = sd_round_rect(in.local, max(in.half_size - vec2<f32>(in.inset.z), vec2<f32>(0.0)), r);
    let feather = max(in.params.x, 0.5);
    return vec4<f32>(tint.rgb, tint.a * (1.0 - smoothstep(-feather, feather, sd)) * cmask);
  }
  if (ui_with_glyph && kind > 0.5) {
    // A glyph: the atlas's red channel is coverage.
    return vec4<f32>(tint.rgb, tint.a * texel.r * cmask);
  }

  let d = sd_round_rect(in.local, in.half_size, r);
  let mask = clamp(0.5 - d, 0.0, 1.0);
  var fill = tint;
  if (ui_with_gradient && in.grad_cfg.x > 0.5) {
    let far = vec4<f32>(srgb_to_linear(in.grad_to.rgb), in.grad_to.a);
    fill = mix(fill, far, gradient_t(in.local, in.half_size, in.grad_cfg));
  }
  var col = fill * texel;
  if (ui_with_grain && in.fx.x > 0.0) {
    // Cells of the transformed position: coarse grain stays put when the
    // window is resized.
    let cell = max(in.fx.y, 1.0);
    let n = hash21(floor(in.px / cell)) - 0.5;
    col = vec4<f32>(clamp(col.rgb + vec3<f32>(n * in.fx.x), vec3<f32>(0.0), vec3<f32>(1.0)), col.a);
  }
  if (ui_with_border) {
    let bcov = border_coverage(in.local, in.half_size, r, d, in.border);
    if (bcov > 0.0) {
      col = mix(col, vec4<f32>(srgb_to_linear(in.border_color.rgb), in.border_color.a), bcov);
    }
  }
  return vec4<f32>(col.rgb, col.a * mask * cmask);
}
