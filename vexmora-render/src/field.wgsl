// The field module that the raymarch and the forward raster share. It begins
// with the uniform block, byte for byte the host's `RaymarchGlobals`; lanes
// are only ever appended at the end.
struct Globals {
  view_proj: mat4x4<f32>,
  inv_view_proj: mat4x4<f32>,
  light_dir: vec4<f32>,
  light_color: vec4<f32>,
  ambient: vec4<f32>,
  bg: vec4<f32>,
  center: vec4<f32>,
  params: vec4<f32>,
  vol_center: array<vec4<f32>, 32>,
  vol_half: array<vec4<f32>, 32>,
  vol_atlas: array<vec4<f32>, 32>,
  vol_dims: array<vec4<f32>, 32>,
  terrain_tint: vec4<f32>,
  terrain_emissive: vec4<f32>,
  terrain_specular: vec4<f32>,
  terrain_params: vec4<f32>,
  terrain_rim: vec4<f32>,
  blobs: array<vec4<f32>, 16>,
  point_count: vec4<f32>,
  point_pos: array<vec4<f32>, 16>,
  point_color: array<vec4<f32>, 16>,
  blob_tint: array<vec4<f32>, 16>,
  blob_emissive: array<vec4<f32>, 16>,
  blob_specular: array<vec4<f32>, 16>,
  blob_params: array<vec4<f32>, 16>,
  blob_rim: array<vec4<f32>, 16>,
  sky_params: vec4<f32>,
  sky_tint: vec4<f32>,
  sky_rot0: vec4<f32>,
  sky_rot1: vec4<f32>,
  sky_rot2: vec4<f32>,
  ao_params: vec4<f32>,
  shadow_params: vec4<f32>,
  shadow_tint: vec4<f32>,
  shadow_extra: vec4<f32>,
  prox_count: vec4<f32>,
  prox_a: array<vec4<f32>, 32>,
  prox_b: array<vec4<f32>, 32>,
  prox_rot: array<vec4<f32>, 32>,
  fog_color: vec4<f32>,
  fog_params: vec4<f32>,
  vol_tight_c: array<vec4<f32>, 32>,
  vol_tight_h: array<vec4<f32>, 32>,
  shape_meta: vec4<f32>,
  shape_pos: array<vec4<f32>, 4>,
  shape_rot: array<vec4<f32>, 4>,
  shape_aux: array<vec4<f32>, 4>,
  shape_uniforms: array<vec4<f32>, 64>,
  shape_tint: array<vec4<f32>, 4>,
  shape_emissive: array<vec4<f32>, 4>,
  shape_specular: array<vec4<f32>, 4>,
  shape_params: array<vec4<f32>, 4>,
  shape_rim: array<vec4<f32>, 4>,
  sky_meta: vec4<f32>,
  sky_uniforms: array<vec4<f32>, 16>,
  atmo_meta: vec4<f32>,
  atmo_color: array<vec4<f32>, 4>,
  atmo_body: array<vec4<f32>, 4>,
  atmo_params: array<vec4<f32>, 4>,
  star_meta: vec4<f32>,
  star_pos: array<vec4<f32>, 4>,
  star_color: array<vec4<f32>, 4>,
  vol_fog_a: vec4<f32>,
  vol_fog_b: vec4<f32>,
  gi_meta: vec4<f32>,
  gi_dims: vec4<f32>,
  gi_center: vec4<f32>,
  gi_half: vec4<f32>,
  vol_fog_c: vec4<f32>,
  point_shape: array<vec4<f32>, 16>,
  point_rot: array<vec4<f32>, 16>,
  contact: vec4<f32>,
  ssr_prev_vp: mat4x4<f32>,
  ssr: vec4<f32>,
  point_steps: vec4<f32>,
  probe_meta: vec4<f32>,
  probe_pos: array<vec4<f32>, 4>,
  probe_half: array<vec4<f32>, 4>,
  point_cone: array<vec4<f32>, 16>,
  fog_extra: vec4<f32>,
  terrain_scale: array<vec4<f32>, 8>,
};

// ---- distances and bounds -------------------------------------------------------
// Counts and kinds travel as floats; a kind matches within 0.5.

// A pipeline drawn only while a count reads none (for volumes: while every
// slot is empty) is built with its constant off: every loop over those
// pieces folds away, which on a software rasteriser, where both sides of
// every branch run, saves its masked pass.
override with_volumes: bool = true;
override with_blobs: bool = true;
override with_proxies: bool = true;
override with_shapes: bool = true;

fn vol_count() -> u32 {
  if (!with_volumes) { return 0u; }
  return u32(clamp(G.params.w, 0.0, 32.0));
}
fn blob_count() -> u32 {
  if (!with_blobs) { return 0u; }
  return u32(clamp(G.params.y, 0.0, 16.0));
}
fn shape_count() -> u32 {
  if (!with_shapes) { return 0u; }
  return u32(clamp(G.shape_meta.x, 0.0, 4.0));
}
fn prox_total() -> u32 {
  if (!with_proxies) { return 0u; }
  return u32(clamp(G.prox_count.x, 0.0, 32.0));
}
fn vol_kind_is(i: u32, k: f32) -> bool { return abs(G.vol_center[i].w - k) < 0.5; }
// Kinds 1 and 3 make up the field that normals, occlusion and the smooth
// union see; kind 1 alone is drawn.
fn vol_in_field(i: u32) -> bool { return vol_kind_is(i, 1.0) || vol_kind_is(i, 3.0); }
fn vol_present(i: u32) -> bool { return !vol_kind_is(i, 0.0); }

fn smin(a: f32, b: f32, k: f32) -> f32 {
  let h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
  return mix(b, a, h) - k * h * (1.0 - h);
}

fn sd_sphere(p: vec3<f32>, r: f32) -> f32 { return length(p) - r; }

fn blob_d(p: vec3<f32>, c: vec3<f32>, s: f32) -> f32 {
  let q = (p - c) / s;
  var d = sd_sphere(q - vec3<f32>(0.26, 0.10, 0.0), 0.55);
  d = smin(d, sd_sphere(q - vec3<f32>(-0.24, 0.16, 0.12), 0.50), 0.30);
  d = smin(d, sd_sphere(q - vec3<f32>(0.06, -0.22, -0.14), 0.50), 0.30);
  d = smin(d, sd_sphere(q - vec3<f32>(-0.10, -0.06, 0.24), 0.48), 0.30);
  return d * s;
}

fn analytic_d(p: vec3<f32>) -> f32 {
  let n = blob_count();
  if (n == 0u) { return 1e9; }
  var d = blob_d(p, G.blobs[0].xyz, max(G.blobs[0].w, 0.02));
  for (var i = 1u; i < n; i = i + 1u) {
    let b = G.blobs[i];
    d = smin(d, blob_d(p, b.xyz, max(b.w, 0.02)), 0.3 * max(b.w, 0.05));
  }
  return d;
}

// The point in volume i's own frame, from its centre. An occluder bake is
// made once in its model's frame and shared by every node that shows the
// model, however each is turned: the slot carries the turn from the world
// into that frame in three spare w lanes (the host's `set_volume_turn`).
// All three zero is no turn: the point is left exactly as it was, and the
// volumes that never turn (terrains, most bakes) skip the rotation's cost.
fn vol_local(i: u32, p: vec3<f32>) -> vec3<f32> {
  let rel = p - G.vol_center[i].xyz;
  let r = vec3<f32>(G.vol_tight_c[i].w, G.vol_tight_h[i].w, G.vol_dims[i].w);
  if (all(r == vec3<f32>(0.0))) { return rel; }
  let w = sqrt(max(1.0 - dot(r, r), 0.0));
  return rel + 2.0 * cross(r, cross(r, rel) + w * rel);
}

// Half a voxel inside the slot on every side: clamp-to-edge per volume, and
// trilinear taps never reach the neighbouring slot.
fn atlas_uvw(i: u32, rel: vec3<f32>) -> vec3<f32> {
  let dims = G.vol_dims[i].xyz;
  let f = clamp(rel / (2.0 * G.vol_half[i].xyz) + 0.5, vec3<f32>(0.0), vec3<f32>(1.0));
  let voxel = clamp(f * dims, vec3<f32>(0.5), dims - 0.5);
  return (G.vol_atlas[i].xyz + voxel) / vec3<f32>(textureDimensions(dist_tex));
}

fn box_q(i: u32, p: vec3<f32>) -> vec3<f32> { return abs(vol_local(i, p)) - G.vol_half[i].xyz; }

