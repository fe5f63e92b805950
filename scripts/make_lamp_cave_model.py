#!/usr/bin/env python3
"""Writes vexmora-player/tests/fixtures/lamp-cave/models/walker.gltf: the
cave's figure, a body of flat-shaded blocks on a four-bone rig (hips, spine,
two legs) with a one-second walking clip, "walk"."""
import base64, json, math, struct, sys
from pathlib import Path

# Bones: name, parent (index or None), head position in the model's space.
BONES = [("Hips", None, (0.0, 0.95, 0.0)), ("Spine", 0, (0.0, 1.1, 0.0)),
         ("LegL", 0, (0.15, 0.95, 0.0)), ("LegR", 0, (-0.15, 0.95, 0.0))]
# Blocks: (min corner, max corner, bone).
BLOCKS = [((-0.22, 0.85, -0.13), (0.22, 1.05, 0.13), 0),
          ((-0.26, 1.05, -0.15), (0.26, 1.55, 0.15), 1),
          ((-0.12, 1.6, -0.12), (0.12, 1.88, 0.12), 1),
          ((0.06, 0.0, -0.09), (0.24, 0.9, 0.09), 2),
          ((-0.24, 0.0, -0.09), (-0.06, 0.9, 0.09), 3)]

def block(lo, hi):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    faces = [((1, 0, 0), [(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)]),
             ((-1, 0, 0), [(x0, y0, z1), (x0, y1, z1), (x0, y1, z0), (x0, y0, z0)]),
             ((0, 1, 0), [(x0, y1, z0), (x0, y1, z1), (x1, y1, z1), (x1, y1, z0)]),
             ((0, -1, 0), [(x0, y0, z1), (x0, y0, z0), (x1, y0, z0), (x1, y0, z1)]),
             ((0, 0, 1), [(x1, y0, z1), (x1, y1, z1), (x0, y1, z1), (x0, y0, z1)]),
             ((0, 0, -1), [(x0, y0, z0), (x0, y1, z0), (x1, y1, z0), (x1, y0, z0)])]
    return faces

def quat_x(a): return (math.sin(a / 2), 0.0, 0.0, math.cos(a / 2))
def quat_y(a): return (0.0, math.sin(a / 2), 0.0, math.cos(a / 2))

def main(out):
    pos, nrm, joints, weights, idx = [], [], [], [], []
    for lo, hi, bone in BLOCKS:
        for n, quad in block(lo, hi):
            base = len(pos)
            pos += quad
            nrm += [n] * 4
            joints += [(bone, 0, 0, 0)] * 4
            weights += [(1.0, 0.0, 0.0, 0.0)] * 4
            idx += [base, base + 2, base + 1, base, base + 3, base + 2]
    times = [0.0, 0.25, 0.5, 0.75, 1.0]
    swing = [0.0, 0.5, 0.0, -0.5, 0.0]
    tracks = [(2, [quat_x(a) for a in swing]), (3, [quat_x(-a) for a in swing]),
              (1, [quat_y(0.2 * a) for a in swing])]

    blob, views, accessors = b"", [], []
    def add(data, target=None):
        nonlocal blob
        view = {"buffer": 0, "byteOffset": len(blob), "byteLength": len(data)}
        if target: view["target"] = target
        views.append(view)
        blob += data
        while len(blob) % 4: blob += b"\0"
        return len(views) - 1
    def accessor(data, ctype, count, kind, target=None, **extra):
        accessors.append({"bufferView": add(data, target), "componentType": ctype, "count": count, "type": kind,
                          **extra})
        return len(accessors) - 1
    lo = [min(p[i] for p in pos) for i in range(3)]
    hi = [max(p[i] for p in pos) for i in range(3)]
    a_pos = accessor(b"".join(struct.pack("<3f", *v) for v in pos), 5126, len(pos), "VEC3", 34962, min=lo, max=hi)
    a_nrm = accessor(b"".join(struct.pack("<3f", *v) for v in nrm), 5126, len(nrm), "VEC3", 34962)
    a_jnt = accessor(b"".join(struct.pack("<4H", *v) for v in joints), 5123, len(joints), "VEC4", 34962)
    a_wgt = accessor(b"".join(struct.pack("<4f", *v) for v in weights), 5126, len(weights), "VEC4", 34962)
    a_idx = accessor(struct.pack("<%dH" % len(idx), *idx), 5123, len(idx), "SCALAR", 34963)
    # The bind pose is the bones' heads, unrotated: each inverse bind matrix
    # is a translation back to the origin (column-major).
    ibm = b""
    for _, _, (x, y, z) in BONES:
        ibm += struct.pack("<16f", 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -x, -y, -z, 1)
    a_ibm = accessor(ibm, 5126, len(BONES), "MAT4")
    a_time = accessor(struct.pack("<%df" % len(times), *times), 5126, len(times), "SCALAR", min=[0.0], max=[1.0])
    samplers, channels = [], []
    for node, keys in tracks:
        a_rot = accessor(b"".join(struct.pack("<4f", *q) for q in keys), 5126, len(keys), "VEC4")
        samplers.append({"input": a_time, "output": a_rot, "interpolation": "LINEAR"})
        channels.append({"sampler": len(samplers) - 1, "target": {"node": node + 1, "path": "rotation"}})

    nodes = [{"name": "Walker", "mesh": 0, "skin": 0}]
    for i, (name, parent, head) in enumerate(BONES):
        origin = BONES[parent][2] if parent is not None else (0.0, 0.0, 0.0)
        node = {"name": name, "translation": [head[k] - origin[k] for k in range(3)]}
        children = [j + 1 for j, b in enumerate(BONES) if b[1] == i]
        if children: node["children"] = children
        nodes.append(node)
    doc = {"asset": {"version": "2.0", "generator": "make_lamp_cave_model.py"}, "scene": 0,
           "scenes": [{"nodes": [1, 0]}], "nodes": nodes,
           "meshes": [{"name": "Walker", "primitives": [{"attributes": {"POSITION": a_pos, "NORMAL": a_nrm,
                                                                         "JOINTS_0": a_jnt, "WEIGHTS_0": a_wgt},
                                                          "indices": a_idx, "material": 0}]}],
           "materials": [{"name": "Cloth", "pbrMetallicRoughness": {"baseColorFactor": [0.8, 0.78, 0.72, 1.0],
                                                                   "metallicFactor": 0.0, "roughnessFactor": 0.9}}],
           "skins": [{"joints": [1, 2, 3, 4], "inverseBindMatrices": a_ibm, "skeleton": 1}],
           "animations": [{"name": "walk", "channels": channels, "samplers": samplers}],
           "accessors": accessors, "bufferViews": views,
           "buffers": [{"byteLength": len(blob),
                        "uri": "data:application/octet-stream;base64," + base64.b64encode(blob).decode()}]}
    Path(out).parent.mkdir(parents=True, exist_ok=True)
    Path(out).write_text(json.dumps(doc, separators=(",", ":")) + "\n")

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         str(Path(__file__).resolve().parent.parent / "vexmora-player/tests/fixtures/lamp-cave/models/walker.gltf"))
