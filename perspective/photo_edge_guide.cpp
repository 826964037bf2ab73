/*
 * Rejects marks under 0.02 long by squared distance, 4e-4 being 0.02²; the negated comparison also
 * rejects NaN.
 */
#include "perspective/photo_edge_guide.h"

#include "contract/model_errors.h"

void PhotoEdgeGuide::validate() const
{
    start.validate();
    end.validate();
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    if (!(dx * dx + dy * dy >= 4e-4))
        throw FormatException(QStringLiteral("Označi daljši del roba z dvema različnima točkama."));
}