fn volume_d(i: u32, p: vec3<f32>) -> f32 {
  let rel = vol_local(i, p);
  let q = abs(rel) - G.vol_half[i].xyz;
  let b = length(max(q, vec3<f32>(0.0))) + min(max(q.x, max(q.y, q.z)), 0.0);
  // Far from the brick the box distance is a valid lower bound: no fetch.
  if (b > 4.0 + 2.0 * G.vol_half[i].w) { return b; }
  let d = textureSampleLevel(dist_tex, vol_samp, atlas_uvw(i, rel), 0.0).x;
  if (b > 0.0) { return max(b + max(d, 0.0), 0.08); }
  return d;
}

// Inward distance from the side and bottom faces; the top face never tapers.
fn box_edge(i: u32, p: vec3<f32>) -> f32 {
  let rel = vol_local(i, p);
  let h = G.vol_half[i].xyz;
  return min(min(h.x - abs(rel.x), h.z - abs(rel.z)), rel.y + h.y);
}

fn union_edge_m(p: vec3<f32>, mask: u32) -> f32 {
  var e = -1e9;
  let n = vol_count();
  for (var i = 0u; i < n; i = i + 1u) {
    if ((mask & (1u << i)) == 0u || !vol_in_field(i)) { continue; }
    let q = box_q(i, p);
    if (max(q.x, max(q.y, q.z)) < 0.0) { e = max(e, box_edge(i, p)); }
  }
  return e;
}

fn union_edge(p: vec3<f32>) -> f32 { return union_edge_m(p, 0xFFFFFFFFu); }

fn inside_volume_box_eps(p: vec3<f32>, e: f32) -> bool {
  let n = vol_count();
  for (var i = 0u; i < n; i = i + 1u) {
    if (!vol_kind_is(i, 1.0)) { continue; }
    let q = box_q(i, p);
    if (max(q.x, max(q.y, q.z)) < e) { return true; }
  }
  return false;
}

fn containing_volume(p: vec3<f32>, e: f32) -> i32 {
  var best = -1;
  var best_d = 0.0;
  let n = vol_count();
  for (var i = 0u; i < n; i = i + 1u) {
    if (!vol_kind_is(i, 1.0)) { continue; }
    let q = box_q(i, p);
    if (max(q.x, max(q.y, q.z)) >= e) { continue; }
    let d = volume_d(i, p);
    if (best < 0 || d < best_d) {
      best = i32(i);
      best_d = d;
    }
  }
  return best;
}

// (distance, 1 when any volume contributed else 0)
fn volumes_d(p: vec3<f32>) -> vec2<f32> {
  var d = 1e9;
  var found = false;
  let n = vol_count();
  for (var i = 0u; i < n; i = i + 1u) {
    if (!vol_in_field(i)) { continue; }
    let v = volume_d(i, p);
    if (found) {
      d = smin(d, v, max(G.vol_half[i].w, 0.0001));
    } else {
      d = v;
      found = true;
    }
  }
  if (!found) { return vec2<f32>(d, 0.0); }
  let edge = union_edge(p);
  if (edge > -1e8) { d = max(d, 2.0 - edge); }
  return vec2<f32>(d, 1.0);
}

// A smooth union against an absent part (1e9) would lose the other distance
// in f32, so absent parts are left out and the shapes join by a hard minimum.
fn map_d(p: vec3<f32>) -> f32 {
  let a = analytic_d(p);
  let v = volumes_d(p);
  var base = a;
  if (v.y > 0.5) {
    if (blob_count() == 0u) {
      base = v.x;
    } else {
      base = smin(a, v.x, max(G.params.z, 0.0001));
    }
  }
  return min(base, custom_d(p));
}

fn vol_voxel_edge(i: u32) -> f32 {
  let v = 2.0 * G.vol_half[i].xyz / max(G.vol_dims[i].xyz, vec3<f32>(1.0));
  return max(v.x, max(v.y, v.z));
}

fn field_eps(p: vec3<f32>) -> f32 {
  var h = 0.012;
  let n = vol_count();
  for (var i = 0u; i < n; i = i + 1u) {
    if (!vol_in_field(i)) { continue; }
    let q = box_q(i, p);
    if (max(q.x, max(q.y, q.z)) < 0.08) { h = max(h, clamp(vol_voxel_edge(i), 0.02, 1.0)); }
  }
  return h;
}

fn vol_voxel_at(p: vec3<f32>) -> f32 {
  var h = 0.02;
  let n = vol_count();
  for (var i = 0u; i < n; i = i + 1u) {
    if (!vol_in_field(i)) { continue; }
    let q = box_q(i, p);
    if (max(q.x, max(q.y, q.z)) < 0.08) { h = max(h, vol_voxel_edge(i)); }
  }
  return h;
}

fn safe_inv(d: vec3<f32>) -> vec3<f32> {
  let s = select(sign(d), vec3<f32>(1.0), d == vec3<f32>(0.0));
  return s / max(abs(d), vec3<f32>(1e-8));
}

// (t_in, t_out); a miss has t_in > t_out.
fn slab_span(ro: vec3<f32>, inv: vec3<f32>, c: vec3<f32>, h: vec3<f32>) -> vec2<f32> {
  let t1 = (c - h - ro) * inv;
  let t2 = (c + h - ro) * inv;
  let lo = min(t1, t2);
  let hi = max(t1, t2);
  return vec2<f32>(max(lo.x, max(lo.y, lo.z)), min(hi.x, min(hi.y, hi.z)));
}

fn sphere_span(ro: vec3<f32>, rd: vec3<f32>, c: vec3<f32>, r: f32) -> vec2<f32> {
  let oc = ro - c;
  let b = dot(oc, rd);
  let disc = b * b - (dot(oc, oc) - r * r);
  if (disc < 0.0) { return vec2<f32>(1.0, -1.0); }
  let s = sqrt(disc);
  return vec2<f32>(-b - s, -b + s);
}

fn vol_pad(i: u32) -> f32 { return 0.5 + 2.0 * max(G.vol_half[i].w, G.params.z); }

fn blob_bound(i: u32) -> f32 {
  let s = max(G.blobs[i].w, 0.02);
  return s + max(0.3 * s, G.params.z);
}

fn field_span(ro: vec3<f32>, rd: vec3<f32>, max_t: f32) -> vec2<f32> {
  var t0 = 1e30;
  var t1 = -1e30;
  let inv = safe_inv(rd);
  let nv = vol_count();
  for (var i = 0u; i < nv; i = i + 1u) {
    if (!vol_kind_is(i, 1.0)) { continue; }
    let s = slab_span(ro, inv, G.vol_tight_c[i].xyz, G.vol_tight_h[i].xyz + vol_pad(i));
    if (s.x <= s.y && s.y > 0.0) {
      t0 = min(t0, s.x);
      t1 = max(t1, s.y);
    }
  }
  let nb = blob_count();
  for (var i = 0u; i < nb; i = i + 1u) {
    let s = sphere_span(ro, rd, G.blobs[i].xyz, blob_bound(i));
    if (s.x <= s.y && s.y > 0.0) {
      t0 = min(t0, s.x);
      t1 = max(t1, s.y);
    }
  }
  let ns = shape_count();
  for (var i = 0u; i < ns; i = i + 1u) {
    let s = sphere_span(ro, rd, G.shape_pos[i].xyz, G.shape_aux[i].x);
    if (s.x <= s.y && s.y > 0.0) {
      t0 = min(t0, s.x);
      t1 = max(t1, s.y);
    }
  }
  return vec2<f32>(max(t0, 0.0), min(t1, max_t));
}

fn shape_local(i: u32, p: vec3<f32>) -> vec3<f32> {
  let rel = p - G.shape_pos[i].xyz;
  let q = G.shape_rot[i];
  let r = rel + 2.0 * cross(q.xyz, cross(q.xyz, rel) + q.w * rel);
  return r / max(G.shape_pos[i].w, 1e-6);
}

fn terrain_slot_scale(slot: u32) -> f32 {
  let i = min(slot, 31u);
  let v = G.terrain_scale[i / 4u][i % 4u];
  return select(v, 1.0, v <= 0.0);
}

//[vxsl-field-custom-begin]
fn custom_d(p: vec3<f32>) -> f32 { return 1e9; }
//[vxsl-field-custom-end]

// ---- key-light direction ----------------------------------------------------------

fn sun_dir_at(p: vec3<f32>) -> vec3<f32> {
  if (G.light_dir.w > 0.5) { return normalize(G.light_dir.xyz - p); }
  return normalize(G.light_dir.xyz);
}

fn star_dir_at(i: u32, p: vec3<f32>) -> vec3<f32> { return normalize(G.star_pos[i].xyz - p); }

