// The raymarch pass: field matter (baked volumes, blobs, field shapes) and the
// sky, drawn full-screen with the depth of every hit, so meshes drawn after it
// sort against the field per pixel. The shared field module (distance,
// shadows, lighting, fog) follows this text.
@group(0) @binding(0) var<uniform> G: Globals;
@group(0) @binding(1) var dist_tex: texture_3d<f32>;
@group(0) @binding(2) var color_tex: texture_3d<f32>;
@group(0) @binding(3) var vol_samp: sampler;
@group(0) @binding(4) var terrain_tex: texture_2d_array<f32>;
@group(0) @binding(5) var terrain_samp: sampler;
@group(0) @binding(6) var sky_tex: texture_2d<f32>;
@group(0) @binding(7) var prime_tex: texture_2d<f32>;
@group(0) @binding(8) var terrain_samp_nearest: sampler;
@group(0) @binding(9) var gi_tex: texture_3d<f32>;
@group(0) @binding(10) var terrain_tex_nearest: texture_2d_array<f32>;

const PI: f32 = 3.14159265359;

struct Matter {
  d: f32,
  col: vec3<f32>,
};

// This pass has no sun shadow map: the field march decides.
fn sun_map_vis(p: vec3<f32>, n: vec3<f32>) -> f32 { return -1.0; }

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) ndc: vec2<f32>,
};

@vertex fn vs(@builtin(vertex_index) i: u32) -> VsOut {
  let xy = vec2<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u));
  var o: VsOut;
  o.pos = vec4<f32>(xy, 0.0, 1.0);
  o.ndc = xy;
  return o;
}

struct Ray {
  ro: vec3<f32>,
  rd: vec3<f32>,
};

// From the near plane towards the mid-depth point: the far plane's w is lost
// in f32 noise with very distant far planes.
fn camera_ray(ndc: vec2<f32>) -> Ray {
  let n = G.inv_view_proj * vec4<f32>(ndc, 0.0, 1.0);
  let m = G.inv_view_proj * vec4<f32>(ndc, 0.5, 1.0);
  let ro = n.xyz / n.w;
  var r: Ray;
  r.ro = ro;
  r.rd = normalize(m.xyz / m.w - ro);
  return r;
}

fn smin_matter(a: Matter, b: Matter, k: f32) -> Matter {
  let h = clamp(0.5 + 0.5 * (b.d - a.d) / k, 0.0, 1.0);
  var m: Matter;
  m.d = mix(b.d, a.d, h) - k * h * (1.0 - h);
  m.col = mix(b.col, a.col, h);
  return m;
}

fn blob_matter(i: u32, p: vec3<f32>) -> Matter {
  let b = G.blobs[i];
  let s = max(b.w, 0.02);
  let q = (p - b.xyz) / s;
  let iri = 0.5 + 0.5 * cos(6.2831 * (q.y * 0.5 + vec3<f32>(0.0, 0.33, 0.67)));
  var m: Matter;
  m.d = blob_d(p, b.xyz, s);
  m.col = mix(vec3<f32>(0.35, 0.16, 0.55), iri, 0.55);
  return m;
}

fn analytic(p: vec3<f32>) -> Matter {
  let n = blob_count();
  if (n == 0u) { return Matter(1e9, vec3<f32>(0.0)); }
  var m = blob_matter(0u, p);
  for (var i = 1u; i < n; i = i + 1u) {
    m = smin_matter(m, blob_matter(i, p), 0.3 * max(G.blobs[i].w, 0.05));
  }
  return m;
}

