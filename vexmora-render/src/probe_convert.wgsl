// Six cube faces (layers +X, -X, +Y, -Y, +Z, -Z) into one equirectangular
// map: the top row looks straight up, the horizontal centre along +X.
@group(0) @binding(0) var faces: texture_2d_array<f32>;
@group(0) @binding(1) var samp: sampler;

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

@vertex
fn vs(@builtin(vertex_index) i: u32) -> VsOut {
  let p = vec2<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u));
  var out: VsOut;
  out.pos = vec4<f32>(p, 0.0, 1.0);
  out.uv = vec2<f32>(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
  return out;
}

// The face a direction looks at (z) and the uv on it (xy). Ties go to x,
// then y.
fn face_of(d: vec3<f32>) -> vec3<f32> {
  let a = abs(d);
  var u = 0.0;
  var v = 0.0;
  var m = 1.0;
  var layer = 0.0;
  if (a.x >= a.y && a.x >= a.z) {
    m = max(a.x, 1e-8);
    v = d.y;
    if (d.x >= 0.0) { layer = 0.0; u = d.z; } else { layer = 1.0; u = -d.z; }
  } else if (a.y >= a.z) {
    m = max(a.y, 1e-8);
    u = d.x;
    if (d.y >= 0.0) { layer = 2.0; v = d.z; } else { layer = 3.0; v = -d.z; }
  } else {
    m = max(a.z, 1e-8);
    v = d.y;
    if (d.z >= 0.0) { layer = 4.0; u = -d.x; } else { layer = 5.0; u = d.x; }
  }
  return vec3<f32>((u / m) * 0.5 + 0.5, 0.5 - (v / m) * 0.5, layer);
}

@fragment
fn fs(in: VsOut) -> @location(0) vec4<f32> {
  let pi = 3.14159265359;
  let phi = (in.uv.x - 0.5) * 2.0 * pi;
  let theta = in.uv.y * pi;
  let dir = vec3<f32>(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));
  let f = face_of(dir);
  // Half a texel in from each edge, so a seam never filters against a
  // neighbouring texel of another face.
  let inset = 0.5 / f32(textureDimensions(faces).x);
  let uv = clamp(f.xy, vec2<f32>(inset), vec2<f32>(1.0 - inset));
  return textureSampleLevel(faces, samp, uv, i32(f.z), 0.0);
}