// ---- shadows and occlusion -------------------------------------------------------
// Every result is a visibility in 0..1, 1 = lit.

const LIGHT_TWO_SIDED: u32 = 1u;
const LIGHT_SHADOWS: u32 = 2u;

fn light_flag(shape: vec4<f32>, bit: u32) -> bool {
  return (u32(floor(max(shape.w, 0.0) + 0.5)) & bit) != 0u;
}

fn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 {
  let r = max(G.ao_params.z, 1e-3);
  var occ = 0.0;
  var w = 1.0;
  for (var i = 1; i <= 5; i = i + 1) {
    let h = r * f32(i) / 5.0;
    occ = occ + (h - map_d(p + n * h)) * w;
    w = w * 0.6;
  }
  let ao = clamp(1.0 - 1.5 * occ / r, 0.0, 1.0);
  // A voxel too coarse to resolve the radius fades the effect out.
  let trust = clamp(r / vol_voxel_at(p), 0.0, 1.0);
  return mix(1.0, ao, clamp(G.ao_params.y, 0.0, 1.0) * trust);
}

fn quat_unrotate(q: vec4<f32>, v: vec3<f32>) -> vec3<f32> {
  let u = -q.xyz;
  return v + 2.0 * cross(u, cross(u, v) + q.w * v);
}

fn prox_d(i: u32, p: vec3<f32>) -> f32 {
  let a = G.prox_a[i];
  let b = G.prox_b[i];
  if (b.w < 0.5) { return length(p - a.xyz) - a.w; }
  if (b.w < 1.5) {
    let ab = b.xyz - a.xyz;
    let t = clamp(dot(p - a.xyz, ab) / max(dot(ab, ab), 1e-6), 0.0, 1.0);
    return length(p - a.xyz - ab * t) - a.w;
  }
  let q = abs(quat_unrotate(G.prox_rot[i], p - a.xyz)) - b.xyz;
  return length(max(q, vec3<f32>(0.0))) + min(max(q.x, max(q.y, q.z)), 0.0);
}

// A proxy's distance at p and its slope along the unit direction l. Every
// proxy is convex, so its distance along a ray never falls below the line
// that touches it at any point of the ray: a lower bound for the whole ray
// from two probes. Where the distance has a kink (a centre, a box's inner
// diagonal) the slope is one of the kink's supporting slopes.
fn prox_probe(i: u32, p: vec3<f32>, l: vec3<f32>) -> vec2<f32> {
  let a = G.prox_a[i];
  let b = G.prox_b[i];
  if (b.w < 1.5) {
    var o = p - a.xyz;
    if (b.w >= 0.5) {
      let ab = b.xyz - a.xyz;
      o = o - ab * clamp(dot(o, ab) / max(dot(ab, ab), 1e-6), 0.0, 1.0);
    }
    let len = length(o);
    return vec2<f32>(len - a.w, select(0.0, dot(o, l) / len, len > 1e-12));
  }
  let rot = G.prox_rot[i];
  let lp = quat_unrotate(rot, p - a.xyz);
  let q = abs(lp) - b.xyz;
  let w = max(q, vec3<f32>(0.0));
  let out_len = length(w);
  let face = max(q.x, max(q.y, q.z));
  let sg = select(vec3<f32>(-1.0), vec3<f32>(1.0), lp >= vec3<f32>(0.0));
  var grad = sg * w / max(out_len, 1e-30);
  if (!(out_len > 1e-12)) {
    grad = select(vec3<f32>(0.0, 0.0, sg.z), vec3<f32>(0.0, sg.y, 0.0), q.y >= q.z);
    if (q.x >= q.y && q.x >= q.z) { grad = vec3<f32>(sg.x, 0.0, 0.0); }
  }
  return vec2<f32>(out_len + min(face, 0.0), dot(grad, quat_unrotate(rot, l)));
}

// The least a convex distance can be over [ta, tb] given its value and
// slope at both ends: the lowest point of the larger of the two tangents.
fn tangent_floor(ea: vec2<f32>, ta: f32, eb: vec2<f32>, tb: f32) -> f32 {
  var low = min(max(ea.x, eb.x + eb.y * (ta - tb)), max(ea.x + ea.y * (tb - ta), eb.x));
  let denom = ea.y - eb.y;
  if (abs(denom) > 1e-12) {
    let tk = clamp((eb.x - eb.y * tb - ea.x + ea.y * ta) / denom, ta, tb);
    low = min(low, max(ea.x + ea.y * (tk - ta), eb.x + eb.y * (tk - tb)));
  }
  return low;
}

// (centre, radius)
fn prox_bound(i: u32) -> vec4<f32> {
  let a = G.prox_a[i];
  let b = G.prox_b[i];
  if (b.w < 0.5) { return a; }
  if (b.w < 1.5) { return vec4<f32>(0.5 * (a.xyz + b.xyz), 0.5 * length(b.xyz - a.xyz) + a.w); }
  return vec4<f32>(a.xyz, length(b.xyz));
}

fn shadow_volumes_d(p: vec3<f32>) -> f32 {
  var d = 1e9;
  let n = vol_count();
  for (var i = 0u; i < n; i = i + 1u) {
    if (vol_kind_is(i, 2.0)) { d = min(d, volume_d(i, p)); }
  }
  return d;
}

fn shadow_vol_eps(p: vec3<f32>) -> f32 {
  var h = 0.0;
  let n = vol_count();
  for (var i = 0u; i < n; i = i + 1u) {
    if (!vol_kind_is(i, 2.0)) { continue; }
    let q = box_q(i, p);
    if (max(q.x, max(q.y, q.z)) < 0.08) { h = max(h, vol_voxel_edge(i)); }
  }
  return h;
}

fn shadow_field_d(p: vec3<f32>, vmask: u32, blobs: bool) -> f32 {
  var s = 1e9;
  var v = 1e9;
  var found = false;
  // Only the slots of vmask, by set bit, the exit tested at the end as in
  // the march's other loops; in slot order, as the smooth union needs. The
  // march's sweep sets bits only below `vol_count()`.
  var m = vmask;
  loop {
    if (m == 0u) { break; }
    let i = firstTrailingBit(m);
    m = m & (m - 1u);
    // One lookup serves either kind: a driver that runs both sides of a
    // branch would otherwise sample the volume twice.
    let d = volume_d(i, p);
    if (vol_kind_is(i, 2.0)) {
      s = min(s, d);
    } else if (vol_in_field(i)) {
      if (found) {
        v = smin(v, d, max(G.vol_half[i].w, 0.0001));
      } else {
        v = d;
        found = true;
      }
    }
    continuing { break if m == 0u; }
  }
  if (found) {
    let edge = union_edge_m(p, vmask);
    if (edge > -1e8) { v = max(v, 2.0 - edge); }
  }
  var field = 1e9;
  if (blobs && blob_count() > 0u) {
    field = analytic_d(p);
    if (found) { field = smin(field, v, max(G.params.z, 0.0001)); }
  } else if (found) {
    field = v;
  }
  return min(field, s);
}

// False in raster pipelines drawn while the field holds nothing a shadow ray
// can meet: every march would read lit, and a software rasteriser would
// still run all of it.
override with_field_casters: bool = true;

