"""A long PDF whose first page is too heavy to render, as cairo (Debian's python3-cairo) writes it:
page 1 paints a form that paints another form ten times, DEPTH deep; every other page is an A4
landscape sheet with a frame and its number ("Stran N") in large type.

    python3 heavy_first_page_pdf.py PAGES DEPTH OUTPUT.pdf
"""
import sys

import cairo

pages, depth, output = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
width, height = 842, 595
surface = cairo.PDFSurface(output, width, height)

form = cairo.RecordingSurface(cairo.CONTENT_COLOR_ALPHA, cairo.Rectangle(0, 0, width, height))
context = cairo.Context(form)
context.set_line_width(0.2)
context.move_to(10, 10)
context.line_to(width - 10, height - 10)
context.stroke()
for level in range(depth):
    outer = cairo.RecordingSurface(cairo.CONTENT_COLOR_ALPHA, cairo.Rectangle(0, 0, width, height))
    context = cairo.Context(outer)
    for k in range(10):
        context.save()
        context.translate(k * 0.5, k * 0.3)
        context.set_source_surface(form, 0, 0)
        context.paint()
        context.restore()
    form = outer

page = cairo.Context(surface)
page.set_source_surface(form, 0, 0)
page.paint()
page.show_page()
for number in range(2, pages + 1):
    page.set_source_rgb(0, 0, 0)
    page.set_line_width(4)
    page.rectangle(40, 40, width - 80, height - 80)
    page.stroke()
    page.move_to(80, 140)
    page.set_font_size(60)
    page.show_text("Stran %d" % number)
    page.show_page()
surface.finish()
