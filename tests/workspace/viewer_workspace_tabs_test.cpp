#include "src/workspace/viewer_workspace_tabs.h"

#include "tests/support/color_assertions.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using C = ViewerOvrikColors;

// A colour no part of a tab uses: where it shows, the strip painted nothing.
const QColor kBackdrop(30, 160, 90);

// A strip of a package tab (selected) and a photo tab on a plain backdrop.
class WorkspaceTabStrip : public testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, kBackdrop);
        host.setPalette(palette);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        strip = new ViewerWorkspaceTabs;
        layout->addWidget(strip);
        layout->addStretch(1);
        strip->setValues({ .tabs = { { QStringLiteral("a"), QStringLiteral("Hiša Novak"), false, true },
                               { QStringLiteral("b"), QStringLiteral("kuhinja.jpg"), false, false } },
            .selectedIndex = 0 });
        host.resize(900, 120);
        host.show();
        QApplication::processEvents();
        image = host.grab().toImage();
    }

    QColor at(const QWidget *widget, QPoint point) const { return image.pixelColor(widget->mapTo(&host, point)); }

    QWidget host;
    ViewerWorkspaceTabs *strip = nullptr;
    QImage image;
};

TEST_F(WorkspaceTabStrip, UnderlinesOnlyTheSelectedTabInThePrimaryColour)
{
    const QWidget *selected = strip->tabWidget(QStringLiteral("a"));
    const QWidget *other = strip->tabWidget(QStringLiteral("b"));
    ASSERT_NE(selected, nullptr);
    ASSERT_NE(other, nullptr);
    for (int y : { selected->height() - 1, selected->height() - 2 })
        EXPECT_TRUE(colorNear(at(selected, QPoint(selected->width() / 2, y)), C::indigo, 0)) << y;
    EXPECT_FALSE(colorNear(at(other, QPoint(other->width() / 2, other->height() - 1)), C::indigo, 60));
    // The selected tab is the surface colour, the other one the panel colour.
    EXPECT_TRUE(colorNear(at(selected, QPoint(selected->width() / 2, 4)), C::linen, 0));
    EXPECT_TRUE(colorNear(at(other, QPoint(other->width() / 2, 4)), C::sand, 0));
}

TEST_F(WorkspaceTabStrip, StandsOnTheBackdropAsWideAsItsParentWithRoundedTopCorners)
{
    EXPECT_EQ(strip->width(), host.width());
    const QWidget *last = strip->tabWidget(QStringLiteral("b"));
    // Beside the last tab and in a tab's top corner the backdrop shows.
    EXPECT_TRUE(colorNear(at(strip, QPoint(strip->width() - 10, 20)), kBackdrop, 0));
    EXPECT_TRUE(colorNear(at(last, QPoint(1, 1)), kBackdrop, 12));
    // The bottom corner is square: the tab stands on the strip's floor.
    EXPECT_FALSE(colorNear(at(last, QPoint(1, last->height() - 2)), kBackdrop, 40));
}

} // namespace