fn field_vis(ro: vec3<f32>, l: vec3<f32>, max_d: f32, k: f32, pen_t0: f32, lift: f32, steps: u32) -> f32 {
  if (!with_field_casters) { return 1.0; }
  // Which pieces can reach the ray: each bound is grown by the penumbra's
  // reach at its distance, so a soft shadow is never cut at its caster's bound.
  let inv = safe_inv(l);
  let pen_k = max(k, 1.0);
  var vmask = 0u;
  var pmask = 0u;
  var blobs = false;
  var shapes = false;
  var t_end = 0.0;
  // Each loop of the march tests its exit again at the end of the body: a
  // CPU rasteriser runs a body for all of its pixels at once until each has
  // left, so a test at the top alone costs a last pass with none left.
  let nv = vol_count();
  var iv = 0u;
  loop {
    if (iv >= nv) { break; }
    if (!vol_present(iv)) { continue; }
    let c = G.vol_tight_c[iv].xyz;
    let pen = max(dot(c - ro, l), 0.0) / pen_k;
    let s = slab_span(ro, inv, c, G.vol_tight_h[iv].xyz + vol_pad(iv) + pen);
    if (s.x <= s.y && s.y > 0.0 && s.x < max_d) {
      vmask = vmask | (1u << iv);
      t_end = max(t_end, min(s.y, max_d));
    }
    continuing {
      iv = iv + 1u;
      break if iv >= nv;
    }
  }
  let nb = blob_count();
  var ib = 0u;
  loop {
    if (ib >= nb) { break; }
    let c = G.blobs[ib].xyz;
    let pen = max(dot(c - ro, l), 0.0) / pen_k;
    let s = sphere_span(ro, l, c, blob_bound(ib) + pen);
    if (s.x <= s.y && s.y > 0.0 && s.x < max_d) {
      blobs = true;
      t_end = max(t_end, min(s.y, max_d));
    }
    continuing {
      ib = ib + 1u;
      break if ib >= nb;
    }
  }
  let np = prox_total();
  var ip = 0u;
  loop {
    if (ip >= np) { break; }
    let b = prox_bound(ip);
    let pen = max(dot(b.xyz - ro, l), 0.0) / pen_k;
    let s = sphere_span(ro, l, b.xyz, b.w + pen);
    if (s.x <= s.y && s.y > 0.0 && s.x < max_d) {
      pmask = pmask | (1u << ip);
      t_end = max(t_end, min(s.y, max_d));
    }
    continuing {
      ip = ip + 1u;
      break if ip >= np;
    }
  }
  let ns = shape_count();
  var ish = 0u;
  loop {
    if (ish >= ns) { break; }
    let c = G.shape_pos[ish].xyz;
    let pen = max(dot(c - ro, l), 0.0) / pen_k;
    let s = sphere_span(ro, l, c, G.shape_aux[ish].x + pen);
    if (s.x <= s.y && s.y > 0.0 && s.x < max_d) {
      shapes = true;
      t_end = max(t_end, min(s.y, max_d));
    }
    continuing {
      ish = ish + 1u;
      break if ish >= ns;
    }
  }
  if (vmask == 0u && pmask == 0u && !blobs && !shapes) { return 1.0; }
  // The march samples t in [lift, tb]. A proxy that stays farther from all
  // of it than the longest step, the penumbra's reach and the hit distance
  // reads there as any such distance does: it neither shortens a step,
  // darkens the penumbra nor hits. Such proxies are marched as the least
  // distance they can have there (`far`), one constant instead of a proxy
  // each step; the rest (`near`) are marched as they are.
  let tb = max(lift, t_end);
  let margin = 1e-3 + 1e-5 * (length(ro) + tb);
  let reads_far = max(max(4.0, 0.12 * tb), tb / max(k, 1e-6)) * 1.0001 + margin;
  var near = 0u;
  var far = 1e30;
  var m = pmask;
  loop {
    if (m == 0u) { break; }
    let i = firstTrailingBit(m);
    m = m & (m - 1u);
    // A proxy holding the start point is the fragment's own caster.
    if (prox_d(i, ro) < lift) {
      pmask = pmask & ~(1u << i);
    } else {
      let ea = prox_probe(i, ro + l * lift, l);
      let eb = prox_probe(i, ro + l * tb, l);
      let low = tangent_floor(ea, lift, eb, tb) - margin;
      // Below 1e7 at most anywhere on the span, so the march cannot take
      // it for the field's empty answer either.
      if (low >= reads_far && ea.x + (tb - lift) < 1e7) {
        far = min(far, low);
      } else {
        near = near | (1u << i);
      }
    }
    continuing { break if m == 0u; }
  }
  if (vmask == 0u && pmask == 0u && !blobs && !shapes) { return 1.0; }

  var t = lift;
  var vis = 1.0;
  var finished = false;
  for (var n_step = 0u; n_step < steps; n_step = n_step + 1u) {
    let q = ro + l * t;
    var d = shadow_field_d(q, vmask, blobs);
    if (shapes) { d = min(d, custom_d(q)); }
    d = min(d, far);
    var pm = near;
    loop {
      if (pm == 0u) { break; }
      let i = firstTrailingBit(pm);
      pm = pm & (pm - 1u);
      d = min(d, prox_d(i, q));
      continuing { break if pm == 0u; }
    }
    if (d < 0.001) { return 0.0; }
    if (d > 1e8) {
      finished = true;
      break;
    }
    if (t > pen_t0) { vis = min(vis, clamp(k * d / t, 0.0, 1.0)); }
    t = t + clamp(d, 0.02, max(4.0, 0.12 * t));
    if (vis < 0.01) { break; }
    if (t > t_end) {
      finished = true;
      break;
    }
  }
  if (!finished) { return 0.0; }
  return clamp(vis, 0.0, 1.0);
}

fn shadow_base(p: vec3<f32>) -> f32 { return max(0.03, 1.6 * max(field_eps(p), shadow_vol_eps(p))); }

// More lift at grazing angles, capped so a ray never starts beyond a cave roof.
fn shadow_lift(base: f32, n: vec3<f32>, l: vec3<f32>) -> f32 {
  return min(base * clamp(0.5 / max(dot(n, l), 0.125), 1.0, 4.0), 3.0);
}

fn light_vis(p: vec3<f32>, n: vec3<f32>, l: vec3<f32>) -> f32 {
  let base = shadow_base(p);
  let lift = shadow_lift(base, n, l);
  var steps = 64u;
  if (G.shadow_extra.y >= 0.5) { steps = u32(clamp(G.shadow_extra.y, 8.0, 64.0)); }
  return field_vis(p + n * lift, l, G.shadow_params.w, G.shadow_params.y, 3.0 * base, lift, steps);
}

fn point_field_vis(p: vec3<f32>, n: vec3<f32>, i: u32) -> f32 {
  let to = G.point_pos[i].xyz - p;
  let dist = length(to);
  if (dist < 1e-4) { return 1.0; }
  let l = to / dist;
  let base = shadow_base(p);
  let lift = shadow_lift(base, n, l);
  let shape = G.point_shape[i];
  var radius = 0.0;
  if (shape.x > 0.5) { radius = max(shape.y, 0.0); }
  let k = clamp(dist / max(radius, 1e-3), 2.0, 128.0);
  let reach = 0.95 * min(dist, max(G.point_pos[i].w, 1e-4));
  let steps = u32(clamp(2.0 * G.point_steps.x, 8.0, 64.0));
  return field_vis(p + n * lift, l, reach, k, 3.0 * base, lift, steps);
}

fn has_prepass() -> bool {
  let size = textureDimensions(prime_tex);
  return size.x > 1u && size.y > 1u;
}

// What a screen trace reads of the view at every step, read once before its
// loop: a software rasteriser makes a uniform read again on every turn.
struct ScreenView {
  view_proj: mat4x4<f32>,
  inv_view_proj: mat4x4<f32>,
  size: vec2<f32>,
};

fn screen_view() -> ScreenView {
  return ScreenView(G.view_proj, G.inv_view_proj, vec2<f32>(textureDimensions(prime_tex)));
}

// How far q lies behind the drawn surface under it, in world units; the x
// lane is 0 when q is off screen or behind the eye (stop), 1 when nothing is
// drawn there (go on), 2 when y holds the distance.
fn prepass_behind(q: vec3<f32>, sv: ScreenView) -> vec2<f32> {
  let clip = sv.view_proj * vec4<f32>(q, 1.0);
  if (clip.w <= 0.0) { return vec2<f32>(0.0, 0.0); }
  let ndc = clip.xyz / clip.w;
  if (abs(ndc.x) > 1.0 || abs(ndc.y) > 1.0) { return vec2<f32>(0.0, 0.0); }
  let size = sv.size;
  let texel = clamp(vec2<f32>(0.5 * ndc.x + 0.5, 0.5 - 0.5 * ndc.y) * size, vec2<f32>(0.0), size - 1.0);
  let depth = textureLoad(prime_tex, vec2<i32>(texel), 0).x;
  if (depth >= 1.0) { return vec2<f32>(1.0, 0.0); }
  let s = sv.inv_view_proj * vec4<f32>(ndc.xy, depth, 1.0);
  let surface = s.xyz / s.w;
  return vec2<f32>(2.0, length(q) - length(surface));
}

fn contact_vis(p: vec3<f32>, n: vec3<f32>, l: vec3<f32>, pix: vec2<u32>) -> f32 {
  if (G.contact.x < 0.5 || !has_prepass()) { return 1.0; }
  let reach = max(G.contact.y, 1e-3);
  let steps = u32(clamp(G.contact.z, 2.0, 32.0));
  let dt = reach / f32(steps);
  let bias = 0.02;
  let ro = p + n * bias;
  let thickness = max(reach, 3.0 * dt) + 0.05;
  let jitter = ign(pix);
  let sv = screen_view();
  for (var i = 0u; i < steps; i = i + 1u) {
    let hit = prepass_behind(ro + l * (f32(i) + jitter) * dt, sv);
    if (hit.x < 0.5) { break; }
    if (hit.x > 1.5 && hit.y > bias && hit.y < thickness) { return 1.0 - clamp(G.contact.w, 0.0, 1.0); }
  }
  return 1.0;
}

