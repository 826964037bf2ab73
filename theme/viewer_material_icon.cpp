/*
 * Turns a drawing callback into a scalable QIcon and draws single font glyphs through it.
 * viewerMaterialIcon() wraps paintViewerMaterialGlyph() in a callback, viewerPaintedIcon() puts
 * that into an icon engine, and Qt calls the engine when it needs the icon. The drawing therefore
 * runs for the size, scale and mode asked, and no stored image is stretched.
 */
#include "theme/viewer_material_icon.h"

#include "resources/bundled_fonts.h"

#include <QFont>
#include <QIconEngine>
#include <QPainter>

namespace {

class PaintedIconEngine : public QIconEngine
{
public:
    explicit PaintedIconEngine(ViewerIconPainter paint)
        : m_paint(std::move(paint))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        m_paint(*painter, rect, mode);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // An empty size gives a null pixmap: there is nothing to paint into.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        if ((size * scale).isEmpty())
            return QPixmap();
        QPixmap pixmap(size * scale);
        // With size 16 × 16 and scale 1.5 the pixmap has 24 × 24 pixels; the ratio lets the
        // callback go on drawing in 16 × 16 units.
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap has undefined content, and the callback need not cover all of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // The copy holds its own copy of the callback, with the colours it captured.
    QIconEngine *clone() const override { return new PaintedIconEngine(m_paint); }

private:
    ViewerIconPainter m_paint;
};

} // namespace

void paintViewerMaterialGlyph(QPainter &painter, const QRectF &box, char32_t codePoint, const QColor &color,
    ViewerMaterialIconFamily family)
{
    QFont font(family == ViewerMaterialIconFamily::outlined ? kMaterialIconsOutlinedFamily : kMaterialIconsRoundFamily);
    // A 24 × 18 box gives 18 pixels. The lower bound of 1 keeps an empty box from asking for a
    // size of 0, which QFont refuses.
    font.setPixelSize(qMax(1, qRound(std::min(box.width(), box.height()))));
    font.setHintingPreference(QFont::PreferNoHinting);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, QString::fromUcs4(&codePoint, 1));
    painter.restore();
}

QIcon viewerMaterialIcon(
    char32_t codePoint, const QColor &color, const QColor &disabledColor, ViewerMaterialIconFamily family)
{
    return viewerPaintedIcon(
        [codePoint, color, disabledColor, family](QPainter &painter, const QRect &rect, QIcon::Mode mode) {
            paintViewerMaterialGlyph(painter, rect, codePoint, mode == QIcon::Disabled ? disabledColor : color, family);
        });
}

QIcon viewerPaintedIcon(ViewerIconPainter paint)
{
    return QIcon(new PaintedIconEngine(std::move(paint)));
}
