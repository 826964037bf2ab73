#include "theme/viewer_material_icon.h"

#include "resources/bundled_fonts.h"

#include <QFont>
#include <QIconEngine>
#include <QPainter>

namespace {

class GlyphIconEngine : public QIconEngine
{
public:
    GlyphIconEngine(char32_t codePoint, QColor color, QColor disabledColor)
        : m_codePoint(codePoint)
        , m_color(std::move(color))
        , m_disabledColor(std::move(disabledColor))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        paintViewerMaterialGlyph(*painter, rect, m_codePoint, mode == QIcon::Disabled ? m_disabledColor : m_color);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(m_codePoint, m_color, m_disabledColor); }

private:
    char32_t m_codePoint;
    QColor m_color;
    QColor m_disabledColor;
};

} // namespace

void paintViewerMaterialGlyph(QPainter &painter, const QRectF &box, char32_t codePoint, const QColor &color)
{
    QFont font(kMaterialIconsRoundFamily);
    font.setPixelSize(qRound(std::min(box.width(), box.height())));
    font.setHintingPreference(QFont::PreferNoHinting);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, QString::fromUcs4(&codePoint, 1));
    painter.restore();
}

QIcon viewerMaterialIcon(char32_t codePoint, const QColor &color, const QColor &disabledColor)
{
    return QIcon(new GlyphIconEngine(codePoint, color, disabledColor));
}