fn point_screen_vis(p: vec3<f32>, n: vec3<f32>, i: u32, pix: vec2<u32>) -> f32 {
  if (!has_prepass()) { return 1.0; }
  let to = G.point_pos[i].xyz - p;
  let dist = length(to);
  if (dist < 1e-4) { return 1.0; }
  let l = to / dist;
  let reach = min(dist, max(G.point_pos[i].w, 1e-4));
  let steps = u32(clamp(G.point_steps.x, 4.0, 32.0));
  let dt = reach / f32(steps);
  let ro = p + 0.02 * n;
  let thickness = max(2.0 * dt, 0.05) + 0.02 * reach;
  let jitter = ign(pix);
  let sv = screen_view();
  // The next step's exit is tested at the end of this one, as in the march.
  var s = 0u;
  var t = (f32(s) + jitter) * dt;
  loop {
    if (s >= steps || t >= 0.98 * reach) { break; }
    let hit = prepass_behind(ro + l * t, sv);
    if (hit.x < 0.5) { break; }
    if (hit.x > 1.5 && hit.y > 0.02 && hit.y < thickness) { return 0.0; }
    continuing {
      s = s + 1u;
      t = (f32(s) + jitter) * dt;
      break if s >= steps || t >= 0.98 * reach;
    }
  }
  return 1.0;
}

fn point_vis(p: vec3<f32>, n: vec3<f32>, i: u32, pix: vec2<u32>) -> f32 {
  if (!light_flag(G.point_shape[i], LIGHT_SHADOWS)) { return 1.0; }
  var vis = point_field_vis(p, n, i);
  if (vis > 0.0) { vis = min(vis, point_screen_vis(p, n, i, pix)); }
  return mix(1.0, vis, clamp(G.point_steps.y, 0.0, 1.0));
}

// The 4x4 ordered dither 0, 8, 2, 10 / 12, 4, 14, 6 / 3, 11, 1, 9 /
// 15, 7, 13, 5 (row y, column x), built from its 2x2 seed 0, 2 / 3, 1:
// m4 = 4 m2(low bits) + m2(high bits), with m2(x, y) = 2 (x ^ y) + y. Worked
// out rather than looked up, since a table is filled for every pixel.
fn bayer4(pix: vec2<u32>) -> f32 {
  let x = pix.x % 4u;
  let y = pix.y % 4u;
  let d = x ^ y;
  let low = 2u * (d & 1u) + (y & 1u);
  let high = 2u * (d >> 1u) + (y >> 1u);
  return (f32(4u * low + high) + 0.5) / 16.0;
}

fn ign(pix: vec2<u32>) -> f32 {
  let f = vec2<f32>(pix);
  return fract(52.9829189 * fract(0.06711056 * f.x + 0.00583715 * f.y));
}

fn shadow_post(vis_in: f32, pix: vec2<u32>) -> vec3<f32> {
  var vis = vis_in;
  let bands = G.shadow_tint.w;
  if (with_shadow_bands && bands >= 2.0) {
    var v = vis * (bands - 1.0);
    if (G.shadow_extra.x > 0.5) {
      v = floor(v + bayer4(pix));
    } else {
      v = round(v);
    }
    vis = clamp(v / (bands - 1.0), 0.0, 1.0);
  }
  return mix(vec3<f32>(1.0), G.shadow_tint.rgb, G.shadow_params.z * (1.0 - vis));
}

// Pipeline constants: a pipeline whose draws can never reach the key
// light's march, its contact shadows or its shadow bands, leaves them out (see the raster's
// `with_*` constants); every other pipeline keeps the defaults.
override with_key_march: bool = true;
override with_contact_shadow: bool = true;
override with_shadow_bands: bool = true;

// The key light's shadow toward l: the host's map where it answers (the sun,
// or the first star), else the field march; contact shadows and the styling
// apply to both.
fn key_shadow(p: vec3<f32>, n: vec3<f32>, l: vec3<f32>, use_map: bool, pix: vec2<u32>) -> vec3<f32> {
  if (G.shadow_params.x < 0.5) { return vec3<f32>(1.0); }
  var far = -1.0;
  if (use_map) { far = sun_map_vis(p, n); }
  // The march runs only where the host's map has no answer.
  if (with_key_march && far < 0.0) { far = light_vis(p, n, l); }
  var contact = 1.0;
  if (with_contact_shadow) { contact = contact_vis(p, n, l, pix); }
  return shadow_post(min(far, contact), pix);
}

fn sun_shadow(p: vec3<f32>, n: vec3<f32>, pix: vec2<u32>) -> vec3<f32> { return key_shadow(p, n, sun_dir_at(p), true, pix); }

fn star_shadow(i: u32, p: vec3<f32>, n: vec3<f32>, pix: vec2<u32>) -> vec3<f32> {
  return key_shadow(p, n, star_dir_at(i, p), i == 0u, pix);
}

// World distance from p to the opaque surface behind it; 1e9 where the
// prepass cannot tell.
fn vxsl_surface_gap(p: vec3<f32>) -> f32 {
  if (!has_prepass()) { return 1e9; }
  let hit = prepass_behind(p, screen_view());
  if (hit.x < 1.5) { return 1e9; }
  return max(-hit.y, 0.0);
}

// ---- lighting -------------------------------------------------------------------
// Intensities are such that a surface facing a light of colour c reads c.

struct KeyLight {
  diffuse: vec3<f32>,
  spec: vec3<f32>,
};

// A shaped light as the shading loops use it: `ndl` replaces N.L, `l` points
// at the representative point of the highlight, `dist` (to the emitter's
// surface) feeds the range falloff, `spread` smears the highlight and `atten`
// is the spot cone.
struct AreaTerms {
  ndl: f32,
  l: vec3<f32>,
  dist: f32,
  spread: f32,
  atten: f32,
};

// Off in a pipeline drawn only while the count reads none, like the pieces'.
override with_stars: bool = true;
override with_lamps: bool = true;

fn star_count() -> u32 {
  if (!with_stars) { return 0u; }
  return u32(clamp(G.star_meta.x, 0.0, 4.0));
}
fn point_total() -> u32 {
  if (!with_lamps) { return 0u; }
  return u32(clamp(G.point_count.x, 0.0, 16.0));
}
fn bounce_only() -> bool { return G.gi_meta.y > 0.5; }

// Irradiance K / d^2, held at 4 x the colour inside a unit distance.
fn star_col_at(i: u32, p: vec3<f32>) -> vec3<f32> {
  let to = G.star_pos[i].xyz - p;
  return G.star_color[i].rgb * min(G.star_color[i].w / max(dot(to, to), 1.0), 4.0);
}

// A unit vector, or the fallback when v has no direction.
fn unit_or(v: vec3<f32>, fallback: vec3<f32>) -> vec3<f32> {
  let len2 = dot(v, v);
  if (len2 <= 1e-24) { return fallback; }
  return v * inverseSqrt(len2);
}

// Blinn-Phong from the sun, or summed over the stars; the shadow is traced
// only where the light reaches the front of the surface.
fn key_light(p: vec3<f32>, n: vec3<f32>, v: vec3<f32>, shininess: f32, pix: vec2<u32>) -> KeyLight {
  var k = KeyLight(vec3<f32>(0.0), vec3<f32>(0.0));
  if (bounce_only()) { return k; }
  let stars = star_count();
  let count = max(stars, 1u);
  for (var i = 0u; i < count; i = i + 1u) {
    var l = sun_dir_at(p);
    var col = G.light_color.rgb;
    if (stars > 0u) {
      l = star_dir_at(i, p);
      col = star_col_at(i, p);
    }
    let ndl = max(dot(n, l), 0.0);
    if (ndl <= 0.0) { continue; }
    // The host's map serves the sun, or the first star.
    let sh = key_shadow(p, n, l, i == 0u, pix);
    let h = unit_or(l + v, n);
    k.diffuse = k.diffuse + col * ndl * sh;
    k.spec = k.spec + col * pow(max(dot(n, h), 0.0), shininess) * sh;
  }
  return k;
}

fn vxsl_sun_dir(p: vec3<f32>) -> vec3<f32> {
  if (star_count() > 0u) { return star_dir_at(0u, p); }
  return sun_dir_at(p);
}

