"""Floor plans as CAD programs write them, through ezdxf (Debian's python3-ezdxf).

    python3 dxf_plans.py KIND [OPTION...] OUTPUT.dxf

KIND:
  flat            a flat of 10 x 8 m: outer walls as a closed polyline, partitions as lines, a door
                  arc and a round column
  two-buildings   two such flats 200 m apart
  wall            a single level wall
  3d-only         walls as 3D faces only
  solids-only     walls as ACIS 3D solids only
  text-only       the room names only
  hatch-only      the walls as solid hatches only
  block-only      the flat defined as a block, inserted once in the model
  sheet-only      the flat drawn on the layout's sheet (paper space), nothing in the model
  sheet-layout2   the flat drawn only on the sheet of a second layout, which is not the active one
                  (kept in the block *Paper_Space0), nothing in the model
  sheet-block     the flat defined as a block, inserted on the layout's sheet, nothing in the model
  house           a house of 12 x 9 m: outer walls as a closed polyline, two partitions, a door arc
  flat-outline    the flat's outer walls alone, as one closed polyline
  flat-walls      the flat's walls as two closed polylines, the outer and the inner face
  dwg             not written by ezdxf: the first bytes of a DWG file (AutoCAD 2018), as a DWG
                  renamed to .dxf holds them
OPTION:
  --unit m|mm     the drawing unit ($INSUNITS), metres by default; the geometry is the same
  --georeferenced the flat at national grid coordinates (x 462500 m, y 101200 m)
  --a0-sheet      an A0 layout sheet in paper space, as CAD programs write it into the ENTITIES
                  section (group code 67 = 1): frame, title block with texts, legend and a viewport
  --stray-line    one 10 mm line far away, at (5e7, 5e7)
  --stray-long-line  one line from the flat's corner to (1e6, 1e6) drawing units
  --stray-big-circle one circle of 50 m radius 2 km away
  --stray-insert  one block insert far away, at (-3e7, 2e7)
  --stray-circle  one circle of 5 cm far away, at (-4e7, -4e7)
  --binary        written as binary DXF
  --scale F       every coordinate and length multiplied by F (a drawing in tiny units)
  --plot          a plot boundary of 300 x 200 m around the house, as one closed polyline
  --plot-lines    the same boundary as four lines
  --road          a road axis of 1 km passing 20 m south of the house, as one line
  --barn          a barn of 20 x 10 m 200 m east of the house
  --far-buildings two outline buildings of 12 x 9 m 1 km east of the house
  --origin-leftovers  an exploded door block left at the origin: leaf, swing, two jambs, threshold
  --far-lines     five lines from the flat's corner to points 3 to 8 km away
  --far-dense-polyline  one zigzag polyline of 3 x 3 m 500 m east, holding far more ink than the plan
  --3dface        one 3D face in the model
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
if "--scale" in options:
    scale *= float(options[options.index("--scale") + 1])

document = ezdxf.new("R2010")
document.units = {"m": units.M, "mm": units.MM}[unit]
space = document.modelspace()


if kind == "dwg":
    # The version, five zero bytes, the maintenance release, then the rest of a header.
    with open(output, "wb") as out:
        out.write(b"AC1032" + bytes(5) + b"\x00\x01" + bytes(range(256)) * 16)
    raise SystemExit(0)

origin = (462500.0, 101200.0) if "--georeferenced" in options else (0.0, 0.0)


def at(x, y):
    return ((origin[0] + x) * scale, (origin[1] + y) * scale)


def flat(x, y, into=None):
    into = space if into is None else into
    into.add_lwpolyline([at(x, y), at(x + 10, y), at(x + 10, y + 8), at(x, y + 8)], close=True)
    into.add_line(at(x + 4, y), at(x + 4, y + 8))
    into.add_line(at(x + 4, y + 4), at(x + 10, y + 4))
    into.add_arc(at(x + 4, y + 1), 0.9 * scale, 0, 90)
    into.add_circle(at(x + 7, y + 6), 0.2 * scale)


def house(x, y):
    space.add_lwpolyline([at(x, y), at(x + 12, y), at(x + 12, y + 9), at(x, y + 9)], close=True)
    space.add_line(at(x + 5, y), at(x + 5, y + 9))
    space.add_line(at(x + 5, y + 5), at(x + 12, y + 5))
    space.add_arc(at(x + 5, y + 1), 0.9 * scale, 0, 90)


def outline(x, y, width, depth):
    space.add_lwpolyline([at(x, y), at(x + width, y), at(x + width, y + depth), at(x, y + depth)], close=True)


def wall_box(x0, y0, x1, y1):
    return [at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)]


def a0_sheet(sheet):
    """An A0 landscape sheet in millimetres: frame, title block, legend and a viewport on the plan."""
    sheet.page_setup(size=(1189, 841), margins=(10, 10, 10, 10), units="mm")
    sheet.add_lwpolyline([(20, 10), (1179, 10), (1179, 831), (20, 831)], close=True)
    sheet.add_lwpolyline([(989, 10), (1179, 10), (1179, 110), (989, 110)], close=True)
    for y in (35, 60, 85):
        sheet.add_line((989, y), (1179, y))
    sheet.add_line((1060, 10), (1060, 110))
    for i, text in enumerate(["Projekt: Stanovanje Novak", "Risba: Tloris pritličja", "Merilo 1:50", "List 1"]):
        sheet.add_text(text, dxfattribs={"height": 5}).set_placement((995, 95 - 25 * i))
    for i, text in enumerate(["Nosilni zid", "Predelna stena", "Vrata"]):
        sheet.add_line((30, 60 + 15 * i), (60, 60 + 15 * i))
        sheet.add_text(text, dxfattribs={"height": 4}).set_placement((65, 58 + 15 * i))
    for x in range(20, 1180, 100):
        sheet.add_line((x, 10), (x, 15))
        sheet.add_line((x, 826), (x, 831))
    centre = at(5, 4)
    sheet.add_viewport(center=(600, 420), size=(1100, 780), view_center_point=centre, view_height=12 * scale)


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
elif kind == "solids-only":
    for box in ((0, 0, 10, 0.3), (9.7, 0, 10, 8), (0, 7.7, 10, 8), (0, 0, 0.3, 8)):
        solid = space.add_3dsolid()
        solid.sat = ["700 0 1 0", "@33 Zorvel test box %s" % (box,), "End-of-ACIS-data"]
elif kind == "text-only":
    space.add_text("Dnevna soba", dxfattribs={"height": 0.3 * scale}).set_placement(at(1, 4))
    space.add_text("Kuhinja", dxfattribs={"height": 0.3 * scale}).set_placement(at(6, 6))
    space.add_mtext("Kopalnica", dxfattribs={"char_height": 0.3 * scale, "insert": at(6, 2)})
elif kind == "hatch-only":
    for box in ((0, 0, 10, 0.3), (9.7, 0, 10, 8), (0, 7.7, 10, 8), (0, 0, 0.3, 8)):
        hatch = space.add_hatch(color=7)
        hatch.paths.add_polyline_path(wall_box(*box), is_closed=True)
elif kind == "block-only":
    plan = document.blocks.new(name="TLORIS")
    flat(0, 0, plan)
    space.add_blockref("TLORIS", (0, 0))
elif kind == "sheet-only":
    sheet = document.layouts.get("Layout1")
    flat(0, 0, sheet)
elif kind == "sheet-layout2":
    sheet = document.layouts.new("Layout2")
    flat(0, 0, sheet)
elif kind == "sheet-block":
    plan = document.blocks.new(name="TLORIS")
    flat(0, 0, plan)
    document.layouts.get("Layout1").add_blockref("TLORIS", (0, 0))
elif kind == "house":
    house(0, 0)
elif kind == "flat-outline":
    outline(0, 0, 10, 8)
elif kind == "flat-walls":
    outline(0, 0, 10, 8)
    outline(0.3, 0.3, 9.4, 7.4)
else:
    raise SystemExit("unknown kind " + kind)

if "--a0-sheet" in options:
    a0_sheet(document.layouts.get("Layout1"))
if "--stray-long-line" in options:
    space.add_line(at(10, 8), (1e6, 1e6))
if "--stray-big-circle" in options:
    space.add_circle(at(2000, -1500), 50 * scale)

if "--plot" in options:
    outline(-144, -95.5, 300, 200)
if "--plot-lines" in options:
    corners = [at(-144, -95.5), at(156, -95.5), at(156, 104.5), at(-144, 104.5)]
    for i in range(4):
        space.add_line(corners[i], corners[(i + 1) % 4])
if "--road" in options:
    space.add_line(at(-494, -20), at(506, -20))
if "--barn" in options:
    outline(212, 0, 20, 10)
if "--far-buildings" in options:
    outline(1012, 0, 12, 9)
    outline(1012, 60, 12, 9)
if "--origin-leftovers" in options:
    space.add_line((0, 0), (0, 0.9 * scale))
    space.add_arc((0, 0), 0.9 * scale, 0, 90)
    space.add_line((-0.1 * scale, 0), (-0.1 * scale, 0.1 * scale))
    space.add_line((0.9 * scale, 0), (0.9 * scale, 0.1 * scale))
    space.add_line((-0.1 * scale, 0), (1.0 * scale, 0))
if "--far-lines" in options:
    for x, y in ((3000, 0), (0, 4000), (-5000, 0), (0, -6000), (8000, 8000)):
        space.add_line(at(10, 8), at(10 + x, 8 + y))
if "--far-dense-polyline" in options:
    space.add_lwpolyline([at(500 + (i % 2) * 3, i * 3 / 400) for i in range(401)])
if "--3dface" in options:
    space.add_3dface([(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)])

if "--stray-line" in options:
    space.add_line((5e7, 5e7), (5e7 + 0.01 * scale, 5e7))
if "--stray-insert" in options:
    chair = document.blocks.new(name="STOL")
    chair.add_lwpolyline([(0, 0), (450, 0), (450, 450), (0, 450)], close=True)
    space.add_blockref("STOL", (-3e7, 2e7))
if "--stray-circle" in options:
    space.add_circle((-4e7, -4e7), 0.05 * scale)

document.saveas(output, fmt="bin" if "--binary" in options else "asc")