fn nearest_blob(p: vec3<f32>) -> u32 {
  let n = blob_count();
  var best = 0u;
  var best_d = 1e30;
  for (var i = 0u; i < n; i = i + 1u) {
    let d = blob_d(p, G.blobs[i].xyz, max(G.blobs[i].w, 0.02));
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

fn volume_at(i: u32, p: vec3<f32>) -> Matter {
  let rel = vol_local(i, p);
  let q = abs(rel) - G.vol_half[i].xyz;
  let b = length(max(q, vec3<f32>(0.0))) + min(max(q.x, max(q.y, q.z)), 0.0);
  if (b > 4.0 + 2.0 * G.vol_half[i].w) { return Matter(b, vec3<f32>(1.0)); }
  let uvw = atlas_uvw(i, rel);
  let e = textureSampleLevel(dist_tex, vol_samp, uvw, 0.0).x;
  let c = textureSampleLevel(color_tex, vol_samp, uvw, 0.0).rgb;
  // Outside the brick the field goes on, and never reports a surface on the box face.
  if (b > 0.0) { return Matter(max(b + max(e, 0.0), 0.08), c); }
  return Matter(e, c);
}

struct VolumesMatter {
  m: Matter,
  found: bool,
};

fn volumes(p: vec3<f32>) -> VolumesMatter {
  var m = Matter(1e9, vec3<f32>(0.0));
  var found = false;
  let n = vol_count();
  for (var i = 0u; i < n; i = i + 1u) {
    if (!vol_kind_is(i, 1.0)) { continue; }
    let v = volume_at(i, p);
    if (found) {
      m = smin_matter(m, v, max(G.vol_half[i].w, 1e-4));
    } else {
      m = v;
      found = true;
    }
  }
  if (found) {
    let edge = union_edge(p);
    if (edge > -1e8) { m.d = max(m.d, 2.0 - edge); }
  }
  return VolumesMatter(m, found);
}

//[vxsl-color-custom-begin]
fn custom_col(p: vec3<f32>) -> Matter { return Matter(1e9, vec3<f32>(0.0)); }
fn nearest_shape(p: vec3<f32>) -> i32 { return 0; }
//[vxsl-color-custom-end]

//[vxsl-sky-custom-begin]
fn vxsl_sky(dir: vec3<f32>, t: f32) -> vec3<f32> { return vec3<f32>(-1.0, -1.0, -1.0); }
//[vxsl-sky-custom-end]

// Never a smooth union against an absent part: f32 cancellation against 1e9
// would collapse the field to zero.
fn map(p: vec3<f32>) -> Matter {
  let a = analytic(p);
  let v = volumes(p);
  var base = a;
  if (v.found) {
    if (blob_count() == 0u) {
      base = v.m;
    } else {
      base = smin_matter(a, v.m, max(G.params.z, 1e-4));
    }
  }
  let s = custom_col(p);
  if (s.d < base.d) { return s; }
  return base;
}

fn shapes_active() -> bool { return G.shape_meta.x >= 0.5; }

// A threshold crossing away from real matter is the box-approach floor.
fn real_surface(p: vec3<f32>, thr: f32) -> bool {
  if (shapes_active() && custom_d(p) < thr) { return true; }
  if (G.params.w < 0.5) { return true; }
  let n = vol_count();
  for (var i = 0u; i < n; i = i + 1u) {
    if (!vol_kind_is(i, 1.0)) { continue; }
    let q = box_q(i, p);
    if (max(q.x, max(q.y, q.z)) < 0.0) { return true; }
  }
  return blob_count() > 0u && analytic_d(p) < thr;
}

fn march_bound() -> f32 {
  var reach = 0.0;
  var c = 0.0;
  let nv = vol_count();
  for (var i = 0u; i < nv; i = i + 1u) {
    if (!vol_kind_is(i, 1.0)) { continue; }
    let h = abs(G.vol_half[i].xyz);
    reach = max(reach, max(h.x, max(h.y, h.z)));
    c = max(c, length(G.vol_center[i].xyz));
  }
  let nb = blob_count();
  for (var i = 0u; i < nb; i = i + 1u) {
    reach = max(reach, G.blobs[i].w);
    c = max(c, length(G.blobs[i].xyz));
  }
  if (shapes_active()) {
    let ns = shape_count();
    for (var i = 0u; i < ns; i = i + 1u) {
      reach = max(reach, G.shape_aux[i].x);
      c = max(c, length(G.shape_pos[i].xyz));
    }
  }
  return reach * 60.0 + c + 100.0;
}

struct Hit {
  hit: bool,
  t: f32,
};

fn march_field(ro: vec3<f32>, rd: vec3<f32>) -> Hit {
  let span = field_span(ro, rd, march_bound());
  if (span.x > span.y) { return Hit(false, 0.0); }
  var t = span.x;
  var prev_t = t;
  var prev_d = 1e9;
  var best_d = 1e9;
  var best_t = t;
  var best_prev_t = t;
  var best_prev_d = 1e9;
  var hit = false;
  for (var i = 0u; i < 256u; i = i + 1u) {
    if (t > span.y) { break; }
    let p = ro + rd * t;
    let d = map_d(p);
    let thr = 0.0006 * t + 0.002;
    if (d < best_d && real_surface(p, 0.08)) {
      best_d = d;
      best_t = t;
      best_prev_t = prev_t;
      best_prev_d = prev_d;
    }
    if (d < thr && real_surface(p, thr)) {
      hit = true;
      break;
    }
    prev_t = t;
    prev_d = d;
    t = t + max(d, 0.003) * 0.85;
  }
  if (!hit) {
    // Grazing silhouettes close instead of leaving holes.
    if (best_d < 0.06 + 0.0015 * best_t) {
      hit = true;
      t = best_t;
      prev_t = best_prev_t;
      prev_d = best_prev_d;
    } else {
      return Hit(false, 0.0);
    }
  }
  return Hit(true, refine_hit(ro, rd, prev_t, prev_d, t));
}

fn refine_hit(ro: vec3<f32>, rd: vec3<f32>, prev_t: f32, prev_d: f32, hit_t: f32) -> f32 {
  var a = prev_t;
  var da = prev_d;
  var b = hit_t;
  var db = map_d(ro + rd * b);
  for (var i = 0u; i < 10u && !(db < 0.0); i = i + 1u) {
    a = b;
    da = db;
    b = b + 0.02;
    db = map_d(ro + rd * b);
  }
  if (!(db < 0.0)) { return hit_t; }
  var tm = b;
  for (var i = 0u; i < 5u; i = i + 1u) {
    tm = a + da * (b - a) / max(da - db, 1e-9);
    let dm = map_d(ro + rd * tm);
    if (abs(dm) < 3e-4) { break; }
    if (dm < 0.0) {
      b = tm;
      db = dm;
      da = da * 0.5;
    } else {
      a = tm;
      da = dm;
      db = db * 0.5;
    }
  }
  return tm;
}

// In front of the camera and inside the depth range.
fn hit_in_view(p: vec3<f32>) -> bool {
  let clip = G.view_proj * vec4<f32>(p, 1.0);
  let z = clip.z / clip.w;
  return clip.w > 0.0 && z >= 0.0 && z <= 1.0;
}

fn calc_normal(p: vec3<f32>) -> vec3<f32> {
  let h = field_eps(p);
  let k0 = vec3<f32>(1.0, -1.0, -1.0);
  let k1 = vec3<f32>(-1.0, -1.0, 1.0);
  let k2 = vec3<f32>(-1.0, 1.0, -1.0);
  let k3 = vec3<f32>(1.0, 1.0, 1.0);
  return normalize(k0 * map_d(p + k0 * h) + k1 * map_d(p + k1 * h) + k2 * map_d(p + k2 * h) + k3 * map_d(p + k3 * h));
}

fn point_diffuse(p: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
  if (bounce_only()) { return vec3<f32>(0.0); }
  var sum = vec3<f32>(0.0);
  let count = point_total();
  for (var i = 0u; i < count; i = i + 1u) {
    let a = area_terms(G.point_shape[i], G.point_rot[i], G.point_cone[i], G.point_pos[i].xyz - p, n, n);
    let x = clamp(1.0 - a.dist / max(G.point_pos[i].w, 1e-4), 0.0, 1.0);
    sum = sum + G.point_color[i].rgb * a.ndl * x * x * a.atten;
  }
  return sum;
}

fn triplanar(slot: u32, rel: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
  let scale = 0.22 * terrain_slot_scale(slot);
  var w = abs(n) + 0.0001;
  w = w / (w.x + w.y + w.z);
  let q = rel * scale;
  let layer = i32(slot);
  let nearest = (u32(G.terrain_tint.w) & (1u << min(slot, 31u))) != 0u;
  let uvs = array<vec2<f32>, 3>(q.zy, q.xz, q.xy);
  var c = vec3<f32>(0.0);
  for (var k = 0u; k < 3u; k = k + 1u) {
    let lin = textureSampleLevel(terrain_tex, terrain_samp, uvs[k], layer, 0.0).rgb;
    let near = textureSampleLevel(terrain_tex_nearest, terrain_samp_nearest, uvs[k], layer, 0.0).rgb;
    c = c + select(lin, near, nearest) * w[k];
  }
  return c;
}

fn palette_slot_colour(slot: i32, rel: vec3<f32>, n: vec3<f32>, tint: vec3<f32>) -> vec3<f32> {
  if (slot < 0) { return tint; }
  return triplanar(u32(slot), rel, n) * tint * 1.6;
}

fn terrain_albedo(p: vec3<f32>, n: vec3<f32>, tint: vec3<f32>) -> vec3<f32> {
  let vi = containing_volume(p, 0.0);
  if (vi < 0) { return tint; }
  let i = u32(vi);
  let rel = p - G.vol_center[i].xyz;
  var t1 = cross(n, vec3<f32>(0.0, 1.0, 0.0));
  if (dot(t1, t1) < 0.01) { t1 = cross(n, vec3<f32>(1.0, 0.0, 0.0)); }
  t1 = normalize(t1);
  let t2 = normalize(cross(n, t1));
  let voxel = 2.0 * G.vol_half[i].xyz / max(G.vol_dims[i].xyz, vec3<f32>(1.0));
  let o1 = t1 * voxel * 1.5;
  let o2 = t2 * voxel * 1.5;
  let a = (textureSampleLevel(color_tex, vol_samp, atlas_uvw(i, rel), 0.0).a +
           textureSampleLevel(color_tex, vol_samp, atlas_uvw(i, rel + o1), 0.0).a +
           textureSampleLevel(color_tex, vol_samp, atlas_uvw(i, rel - o1), 0.0).a +
           textureSampleLevel(color_tex, vol_samp, atlas_uvw(i, rel + o2), 0.0).a +
           textureSampleLevel(color_tex, vol_samp, atlas_uvw(i, rel - o2), 0.0).a) * 255.0 / 5.0;
  // 255 is the old value for no slot.
  if (a < 0.5 || a > 254.5) { return tint; }
  let lo = i32(floor(a)) - 1;
  let hi = i32(ceil(a)) - 1;
  return mix(palette_slot_colour(lo, rel, n, tint), palette_slot_colour(hi, rel, n, tint), a - floor(a));
}

// ---- sky -------------------------------------------------------------------------

fn star_hash(c: vec3<f32>) -> vec3<f32> {
  var q = fract(c * vec3<f32>(0.1031, 0.1030, 0.0973));
  q = q + dot(q, q.yxz + 33.33);
  return fract((q.xxy + q.yxx) * q.zyx);
}

fn star_octave(dir: vec3<f32>, scale: f32, threshold: f32, size: f32, twinkle: f32, t: f32) -> vec3<f32> {
  let p = dir * scale;
  let cell = floor(p);
  let f = fract(p);
  var sum = vec3<f32>(0.0);
  for (var z = -1; z <= 1; z = z + 1) {
    for (var y = -1; y <= 1; y = y + 1) {
      for (var x = -1; x <= 1; x = x + 1) {
        let g = vec3<f32>(f32(x), f32(y), f32(z));
        let h = star_hash(cell + g);
        if (h.x < threshold) { continue; }
        let dist = length(g + h - f);
        let core = 1.0 - smoothstep(0.35 * size, size, dist);
        let magnitude = 0.15 + 0.85 * h.y * h.y;
        let tw = 1.0 - twinkle * 0.4 * (0.5 + 0.5 * sin(t * (0.6 + 2.0 * h.z) + 43.0 * h.x));
        let colour = mix(vec3<f32>(1.0, 0.86, 0.72), vec3<f32>(0.78, 0.85, 1.0), h.z);
        sum = sum + colour * core * magnitude * tw;
      }
    }
  }
  return sum;
}

fn deep_space(dir: vec3<f32>) -> vec3<f32> {
  let r = normalize(dir);
  let t = G.params.x;
  let void_col = G.bg.rgb * (0.82 + 0.18 * smoothstep(-1.0, 1.0, r.y));
  // Only scenes lit by stars get the vault; the others keep the plain background.
  if (G.star_meta.x < 0.5) { return void_col; }
  var fade = 1.0;
  if (G.atmo_meta.x >= 1.0) {
    let h = G.atmo_params[0].x;
    let density = G.atmo_color[0].w;
    if (h > 0.001 && density > 0.001) {
      let body = G.atmo_body[0];
      let altitude = length(body.xyz) - body.w;
      let depth = clamp(1.0 - altitude / h, 0.0, 1.0);
      let zenith = normalize(-body.xyz);
      let day = smoothstep(-0.1, 0.35, dot(zenith, sun_dir_at(vec3<f32>(0.0))));
      fade = 1.0 - depth * density * day * 0.95;
    }
  }
  let stars = star_octave(r, 34.0, 0.88, 0.16, 1.0, t) + 0.4 * star_octave(r, 71.0, 0.85, 0.15, 0.0, t);
  let w = vec3<f32>(cloud_fbm(1.8 * r + vec3<f32>(11.3, 5.1, 7.7)), cloud_fbm(1.8 * r + vec3<f32>(27.2, 13.9, 3.4)),
                    cloud_fbm(1.8 * r + vec3<f32>(41.6, 21.5, 9.8)));
  let nb = cloud_fbm(2.4 * r + 1.4 * w);
  let nebula_tint = mix(vec3<f32>(0.16, 0.06, 0.24), vec3<f32>(0.05, 0.14, 0.22), cloud_fbm(1.1 * r + 5.0));
  let nebula = nebula_tint * smoothstep(0.62, 1.0, nb) * 0.22;
  let pole = normalize(vec3<f32>(0.32, 0.86, -0.40));
  let o = dot(r, pole);
  let band = exp(-55.0 * o * o);
  let md = cloud_fbm(6.0 * r);
  let milky = mix(vec3<f32>(0.18, 0.22, 0.34), vec3<f32>(0.42, 0.36, 0.44), md) * band * smoothstep(0.4, 0.78, md) * 0.34;
  let glow = G.star_color[0].rgb * (pow(max(dot(r, sun_dir_at(vec3<f32>(0.0))), 0.0), 220.0) * 0.5);
  return void_col + (milky + nebula + stars) * fade + glow * fade;
}

fn sky_color(dir: vec3<f32>) -> vec3<f32> {
  var c: vec3<f32>;
  if (G.sky_meta.x > 0.5) {
    c = vxsl_sky(normalize(dir), G.params.x);
  } else if (G.sky_params.x < 0.5) {
    c = deep_space(dir);
  } else {
    let rot = mat3x3<f32>(G.sky_rot0.xyz, G.sky_rot1.xyz, G.sky_rot2.xyz);
    let d = normalize(rot * dir);
    let u = atan2(d.z, d.x) / (2.0 * PI) + 0.5;
    let v = acos(clamp(d.y, -1.0, 1.0)) / PI;
    c = textureSampleLevel(sky_tex, terrain_samp, vec2<f32>(u, v), 0.0).rgb * G.sky_tint.rgb;
  }
  return atmo_composite(c, dir, 1e9, true);
}

// NaN from grazing atmosphere rays never reaches the attachment.
fn sky_or_bg(dir: vec3<f32>) -> vec3<f32> {
  let s = sky_color(dir);
  let b = bitcast<vec3<u32>>(s);
  let nan = ((b & vec3<u32>(0x7f800000u)) == vec3<u32>(0x7f800000u)) & ((b & vec3<u32>(0x007fffffu)) != vec3<u32>(0u));
  return select(s, G.bg.rgb, nan);
}

// ---- entry points ------------------------------------------------------------------

struct FsOut {
  @location(0) color: vec4<f32>,
  @builtin(frag_depth) depth: f32,
};

fn shade_hit(p: vec3<f32>, rd: vec3<f32>, pix: vec2<u32>) -> vec3<f32> {
  let m = map(p);
  let n = calc_normal(p);
  let v = -rd;
  let albedo = terrain_albedo(p, n, m.col);
  var occ = 1.0;
  if (G.ao_params.x > 0.5) { occ = sdf_ao(p, n); }
  var tint: vec4<f32>;
  var emissive: vec4<f32>;
  var specular: vec4<f32>;
  var params: vec4<f32>;
  var rim_col: vec4<f32>;
  var base: vec3<f32>;
  if (shapes_active() && custom_d(p) <= m.d + 1e-4) {
    let i = clamp(nearest_shape(p), 0, 3);
    tint = G.shape_tint[i];
    emissive = G.shape_emissive[i];
    specular = G.shape_specular[i];
    params = G.shape_params[i];
    rim_col = G.shape_rim[i];
    base = m.col;
  } else if (inside_volume_box_eps(p, 0.06)) {
    tint = G.terrain_tint;
    emissive = G.terrain_emissive;
    specular = G.terrain_specular;
    params = G.terrain_params;
    rim_col = G.terrain_rim;
    base = albedo;
  } else {
    let i = min(nearest_blob(p), 15u);
    tint = G.blob_tint[i];
    emissive = G.blob_emissive[i];
    specular = G.blob_specular[i];
    params = G.blob_params[i];
    rim_col = G.blob_rim[i];
    base = albedo;
  }
  let tinted = base * tint.rgb;
  let glow = emissive.rgb * emissive.a;
  if (params.z > 0.5) { return tinted + glow; }
  let amb = gi_ambient(p, n, G.ambient.rgb) * params.w;
  let kl = key_light(p, n, v, max(params.x, 1.0), pix);
  var colour = tinted * (amb + kl.diffuse) + tinted * point_diffuse(p, n) + specular.rgb * kl.spec * specular.a;
  let rf = 1.0 - max(dot(n, v), 0.0);
  let rim = rf * rf * params.y;
  colour = (colour + rim_col.rgb * rim) * occ + glow;
  return colour;
}

// Off while the field holds nothing a camera ray can meet (no drawn volume,
// blob or shape): every march then misses before its first step. Folded
// away, the march and the shading of a hit cost nothing on a driver that
// runs both sides of every branch, which is most of what a sky pixel costs.
override with_field_march: bool = true;

@fragment fn fs(in: VsOut) -> FsOut {
  let ray = camera_ray(in.ndc);
  let pix = vec2<u32>(in.pos.xy);
  var out: FsOut;
  if (with_field_march) {
    let h = march_field(ray.ro, ray.rd);
    if (h.hit) {
      let p = ray.ro + ray.rd * h.t;
      if (hit_in_view(p)) {
        let clip = G.view_proj * vec4<f32>(p, 1.0);
        let c = shade_hit(p, ray.rd, pix);
        out.color = vec4<f32>(apply_fog(clamp(c, vec3<f32>(0.0), vec3<f32>(1.0)), p, pix), 1.0);
        out.depth = clip.z / clip.w;
        return out;
      }
    }
  }
  out.color = vec4<f32>(fog_sky(max(sky_or_bg(ray.rd), vec3<f32>(0.0)), ray.rd, pix), 1.0);
  out.depth = 1.0;
  return out;
}

@fragment fn fs_mask(in: VsOut) -> @location(0) vec4<f32> {
  let ray = camera_ray(in.ndc);
  let span = field_span(ray.ro, ray.rd, march_bound());
  var masked = false;
  var t = span.x;
  for (var i = 0u; i < 160u; i = i + 1u) {
    if (span.x > span.y || t > span.y) { break; }
    let p = ray.ro + ray.rd * t;
    let d = map_d(p);
    let thr = 0.0015 * t + 0.0025;
    if (d < thr && real_surface(p, thr)) {
      masked = hit_in_view(p);
      break;
    }
    t = t + max(d, 0.003) * 0.8;
  }
  if (!masked) { discard; }
  return vec4<f32>(1.0, 0.0, 0.0, 1.0);
}

// The exact inverse of the skybox lookup: whatever sky is active is captured.
@fragment fn fs_env(in: VsOut) -> @location(0) vec4<f32> {
  let u = 0.5 * in.ndc.x + 0.5;
  let v = 0.5 - 0.5 * in.ndc.y;
  let phi = (u - 0.5) * 2.0 * PI;
  let theta = v * PI;
  let dir = vec3<f32>(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));
  return vec4<f32>(max(sky_or_bg(dir), vec3<f32>(0.0)), 1.0);
}