fn vxsl_sun_color(p: vec3<f32>) -> vec3<f32> {
  if (bounce_only()) { return vec3<f32>(0.0); }
  if (star_count() > 0u) { return star_col_at(0u, p); }
  return G.light_color.rgb;
}

fn quat_rot(q: vec4<f32>, v: vec3<f32>) -> vec3<f32> { return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v); }

// The edge's share of a polygon's vector irradiance, a and b unit corners.
fn edge_vector(a: vec3<f32>, b: vec3<f32>) -> vec3<f32> {
  let c = cross(a, b);
  let len = length(c);
  if (len < 1e-7) { return vec3<f32>(0.0); }
  return (c / len) * acos(clamp(dot(a, b), -1.0, 1.0));
}

fn wrap_ndl(ndl: f32, s: f32) -> f32 { return clamp((ndl + s) / (1.0 + s), 0.0, 1.0); }

// The point of the segment c +- ax * half_len nearest the ray along rd.
fn closest_on_segment_to_ray(c: vec3<f32>, ax: vec3<f32>, half_len: f32, rd: vec3<f32>) -> vec3<f32> {
  let d = dot(ax, rd);
  let denom = 1.0 - d * d;
  var t = 0.0;
  if (abs(denom) > 1e-5) { t = (dot(c, rd) * d - dot(c, ax)) / denom; }
  return c + ax * clamp(t, -half_len, half_len);
}

// A lamp points down its local -Z; squaring softens both ends of the penumbra.
fn spot_atten(cone: vec4<f32>, rot: vec4<f32>, to: vec3<f32>) -> f32 {
  if (cone.x < -0.999) { return 1.0; }
  let aim = quat_rot(rot, vec3<f32>(0.0, 0.0, -1.0));
  let c = dot(aim, -to / max(length(to), 1e-4));
  let t = clamp((c - cone.x) / max(cone.y - cone.x, 1e-4), 0.0, 1.0);
  return t * t;
}

fn area_terms(shape: vec4<f32>, rot: vec4<f32>, cone: vec4<f32>, to: vec3<f32>, n: vec3<f32>, v: vec3<f32>) -> AreaTerms {
  var a: AreaTerms;
  a.atten = spot_atten(cone, rot, to);
  let d0 = max(length(to), 1e-4);
  a.l = to / d0;
  a.dist = d0;
  a.spread = 0.0;
  a.ndl = max(dot(n, a.l), 0.0);
  let kind = floor(shape.x + 0.5);
  if (kind == 0.0) { return a; }
  let r = reflect(-v, n);
  let two_sided = light_flag(shape, LIGHT_TWO_SIDED);
  if (kind == 1.0 || kind == 3.0) {
    let radius = max(shape.y, 1e-4);
    a.spread = clamp(radius / d0, 0.0, 1.0);
    var vis = 1.0;
    if (kind == 3.0) {
      let front = dot(quat_rot(rot, vec3<f32>(0.0, 0.0, -1.0)), -a.l);
      vis = select(max(front, 0.0), abs(front), two_sided);
      if (vis <= 0.0) {
        a.ndl = 0.0;
        return a;
      }
    }
    a.ndl = wrap_ndl(dot(n, a.l), a.spread) * vis;
    let m = r * dot(to, r) - to;
    let closest = to + m * clamp(radius / max(length(m), 1e-4), 0.0, 1.0);
    a.l = unit_or(closest, a.l);
    a.dist = max(d0 - radius, 1e-3);
    return a;
  }
  if (kind == 2.0) {
    let ax = quat_rot(rot, vec3<f32>(1.0, 0.0, 0.0)) * max(shape.y, 1e-4);
    let ay = quat_rot(rot, vec3<f32>(0.0, 1.0, 0.0)) * max(shape.z, 1e-4);
    let face = normalize(cross(ax, ay));
    if (dot(face, a.l) <= 0.0 && !two_sided) {
      a.ndl = 0.0;
      return a;
    }
    let p0 = normalize(to - ax - ay);
    let p1 = normalize(to + ax - ay);
    let p2 = normalize(to + ax + ay);
    let p3 = normalize(to - ax + ay);
    let w = edge_vector(p0, p1) + edge_vector(p1, p2) + edge_vector(p2, p3) + edge_vector(p3, p0);
    // Seen edge-on the loop's angles cancel, but acos leaves more than the
    // threshold behind in f32: a point in the plane is tested as such.
    if (length(w) < 1e-6 || abs(dot(face, a.l)) < 1e-6) {
      a.ndl = 0.0;
      return a;
    }
    var dir = normalize(w);
    if (dot(w, to) <= 0.0) { dir = -dir; }
    a.spread = clamp(max(shape.y, shape.z) / d0, 0.0, 1.0);
    a.ndl = wrap_ndl(dot(n, dir), a.spread);
    let axx = max(dot(ax, ax), 1e-6);
    let ayy = max(dot(ay, ay), 1e-6);
    // The nearest point of the rectangle, whatever the view.
    let u = clamp(dot(-to, ax) / axx, -1.0, 1.0);
    let wu = clamp(dot(-to, ay) / ayy, -1.0, 1.0);
    a.dist = max(length(to + ax * u + ay * wu), 1e-3);
    // Where the mirror ray meets the plane, kept on the rectangle.
    var point = to;
    let rf = dot(r, face);
    if (abs(rf) > 1e-4) {
      let t = dot(to, face) / rf;
      if (t > 0.0) {
        let hit = r * t - to;
        point = to + ax * clamp(dot(hit, ax) / axx, -1.0, 1.0) + ay * clamp(dot(hit, ay) / ayy, -1.0, 1.0);
      }
    }
    a.l = unit_or(point, a.l);
    return a;
  }
  // A tube, and any kind not known.
  let ax = quat_rot(rot, vec3<f32>(1.0, 0.0, 0.0));
  let half_len = max(shape.y, 1e-4);
  let radius = max(shape.z, 1e-4);
  let cp = to + ax * clamp(-dot(to, ax), -half_len, half_len);
  let cd = max(length(cp), 1e-4);
  a.spread = clamp((radius + 0.5 * half_len) / cd, 0.0, 1.0);
  a.ndl = wrap_ndl(dot(n, cp) / cd, a.spread);
  let rep = closest_on_segment_to_ray(to, ax, half_len, r);
  a.l = unit_or(rep * (1.0 - min(radius / max(length(rep), 1e-4), 0.9)), a.l);
  a.dist = max(cd - radius, 1e-3);
  return a;
}

// ---- baked bounce ------------------------------------------------------------------
// Probe (x, y, z) holds texels (4x + c, y, z): c = 0 band 0 with the validity
// in w, c = 1..3 the band-1 coefficients along x, y, z. The weighting below is
// the host-side sampler's, step for step: change both together.

fn gi_texel(ix: vec3<i32>, c: i32) -> vec4<f32> { return textureLoad(gi_tex, vec3<i32>(4 * ix.x + c, ix.y, ix.z), 0); }

// (bounce colour, coverage of the probe box)
fn gi_bounce(p: vec3<f32>, n: vec3<f32>) -> vec4<f32> {
  if (G.gi_meta.x <= 0.5) { return vec4<f32>(0.0); }
  let s = max(G.gi_meta.w, 1e-4);
  let bp = p + n * G.gi_meta.z * s;
  let h = max(G.gi_half.xyz, vec3<f32>(1e-4));
  let local = (bp - G.gi_center.xyz) / h;
  let m = max(abs(local.x), max(abs(local.y), abs(local.z)));
  let coverage = 1.0 - clamp((m - 0.9) / 0.1, 0.0, 1.0);
  if (!(coverage > 0.0)) { return vec4<f32>(0.0); }
  let dims = max(floor(G.gi_dims.xyz), vec3<f32>(2.0));
  let t = clamp(0.5 * local + 0.5, vec3<f32>(0.0), vec3<f32>(1.0)) * (dims - 1.0);
  let base = floor(t);
  let frac = t - base;
  var c0 = vec3<f32>(0.0);
  var c1 = vec3<f32>(0.0);
  var c2 = vec3<f32>(0.0);
  var c3 = vec3<f32>(0.0);
  var sum = 0.0;
  for (var k = 0u; k < 8u; k = k + 1u) {
    let corner = vec3<f32>(f32(k & 1u), f32((k >> 1u) & 1u), f32((k >> 2u) & 1u));
    let index = min(base + corner, dims - 1.0);
    let tw = select(1.0 - frac, frac, corner > vec3<f32>(0.5));
    let probe = G.gi_center.xyz - h + index / (dims - 1.0) * 2.0 * h;
    let to = probe - bp;
    let len2 = dot(to, to);
    var dir = n;
    if (len2 > 1e-12) { dir = to * inverseSqrt(len2); }
    let facing = max(0.5 * dot(n, dir) + 0.5, 0.0);
    let texel0 = gi_texel(vec3<i32>(index), 0);
    let w = tw.x * tw.y * tw.z * (facing * facing + 0.05) * texel0.w;
    if (w > 0.0) {
      let ix = vec3<i32>(index);
      c0 = c0 + w * texel0.rgb;
      c1 = c1 + w * gi_texel(ix, 1).rgb;
      c2 = c2 + w * gi_texel(ix, 2).rgb;
      c3 = c3 + w * gi_texel(ix, 3).rgb;
      sum = sum + w;
    }
  }
  if (sum <= 1e-6) { return vec4<f32>(0.0); }
  // The cosine lobe and Lambert's 1/pi are folded into the two constants.
  let e = 0.28209479 * c0 / sum + (0.48860251 * 2.0 / 3.0) * (n.x * c1 + n.y * c2 + n.z * c3) / sum;
  return vec4<f32>(max(e, vec3<f32>(0.0)), coverage);
}

