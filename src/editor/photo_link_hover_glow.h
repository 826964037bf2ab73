#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class QPainter;

// What the glow over a hovered photo-link marker shows: its centre in the canvas area, the
// on-screen marker factor, the canvas's quarter turns, the accent and the layer's fill colour, and
// the pulse (0..1; one swell and fade per run, the rest look at 0 and 1).
struct PhotoLinkHoverGlowLook
{
    QPointF center;
    double markerScale = 1;
    int quarterTurns = 0;
    QColor accentColor;
    QColor fillColor;
    double pulse = 0;

    friend bool operator==(const PhotoLinkHoverGlowLook &, const PhotoLinkHoverGlowLook &) = default;
};

// Draws the glow: a blurred accent ring, a dark disc with the layer's colour, an accent ring and the
// photo-link glyph turned with the canvas.
void paintPhotoLinkHoverGlow(QPainter &painter, const PhotoLinkHoverGlowLook &look);
// The area the glow may touch.
QRectF photoLinkHoverGlowBounds(const PhotoLinkHoverGlowLook &look);

// The glow layer over the canvas (objectName "photo-link-hover-glow"): fills the canvas area,
// transparent to the pointer, and repaints only around the glow. Shown only while a photo link is
// hovered. UI thread only.
class PhotoLinkHoverGlow : public QWidget
{
    Q_OBJECT

public:
    explicit PhotoLinkHoverGlow(QWidget *parent = nullptr);

    const PhotoLinkHoverGlowLook &look() const { return m_look; }
    void setLook(const PhotoLinkHoverGlowLook &look);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PhotoLinkHoverGlowLook m_look;
};
