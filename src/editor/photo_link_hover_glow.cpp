/*
 * Paints the glow over a hovered photo-link marker: a blurred accent ring, then a dark disc, a
 * coloured fill, a crisp outline and the glyph on top. The pulse is turned into a swell that
 * drives size, blur and ring opacity together. The bounds function repeats the painter's size
 * formulas, so the two must change together or the widget's partial repaints will leave stale
 * pixels.
 */
#include "src/editor/photo_link_hover_glow.h"

#include "rendering/sketch_marker_glyphs.h"
#include "rendering/viewer_measurement_labels.h"

#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace {

constexpr double kOuterRadius = 17;
constexpr double kFillRadius = 14;
constexpr double kGlyphSize = 19;
constexpr int kGlyphWeight = 900;
constexpr double kDiscOpacity = 0.87;
constexpr int kProfileSteps = 32;

// Replaces the colour's own alpha rather than multiplying it, so a caller that wants to keep it
// must pass it in.
QColor withClampedAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

// The pulse's swell: 0 at rest, 1 halfway through a run.
double swell(double pulse)
{
    // The sine brings both ends of a run back to rest: pulse 0.5 gives 1, pulses 0 and 1 give 0.
    return std::sin(std::numbers::pi * std::clamp(pulse, 0.0, 1.0));
}

double normalCdf(double x)
{
    return 0.5 * std::erfc(-x / std::numbers::sqrt2);
}

// A ring of `radius` stroked `width` wide and blurred with `sigma`: its intensity at distance r from
// the centre is the stroke's band smoothed by the Gaussian, drawn as a radial gradient.
void drawBlurredRing(QPainter &painter, QPointF center, double radius, double width, double sigma, const QColor &color)
{
    const double inner = radius - width / 2;
    const double outer = radius + width / 2;
    const double reach = outer + 3 * sigma;
    QRadialGradient gradient(center, reach);
    for (int step = 0; step <= kProfileSteps; ++step) {
        const double r = reach * step / kProfileSteps;
        // Needs a sigma above 0. With sigma equal to the width, as the caller passes, the peak at
        // `radius` is about 0.38, and at `reach` almost nothing is left to cut off.
        const double intensity = normalCdf((outer - r) / sigma) - normalCdf((inner - r) / sigma);
        gradient.setColorAt(double(step) / kProfileSteps, withClampedAlpha(color, color.alphaF() * intensity));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(center, reach, reach);
}

} // namespace

QRectF photoLinkHoverGlowBounds(const PhotoLinkHoverGlowLook &look)
{
    const double w = swell(look.pulse);
    const double k = look.markerScale * (1.04 + 0.12 * w);
    const double stroke = 3 * w + 5;
    // The blurred ring's reach plus 2 to spare. At scale 1 it is 39.18 at rest and 51.72 at full
    // swell.
    const double reach = kOuterRadius * k + 2 + stroke / 2 + 3 * stroke + 2;
    return QRectF(look.center - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach));
}

void paintPhotoLinkHoverGlow(QPainter &painter, const PhotoLinkHoverGlowLook &look)
{
    const double w = swell(look.pulse);
    const double k = look.markerScale * (1.04 + 0.12 * w);
    const QPointF center = look.center;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    const double stroke = 3 * w + 5;
    drawBlurredRing(
        painter, center, kOuterRadius * k + 2, stroke, stroke, withClampedAlpha(look.accentColor, 0.7 + 0.2 * w));

    painter.setPen(Qt::NoPen);
    painter.setBrush(withClampedAlpha(Qt::black, kDiscOpacity));
    painter.drawEllipse(center, kOuterRadius * k, kOuterRadius * k);
    painter.setBrush(look.fillColor);
    painter.drawEllipse(center, kFillRadius * k, kFillRadius * k);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(look.accentColor, 2));
    // Centred 1 outside the disc, so the 2 wide pen starts at the disc's edge and doesn't cover
    // it.
    painter.drawEllipse(center, kOuterRadius * k + 1, kOuterRadius * k + 1);

    const SketchMarkerGlyph glyph = sketchMarkerGlyph(SketchMarkerSymbol::photoLink, SketchMarkerKind::detail);
    const SketchLabelTypesetter typesetter(painter.device(), 1);
    const SketchFont &font = typesetter.font(glyph.family, kGlyphSize * k, kGlyphWeight);
    painter.translate(center);
    painter.rotate(90.0 * look.quarterTurns);
    painter.setFont(font.font);
    painter.setPen(Qt::black);
    const double width = font.metrics.horizontalAdvance(glyph.text);
    // Text is placed by its baseline: with ascent 15 and descent 5 it lies at +5, centring the
    // line on the rotation point.
    painter.drawText(QPointF(-width / 2, -font.metrics.height() / 2 + font.metrics.ascent()), glyph.text);
    painter.restore();
}

PhotoLinkHoverGlow::PhotoLinkHoverGlow(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("photo-link-hover-glow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

void PhotoLinkHoverGlow::setLook(const PhotoLinkHoverGlowLook &look)
{
    if (look == m_look)
        return;
    // The old bounds must be repainted before the look is replaced, or a glow that moves or
    // shrinks leaves its edge behind.
    update(photoLinkHoverGlowBounds(m_look).toAlignedRect());
    m_look = look;
    update(photoLinkHoverGlowBounds(m_look).toAlignedRect());
}

void PhotoLinkHoverGlow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    paintPhotoLinkHoverGlow(painter, m_look);
}