// The bake replaces the flat ambient inside its box instead of adding to it.
fn gi_ambient(p: vec3<f32>, n: vec3<f32>, flat_ambient: vec3<f32>) -> vec3<f32> {
  let b = gi_bounce(p, n);
  return mix(flat_ambient, b.rgb, b.w);
}

// ---- noise -------------------------------------------------------------------------

fn hash31(p: vec3<f32>) -> f32 {
  var q = fract(p * 0.1031);
  q = q + dot(q, q.yzx + 33.33);
  return fract((q.x + q.y) * q.z);
}

fn vnoise(p: vec3<f32>) -> f32 {
  let i = floor(p);
  let f = p - i;
  let u = f * f * (3.0 - 2.0 * f);
  let x00 = mix(hash31(i), hash31(i + vec3<f32>(1.0, 0.0, 0.0)), u.x);
  let x10 = mix(hash31(i + vec3<f32>(0.0, 1.0, 0.0)), hash31(i + vec3<f32>(1.0, 1.0, 0.0)), u.x);
  let x01 = mix(hash31(i + vec3<f32>(0.0, 0.0, 1.0)), hash31(i + vec3<f32>(1.0, 0.0, 1.0)), u.x);
  let x11 = mix(hash31(i + vec3<f32>(0.0, 1.0, 1.0)), hash31(i + vec3<f32>(1.0, 1.0, 1.0)), u.x);
  return mix(mix(x00, x10, u.y), mix(x01, x11, u.y), u.z);
}

fn cloud_fbm(p: vec3<f32>) -> f32 {
  var q = p;
  var amp = 0.55;
  var sum = 0.0;
  for (var o = 0; o < 3; o = o + 1) {
    sum = sum + amp * vnoise(q);
    q = 2.13 * q + vec3<f32>(11.7, 5.1, 7.3);
    amp = amp * 0.5;
  }
  return sum;
}

// An octave is worth sampling while its features are wider than the step
// (0.7561 = ln 2.13); a skipped one adds its mean so distant fog does not thin.
fn cloud_fbm_lod(p: vec3<f32>, step_len: f32) -> f32 {
  let octaves = u32(floor(clamp(log(max(1.0 / max(step_len, 1e-6), 1.0)) / 0.7561, 0.0, 2.0))) + 1u;
  var q = p;
  var amp = 0.55;
  var sum = 0.0;
  for (var o = 0u; o < 3u; o = o + 1u) {
    if (o < octaves) {
      sum = sum + amp * vnoise(q);
    } else {
      sum = sum + amp * 0.5;
    }
    q = 2.13 * q + vec3<f32>(11.7, 5.1, 7.3);
    amp = amp * 0.5;
  }
  return sum;
}

// ---- atmospheres ---------------------------------------------------------------------

fn has_nan3(v: vec3<f32>) -> bool {
  // By the bits: a compiler may fold v != v away.
  let b = bitcast<vec3<u32>>(v);
  return any(((b & vec3<u32>(0x7f800000u)) == vec3<u32>(0x7f800000u)) & ((b & vec3<u32>(0x007fffffu)) != vec3<u32>(0u)));
}

// Every atmosphere along the ray up to tmax: a tinted shell, its cloud deck,
// and for sky rays the star's halo.
fn atmo_composite(base: vec3<f32>, rd: vec3<f32>, tmax: f32, is_sky: bool) -> vec3<f32> {
  if (!with_atmospheres) { return base; }
  let count = u32(clamp(G.atmo_meta.x, 0.0, 4.0));
  if (count == 0u) { return base; }
  let dir = normalize(rd);
  var acc = base;
  for (var i = 0u; i < count; i = i + 1u) {
    let c = G.atmo_body[i].xyz;
    let radius = G.atmo_body[i].w;
    let shell = G.atmo_params[i].x;
    let density = G.atmo_color[i].w;
    if (!(shell >= 0.001) || !(density >= 0.001)) { continue; }
    let ra = radius + shell;
    let b = dot(dir, c);
    // The rejection keeps its digits at orbital distances, where |c|^2 and b^2
    // are both huge.
    let perp = c - dir * b;
    let d2 = dot(perp, perp);
    if (d2 > ra * ra || (b < 0.0 && dot(c, c) > ra * ra)) { continue; }
    let hh = sqrt(max(ra * ra - d2, 0.0));
    let t0 = max(b - hh, 0.0);
    let t1 = min(b + hh, tmax);
    if (t1 <= t0) { continue; }
    let m = dir * (0.5 * (t0 + t1));
    let altitude = length(m - c) - radius;
    let densf = clamp(1.0 - altitude / shell, 0.05, 1.0);
    let a = (1.0 - exp(-(t1 - t0) / (6.0 * shell) * densf)) * density;
    let zen = normalize(m - c);
    let daylight = smoothstep(-0.45, 0.35, dot(zen, sun_dir_at(m)));
    // A faint airglow on the night side.
    let scol = G.atmo_color[i].rgb * max(daylight, 0.12);
    acc = mix(acc, scol, a);

    let coverage = G.atmo_params[i].y;
    let rc = radius + 0.35 * shell;
    if (coverage > 0.01 && d2 < rc * rc) {
      let hc = sqrt(rc * rc - d2);
      var tc = b - hc;
      if (tc < 0.0) { tc = b + hc; }  // inside the deck: its far side
      if (tc > 0.0 && tc < tmax) {
        let cp = normalize(dir * tc - c);
        let drift = 0.004 * G.params.x;
        let noise = cloud_fbm(14.0 * cp + vec3<f32>(drift, 0.0, 0.7 * drift));
        let edge = 1.0 - 0.9 * coverage;
        let cl = smoothstep(edge, edge + 0.22, noise);
        let cloud = mix(scol, vec3<f32>(0.95 * daylight), 0.75);
        acc = mix(acc, cloud, cl * 0.85 * clamp(density + 0.25, 0.0, 1.0) * smoothstep(0.02, 0.2, a));
      }
    }

    if (is_sky) {
      let sd = max(dot(dir, sun_dir_at(vec3<f32>(0.0))), 0.0);
      var halo = G.light_color.rgb;
      if (G.star_meta.x > 0.5) { halo = G.star_color[0].rgb; }
      acc = acc + halo * (pow(sd, 180.0) * 1.4 + pow(sd, 10.0) * 0.12) * a * daylight;
    }
  }
  if (has_nan3(acc)) { return base; }
  return acc;
}

// ---- fog ------------------------------------------------------------------------------

// The parts of the fog a pipeline may be built without, each on by default.
// A view whose lanes cannot reach a part draws with it off, so a software
// rasteriser, which runs both sides of every branch, does not pay for it.
override with_atmospheres: bool = true;     // any atmosphere
override with_volumetric_fog: bool = true;  // the marched layer; flat fog without it
override with_fog_injection: bool = true;   // light scattered in the layer
override with_fog_shafts: bool = true;      // the key light's shadow in the layer
override with_fog_dither: bool = true;      // the fog's dither
override with_fog_noise: bool = true;       // the layer's noise

fn fog_dither(pix: vec2<u32>) -> f32 {
  if (G.fog_params.w > 0.5) { return ign(pix); }
  return bayer4(pix);
}

fn vol_fog_layer(p: vec3<f32>) -> f32 {
  let y = p.y + G.vol_fog_b.z;
  let layer = clamp(1.0 - (y - G.vol_fog_a.y) / max(G.vol_fog_a.z, 1e-3), 0.0, 1.0);
  return G.vol_fog_a.x * layer;
}

