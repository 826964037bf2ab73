"""A PDF none of whose pages can be read, as a damaged copy of one cairo wrote (Debian's python3-cairo):
the page tree still counts PAGES pages, but each of its references names an object generation the
file does not hold, so no page can be found. The bytes keep their length and the cross-reference
table stays valid.

    python3 unreadable_pages_pdf.py PAGES OUTPUT.pdf
"""
import re
import sys

import cairo

pages, output = int(sys.argv[1]), sys.argv[2]
surface = cairo.PDFSurface(output, 595, 842)
context = cairo.Context(surface)
for number in range(pages):
    context.rectangle(50, 50, 400, 400)
    context.stroke()
    context.show_page()
surface.finish()

with open(output, "rb") as source:
    data = source.read()
kids = re.search(rb"/Kids \[([^\]]*)\]", data)
damaged = re.sub(rb"(\d+) 0 R", lambda reference: reference.group(1) + b" 9 R", kids.group(1))
assert len(damaged) == len(kids.group(1))
with open(output, "wb") as out:
    out.write(data[: kids.start(1)] + damaged + data[kids.end(1) :])
