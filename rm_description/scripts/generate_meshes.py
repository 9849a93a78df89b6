#!/usr/bin/env python3
"""Writes the sample arm's STL meshes (visual, collision and tool meshes).

The shapes are simple solids (boxes, prisms, cylinders) sized to the arm's URDF, so the meshes stay
small and reproducible. Run from anywhere; files go to ../meshes relative to this script.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
MESHES = os.path.join(HERE, '..', 'meshes')


def prism(sides, radius, z0, z1, cx=0.0, cy=0.0, phase=0.0):
    """Closed regular prism along z (a cylinder for many sides), outward-facing triangles."""
    tris = []
    ring = [(cx + radius * math.cos(phase + 2 * math.pi * i / sides),
             cy + radius * math.sin(phase + 2 * math.pi * i / sides)) for i in range(sides)]
    top, bottom = (cx, cy, z1), (cx, cy, z0)
    for i in range(sides):
        (xa, ya), (xb, yb) = ring[i], ring[(i + 1) % sides]
        tris.append((top, (xa, ya, z1), (xb, yb, z1)))
        tris.append((bottom, (xb, yb, z0), (xa, ya, z0)))
        tris.append(((xa, ya, z1), (xa, ya, z0), (xb, yb, z0)))
        tris.append(((xa, ya, z1), (xb, yb, z0), (xb, yb, z1)))
    return tris


def box(cx, cy, cz, sx, sy, sz):
    hx, hy, hz = sx / 2, sy / 2, sz / 2
    v = [(cx + (hx if i & 1 else -hx), cy + (hy if i & 2 else -hy), cz + (hz if i & 4 else -hz))
         for i in range(8)]
    faces = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    tris = []
    for a, b, c, d in faces:
        tris.append((v[a], v[b], v[c]))
        tris.append((v[a], v[c], v[d]))
    return tris


def y_cylinder(radius, length, cx=0.0, cy=0.0, cz=0.0, sides=24):
    """Cylinder along y: a z prism with y and z swapped (keeps outward winding by flipping)."""
    tris = prism(sides, radius, -length / 2, length / 2)
    out = []
    for tri in tris:
        t = [(cx + p[0], cy + p[2], cz + p[1]) for p in tri]
        out.append((t[0], t[2], t[1]))
    return out


def normal(tri):
    (ax, ay, az), (bx, by, bz), (cx, cy, cz) = tri
    ux, uy, uz = bx - ax, by - ay, bz - az
    vx, vy, vz = cx - ax, cy - ay, cz - az
    nx, ny, nz = uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx
    n = math.sqrt(nx * nx + ny * ny + nz * nz) or 1.0
    return nx / n, ny / n, nz / n


def write_stl(relative_path, tris):
    path = os.path.join(MESHES, relative_path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        header = ('rm_description ' + os.path.basename(path)).encode()[:80]
        f.write(header.ljust(80, b' '))
        f.write(struct.pack('<I', len(tris)))
        for tri in tris:
            f.write(struct.pack('<3f', *normal(tri)))
            for p in tri:
                f.write(struct.pack('<3f', *p))
            f.write(struct.pack('<H', 0))


def main():
    # Collision mesh of the forearm root: a hexagonal prism from the elbow up to joint 4.
    write_stl('collision/link3.stl', prism(6, 0.048, -0.04, 0.15))
    # Visual meshes, one per link, in each link's frame.
    write_stl('visual/base_link.stl', prism(32, 0.07, 0.0, 0.20))
    write_stl('visual/link1.stl', prism(32, 0.06, -0.06, 0.02) + y_cylinder(0.05, 0.12))
    write_stl('visual/link2.stl', box(0, 0, 0.165, 0.07, 0.09, 0.33) + y_cylinder(0.05, 0.11)
              + y_cylinder(0.045, 0.11, cz=0.30))
    write_stl('visual/link3.stl', prism(6, 0.048, -0.04, 0.15, phase=math.pi / 6))
    write_stl('visual/link4.stl', prism(32, 0.04, 0.0, 0.15))
    write_stl('visual/link5.stl', box(0, 0, 0.03, 0.07, 0.07, 0.10) + y_cylinder(0.035, 0.08))
    write_stl('visual/link6.stl', prism(32, 0.035, -0.02, 0.0))
    # End-effector tools, in the flange frame (z along the tool).
    gripper = box(0, 0, 0.04, 0.08, 0.06, 0.08)          # palm with the drive
    gripper += box(0, 0.022, 0.115, 0.03, 0.012, 0.07)   # finger
    gripper += box(0, -0.022, 0.115, 0.03, 0.012, 0.07)  # finger
    write_stl('tool/gripper.stl', gripper)
    brush = prism(24, 0.02, 0.0, 0.10)                   # handle
    brush += box(0, 0, 0.125, 0.10, 0.04, 0.05)          # head
    write_stl('tool/brush.stl', brush)


if __name__ == '__main__':
    main()