fn vol_fog_noise(p: vec3<f32>, step_len: f32) -> f32 {
  let amount = G.vol_fog_a.w;
  if (!with_fog_noise || amount <= 0.0) { return 1.0; }
  let scale = max(G.vol_fog_b.x, 1e-3);
  let drift = vec3<f32>(0.6, 0.13, 0.45) * G.vol_fog_b.y;
  let n = cloud_fbm_lod(p / scale + drift, step_len / scale);
  return mix(1.0, clamp(1.6 * n, 0.0, 1.0), amount);
}

// How many steps share one noise sample: at least eight samples per feature.
fn fog_noise_stride(dt: f32) -> u32 {
  if (!with_fog_noise || G.vol_fog_a.w <= 0.0) { return 1u; }
  let scale = max(G.vol_fog_b.x, 1e-3);
  return u32(clamp(floor(scale / max(dt, 1e-4) * 0.125), 1.0, 8.0));
}

// Henyey-Greenstein, scaled so that g = 0 gives 1.
fn fog_phase(cos_t: f32, g_in: f32) -> f32 {
  let g = clamp(g_in, -0.95, 0.95);
  return (1.0 - g * g) / pow(max(1.0 + g * g - 2.0 * g * cos_t, 1e-4), 1.5);
}

fn fog_extent(shape: vec4<f32>) -> f32 {
  if (floor(shape.x + 0.5) == 0.0) { return 0.0; }
  return max(max(shape.y, shape.z), 0.0);
}

// (direction to the emitter, distance to its surface)
fn fog_emitter(shape: vec4<f32>, to: vec3<f32>) -> vec4<f32> {
  let len = length(to);
  return vec4<f32>(to / max(len, 1e-4), max(len - fog_extent(shape), 1e-3));
}

// Light scattered toward the camera at p. Only the key light may march its
// shadow (the shafts); lamps cost a distance and a phase.
fn fog_inscatter(p: vec3<f32>, rd: vec3<f32>, amb: vec3<f32>, pix: vec2<u32>) -> vec3<f32> {
  var lit = amb;
  let g = G.vol_fog_c.y;
  let shafts = with_fog_shafts && G.vol_fog_c.w > 0.5 && G.shadow_params.x > 0.5;
  let stars = star_count();
  let count = max(stars, 1u);
  for (var i = 0u; i < count; i = i + 1u) {
    var l = sun_dir_at(p);
    var col = G.light_color.rgb;
    if (stars > 0u) {
      l = star_dir_at(i, p);
      col = star_col_at(i, p);
    }
    if (dot(col, col) <= 1e-8) { continue; }
    var sh = vec3<f32>(1.0);
    if (shafts) { sh = shadow_post(light_vis(p, l, l), pix); }
    lit = lit + col * sh * fog_phase(dot(rd, l), g);
  }
  let lamps = point_total();
  for (var i = 0u; i < lamps; i = i + 1u) {
    let to = G.point_pos[i].xyz - p;
    let range = G.point_pos[i].w;
    let shape = G.point_shape[i];
    let reach = range + fog_extent(shape);
    if (dot(to, to) > reach * reach) { continue; }
    let e = fog_emitter(shape, to);
    let x = clamp(1.0 - e.w / max(range, 1e-4), 0.0, 1.0);
    if (x <= 0.0) { continue; }
    lit = lit + G.point_color[i].rgb * (x * x) * fog_phase(dot(rd, e.xyz), g);
  }
  return lit;
}

// Single scattering through the fog layer along rd up to t_max:
// (scattered colour, transmittance).
fn fog_march(rd: vec3<f32>, t_max: f32, pix: vec2<u32>) -> vec4<f32> {
  if (!(t_max > 0.0)) { return vec4<f32>(0.0, 0.0, 0.0, 1.0); }
  let steps = u32(clamp(G.vol_fog_c.z, 2.0, 64.0));
  let dt = t_max / f32(steps);
  let jitter = ign(pix);
  let amount = clamp(G.vol_fog_c.x, 0.0, 1.0);
  // Beyond 1 the injection brightens.
  let gain = max(G.vol_fog_c.x, 1.0);
  let inject = with_fog_injection && amount > 0.0 && !bounce_only();
  var amb = G.ambient.rgb;
  if (inject) { amb = gi_ambient(rd * (0.5 * t_max), -rd, G.ambient.rgb); }
  let stride = fog_noise_stride(dt);
  var noise = 1.0;
  var tr = 1.0;
  var scattered = vec3<f32>(0.0);
  // A falling ray thickens the layer step by step, so every step before one
  // without density has none either: from above the layer, the march starts
  // at the last empty step before the layer's reach.
  var first = 0u;
  let reach = G.vol_fog_a.y + max(G.vol_fog_a.z, 1e-3) - G.vol_fog_b.z;
  if (rd.y < 0.0 && reach < 0.0) {
    let k = u32(clamp(floor(reach / rd.y / dt - jitter) - 1.0, 0.0, f32(steps)));
    if (vol_fog_layer(rd * ((f32(k) + jitter) * dt)) <= 1e-5) { first = k; }
  }
  for (var i = first; i < steps; i = i + 1u) {
    let p = rd * ((f32(i) + jitter) * dt);
    let layer = vol_fog_layer(p);
    if (layer <= 1e-5) {
      // A rising ray thins the layer step by step: past its top no step has
      // any density left.
      if (rd.y > 0.0) { break; }
      continue;
    }
    if (i % stride == 0u) { noise = vol_fog_noise(p, dt * f32(stride)); }
    let sigma = layer * noise;
    if (sigma <= 1e-5) { continue; }
    // The fog colour is the albedo of the lit medium.
    var radiance = G.fog_color.rgb;
    if (inject) { radiance = G.fog_color.rgb * mix(vec3<f32>(1.0), fog_inscatter(p, rd, amb, pix) * gain, amount); }
    let a = 1.0 - exp(-sigma * dt);
    scattered = scattered + tr * a * radiance;
    tr = tr * (1.0 - a);
    if (tr < 0.003) {
      tr = 0.0;
      break;
    }
  }
  return vec4<f32>(scattered, tr);
}

// Fog over a ray that hit nothing: flat fog takes the horizon and leaves the
// zenith; volumetric fog marches to the end fence or out of the layer.
fn fog_sky(colour: vec3<f32>, rd: vec3<f32>, pix: vec2<u32>) -> vec3<f32> {
  if (G.fog_params.z < 0.5) { return colour; }
  if (!with_volumetric_fog || G.vol_fog_b.w < 0.5) {
    let amount = clamp(G.fog_extra.x, 0.0, 1.0);
    if (!(amount > 0.0)) { return colour; }
    let up = clamp(rd.y, 0.0, 1.0);
    var f = amount * (1.0 - up) * (1.0 - up);
    if (with_fog_dither && G.fog_color.w > 0.0) { f = clamp(f + (fog_dither(pix) - 0.5) * G.fog_color.w * 0.06, 0.0, 1.0); }
    return mix(colour, G.fog_color.rgb, f);
  }
  var t_max = max(G.fog_params.y, 1.0);
  if (rd.y > 1e-3) { t_max = min(t_max, max((G.vol_fog_a.y + G.vol_fog_a.z - G.vol_fog_b.z) / rd.y, 0.0)); }
  let m = fog_march(rd, t_max, pix);
  return colour * m.w + m.rgb;
}

// Aerial perspective, then the scene fog, over a surface at camera-relative pos.
fn apply_fog(colour: vec3<f32>, pos: vec3<f32>, pix: vec2<u32>) -> vec3<f32> {
  let d = length(pos);
  let c = atmo_composite(colour, pos, d, false);
  if (G.fog_params.z < 0.5) { return c; }
  let dither = G.fog_color.w;
  if (with_volumetric_fog && G.vol_fog_b.w > 0.5) {
    let m = fog_march(pos / max(d, 1e-4), d, pix);
    // The dither scales the whole fog term, so clear pixels never darken.
    var k = 1.0;
    if (with_fog_dither && dither > 0.0) { k = max(1.0 + (fog_dither(pix) - 0.5) * dither * 0.12, 0.0); }
    let f = clamp((1.0 - m.w) * k, 0.0, 1.0);
    return c * (1.0 - f) + m.rgb * k;
  }
  var f = clamp((d - G.fog_params.x) / max(G.fog_params.y - G.fog_params.x, 1e-4), 0.0, 1.0);
  if (with_fog_dither && dither > 0.0) { f = clamp(f + (fog_dither(pix) - 0.5) * dither * 0.06, 0.0, 1.0); }
  return mix(c, G.fog_color.rgb, f);
}
