"""An A3 floor plan as a plotting library draws it: a grid of apartments with walls, door arcs,
room names, areas and a hatched balcony each, one vector PDF page.

    python3 apartment_plan_pdf.py APARTMENTS_PER_SIDE OUTPUT.pdf
"""
import random
import sys

import matplotlib

matplotlib.use("pdf")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.patches import Arc, Rectangle  # noqa: E402

per_side = int(sys.argv[1])
random.seed(104)
figure = plt.figure(figsize=(16.54, 11.69))  # A3 landscape, inches
axes = figure.add_axes([0.02, 0.02, 0.96, 0.96])
axes.set_aspect("equal")
axes.axis("off")
axes.set_xlim(0, per_side * 10)
axes.set_ylim(0, per_side * 7)
for i in range(per_side):
    for j in range(per_side):
        x, y = i * 10.0, j * 7.0
        axes.plot([x, x + 10, x + 10, x, x], [y, y, y + 7, y + 7, y], color="black", lw=1.2)
        axes.plot([x + 4, x + 4], [y, y + 7], color="black", lw=0.8)
        axes.plot([x + 4, x + 10], [y + 3.5, y + 3.5], color="black", lw=0.8)
        axes.add_patch(Arc((x + 4, y + 1), 1.8, 1.8, theta1=0, theta2=90, lw=0.5))
        axes.add_patch(Arc((x + 7, y + 3.5), 1.6, 1.6, theta1=180, theta2=270, lw=0.5))
        axes.add_patch(Rectangle((x + 0.3, y + 0.3), 3.4, 1.5, fill=False, hatch="////", lw=0.3))
        axes.text(x + 2, y + 4, "Soba %d.%d" % (i, j), fontsize=4, ha="center")
        axes.text(x + 7, y + 1.5, "%.2f m²" % (random.random() * 30), fontsize=3, ha="center")
figure.savefig(sys.argv[2])
