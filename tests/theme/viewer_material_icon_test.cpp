// A glyph icon asked for at an empty size gives a null pixmap without painting into it (and so
// without Qt's warning of a paint device without an engine); at a real size it draws its glyph.

#include "tests/support/captured_messages.h"
#include "tests/support/color_assertions.h"
#include "theme/viewer_material_icon.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

const QColor kInk(0x20, 0x40, 0xC0);

QIcon closeIcon()
{
    return viewerMaterialIcon(viewerCloseGlyph, kInk, Qt::gray);
}

TEST(ViewerMaterialIconTest, AnEmptySizeGivesANullPixmapWithoutAWarning)
{
    for (const QSize size : { QSize(0, 0), QSize(0, 24), QSize(24, 0) }) {
        for (const qreal scale : { 1.0, 2.0 }) {
            const CapturedMessages messages;
            const QPixmap pixmap = closeIcon().pixmap(size, scale);
            EXPECT_TRUE(pixmap.isNull()) << size.width() << "x" << size.height() << " at " << scale;
            EXPECT_TRUE(messages.all().isEmpty()) << messages.all().join(u'\n').toStdString();
        }
    }
}

TEST(ViewerMaterialIconTest, ARealSizeDrawsTheGlyphInItsColour)
{
    const CapturedMessages messages;
    const QImage image = closeIcon().pixmap(QSize(24, 24)).toImage();
    ASSERT_EQ(image.size(), QSize(24, 24));
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += image.pixelColor(x, y).alpha() > 200 ? 1 : 0;
    EXPECT_GT(inked, 10);
    // The cross of the close glyph runs through the middle.
    EXPECT_TRUE(colorNear(image.pixelColor(12, 12), kInk, 8));
    EXPECT_TRUE(messages.all().isEmpty()) << messages.all().join(u'\n').toStdString();
}

} // namespace
