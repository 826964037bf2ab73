"""Floor plans as CAD programs write them, through ezdxf (Debian's python3-ezdxf).

    python3 dxf_plans.py KIND [OPTION...] OUTPUT.dxf

KIND:
  flat            a flat of 10 x 8 m: outer walls as a closed polyline, partitions as lines, a door
                  arc and a round column
  two-buildings   two such flats 200 m apart
  wall            a single level wall
  3d-only         walls as 3D faces only
OPTION:
  --unit m|mm     the drawing unit ($INSUNITS), metres by default; the geometry is the same
  --stray-line    one 10 mm line far away, at (5e7, 5e7)
  --stray-insert  one block insert far away, at (-3e7, 2e7)
  --stray-circle  one circle of 5 cm far away, at (-4e7, -4e7)
  --binary        written as binary DXF
"""
import sys

import ezdxf
from ezdxf import units

args = sys.argv[1:]
kind, output = args[0], args[-1]
options = args[1:-1]
unit = "m"
if "--unit" in options:
    unit = options[options.index("--unit") + 1]
scale = {"m": 1.0, "mm": 1000.0}[unit]

document = ezdxf.new("R2010")
document.units = {"m": units.M, "mm": units.MM}[unit]
space = document.modelspace()


def at(x, y):
    return (x * scale, y * scale)


def flat(x, y):
    space.add_lwpolyline([at(x, y), at(x + 10, y), at(x + 10, y + 8), at(x, y + 8)], close=True)
    space.add_line(at(x + 4, y), at(x + 4, y + 8))
    space.add_line(at(x + 4, y + 4), at(x + 10, y + 4))
    space.add_arc(at(x + 4, y + 1), 0.9 * scale, 0, 90)
    space.add_circle(at(x + 7, y + 6), 0.2 * scale)


if kind == "flat":
    flat(0, 0)
elif kind == "two-buildings":
    flat(0, 0)
    flat(210, 0)
elif kind == "wall":
    space.add_line(at(0, 0), at(12, 0))
elif kind == "3d-only":
    space.add_3dface([(0, 0, 0), (10, 0, 0), (10, 0, 3), (0, 0, 3)])
    space.add_3dface([(10, 0, 0), (10, 8, 0), (10, 8, 3), (10, 0, 3)])
else:
    raise SystemExit("unknown kind " + kind)

if "--stray-line" in options:
    space.add_line((5e7, 5e7), (5e7 + 0.01 * scale, 5e7))
if "--stray-insert" in options:
    chair = document.blocks.new(name="STOL")
    chair.add_lwpolyline([(0, 0), (450, 0), (450, 450), (0, 450)], close=True)
    space.add_blockref("STOL", (-3e7, 2e7))
if "--stray-circle" in options:
    space.add_circle((-4e7, -4e7), 0.05 * scale)

document.saveas(output, fmt="bin" if "--binary" in options else "asc")
