#include "src/workspace/viewer_page_frame.h"

#include "tests/support/color_assertions.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QHBoxLayout>

#include <gtest/gtest.h>

namespace {

using C = ViewerOvrikColors;

// A raised top-bar button in a row with room around it, on a sand bar.
class TopbarButtonInRow : public testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        bar.setAutoFillBackground(true);
        QPalette palette = bar.palette();
        palette.setColor(QPalette::Window, C::sand);
        bar.setPalette(palette);
        auto *row = new QHBoxLayout(&bar);
        row->setContentsMargins(30, 30, 30, 30);
        button = new ViewerTopbarActionButton(&bar);
        button->setConfig({ .surfaceKey = QStringLiteral("viewer-settings-button-surface"),
            .buttonKey = QStringLiteral("viewer-settings-button"),
            .tooltip = QStringLiteral("Nastavitve"),
            .onPressed = [] {},
            .glyph = ViewerFrameGlyph::settings });
        row->addWidget(button);
        row->addStretch(1);
        bar.resize(200, 120);
        bar.show();
        QApplication::processEvents();
    }

    QWidget bar;
    ViewerTopbarActionButton *button = nullptr;
};

TEST_F(TopbarButtonInRow, CastsItsShadowBeyondItsRectangle)
{
    // The surface lies over the button in the row, so nothing cuts its shadows at 48 × 48.
    ASSERT_EQ(button->surface()->parentWidget(), &bar);
    EXPECT_EQ(button->surface()->geometry(), button->geometry());
    const QImage image = bar.grab().toImage();
    const QRect box = button->geometry();
    // The shade falls below and right of the button; the light falls above and left of it.
    EXPECT_LT(brightness(image.pixelColor(box.center().x() + 8, box.bottom() + 3)), brightness(C::sand) - 2);
    EXPECT_GT(brightness(image.pixelColor(box.center().x() - 8, box.top() - 3)), brightness(C::sand) + 1);
}

TEST_F(TopbarButtonInRow, ShowsAndHidesItsSurfaceWithItself)
{
    button->hide();
    EXPECT_FALSE(button->surface()->isVisible());
    button->show();
    QApplication::processEvents();
    EXPECT_TRUE(button->surface()->isVisible());
    EXPECT_EQ(button->surface()->geometry(), button->geometry());
    EXPECT_NE(bar.findChild<QWidget *>(QStringLiteral("viewer-settings-button")), nullptr);
}

} // namespace
