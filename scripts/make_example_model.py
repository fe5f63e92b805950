#!/usr/bin/env python3
"""Writes example/models/beacon.gltf: the yard's stone beacon, three stacked
blocks narrowing upward with a gold cap, flat-shaded, one mesh per material."""
import base64, json, struct, sys
from pathlib import Path

# (half width, bottom, top, colour) of each block, bottom to top.
BLOCKS = [(1.0, 0.0, 0.8, (0.55, 0.55, 0.6)), (0.7, 0.8, 2.0, (0.62, 0.6, 0.58)),
          (0.45, 2.0, 3.4, (0.55, 0.55, 0.6)), (0.3, 3.4, 3.9, (0.95, 0.75, 0.2))]

def block(h, y0, y1):
    """24 vertices (four per face, each face with its own normal) and 36 indices."""
    faces = [((1, 0, 0), [(h, y0, -h), (h, y1, -h), (h, y1, h), (h, y0, h)]),
             ((-1, 0, 0), [(-h, y0, h), (-h, y1, h), (-h, y1, -h), (-h, y0, -h)]),
             ((0, 1, 0), [(-h, y1, -h), (-h, y1, h), (h, y1, h), (h, y1, -h)]),
             ((0, -1, 0), [(-h, y0, h), (-h, y0, -h), (h, y0, -h), (h, y0, h)]),
             ((0, 0, 1), [(h, y0, h), (h, y1, h), (-h, y1, h), (-h, y0, h)]),
             ((0, 0, -1), [(-h, y0, -h), (-h, y1, -h), (h, y1, -h), (h, y0, -h)])]
    pos, nrm, idx = [], [], []
    for n, quad in faces:
        base = len(pos)
        pos += quad
        nrm += [n] * 4
        idx += [base, base + 2, base + 1, base, base + 3, base + 2]
    return pos, nrm, idx

def main(out):
    blob, views, accessors, meshes, materials, nodes = b"", [], [], [], [], []
    def add(data, target):
        nonlocal blob
        views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(data), "target": target})
        blob += data
        while len(blob) % 4: blob += b"\0"
        return len(views) - 1
    for i, (h, y0, y1, colour) in enumerate(BLOCKS):
        pos, nrm, idx = block(h, y0, y1)
        p = add(b"".join(struct.pack("<3f", *v) for v in pos), 34962)
        n = add(b"".join(struct.pack("<3f", *v) for v in nrm), 34962)
        ix = add(struct.pack("<%dH" % len(idx), *idx), 34963)
        accessors += [{"bufferView": p, "componentType": 5126, "count": len(pos), "type": "VEC3",
                       "min": [-h, y0, -h], "max": [h, y1, h]},
                      {"bufferView": n, "componentType": 5126, "count": len(nrm), "type": "VEC3"},
                      {"bufferView": ix, "componentType": 5123, "count": len(idx), "type": "SCALAR"}]
        materials.append({"pbrMetallicRoughness": {"baseColorFactor": [*colour, 1.0], "metallicFactor": 0.0,
                                                   "roughnessFactor": 0.8}})
        a = 3 * i
        meshes.append({"primitives": [{"attributes": {"POSITION": a, "NORMAL": a + 1}, "indices": a + 2,
                                       "material": i}]})
    # One node carrying one mesh with four primitives keeps the import static.
    mesh = {"primitives": [m["primitives"][0] for m in meshes]}
    doc = {"asset": {"version": "2.0", "generator": "make_example_model.py"}, "scene": 0,
           "scenes": [{"nodes": [0]}], "nodes": [{"name": "Beacon", "mesh": 0}], "meshes": [mesh],
           "materials": materials, "accessors": accessors, "bufferViews": views,
           "buffers": [{"byteLength": len(blob),
                        "uri": "data:application/octet-stream;base64," + base64.b64encode(blob).decode()}]}
    Path(out).write_text(json.dumps(doc, separators=(",", ":")) + "\n")

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else str(Path(__file__).resolve().parent.parent / "example/models/beacon.gltf"))
