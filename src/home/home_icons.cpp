#include "src/home/home_icons.h"

#include "resources/bundled_fonts.h"
#include "theme/viewer_ovrik_style.h"

#include <QFont>
#include <QIconEngine>
#include <QPainter>

namespace {

struct GlyphFace
{
    char32_t codePoint;
    bool outlined; // drawn from the outlined family
};

GlyphFace faceOf(HomeGlyph glyph)
{
    switch (glyph) {
    case HomeGlyph::computer:
        return { 0xE30A, true };
    case HomeGlyph::folderOpen:
        return { 0xE2C8, true };
    case HomeGlyph::sort:
        return { 0xE164, false };
    case HomeGlyph::check:
        return { 0xE5CA, false };
    case HomeGlyph::star:
        return { 0xE838, false };
    case HomeGlyph::starOutline:
        return { 0xE83A, false };
    case HomeGlyph::cloud:
        return { 0xE2BD, true };
    case HomeGlyph::photo:
        return { 0xE410, true };
    case HomeGlyph::linkOff:
        return { 0xE16F, true };
    case HomeGlyph::expandLess:
        return { 0xE5CE, false };
    case HomeGlyph::expandMore:
        return { 0xE5CF, false };
    case HomeGlyph::moveToInbox:
        return { 0xE168, true };
    }
    return { 0xE5CA, false };
}

class HomeGlyphEngine : public QIconEngine
{
public:
    HomeGlyphEngine(HomeGlyph glyph, QColor color)
        : m_glyph(glyph)
        , m_color(std::move(color))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38f);
        paintHomeGlyph(*painter, rect, m_glyph, color);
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

    QIconEngine *clone() const override { return new HomeGlyphEngine(m_glyph, m_color); }

private:
    HomeGlyph m_glyph;
    QColor m_color;
};

} // namespace

void paintHomeGlyph(QPainter &painter, const QRectF &box, HomeGlyph glyph, const QColor &color)
{
    const GlyphFace face = faceOf(glyph);
    QFont font(face.outlined ? kMaterialIconsOutlinedFamily : kMaterialIconsRoundFamily);
    font.setPixelSize(qMax(1, qRound(std::min(box.width(), box.height()))));
    font.setHintingPreference(QFont::PreferNoHinting);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, QString::fromUcs4(&face.codePoint, 1));
    painter.restore();
}

QIcon homeIcon(HomeGlyph glyph, const QColor &color)
{
    QColor resolved = color;
    if (!resolved.isValid()) {
        const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
        resolved = scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
    }
    return QIcon(new HomeGlyphEngine(glyph, resolved));
}
