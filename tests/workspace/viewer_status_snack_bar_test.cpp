/*
 * Places the snack bar on a shown page above a status line and checks its geometry and its painted
 * pixels. The fixture lays out the page first and then adds the bar as a child of it, outside the
 * layout. The tests read positions only after events have run, because a resize or a new text
 * moves the widgets through the event loop.
 */
#include "src/workspace/viewer_status_snack_bar.h"

#include "tests/support/color_assertions.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using C = ViewerOvrikColors;

// A page whose last row is the status line, as in the main page.
class SnackBarOverStatusLine : public testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The stretching filler takes the spare height and so holds the status line at the bottom
        // edge.
        layout->addWidget(new QWidget, 1);
        status = new QLabel(QStringLiteral("Datoteke ni mogoče odpreti."), &page);
        status->setObjectName(QStringLiteral("viewer-status-line"));
        status->setContentsMargins(24, 0, 24, 6);
        layout->addWidget(status);
        page.resize(1000, 600);
        page.show();
        QApplication::processEvents();
        bar = new ViewerStatusSnackBar(QStringLiteral("Datoteke ni mogoče odpreti."), &page);
        QApplication::processEvents();
    }

    // Owns the label and the bar as their parent, so the two raw pointers below are not deleted by
    // hand.
    QWidget page;
    QLabel *status = nullptr;
    ViewerStatusSnackBar *bar = nullptr;
};

TEST_F(SnackBarOverStatusLine, FloatsSixteenAboveTheStatusLineWithoutCoveringIt)
{
    // QRect::bottom() is the last row inside the rectangle, hence the 1 added to reach the edge.
    EXPECT_EQ(bar->geometry().bottom() + 1 + ViewerStatusSnackBar::kInset, status->geometry().top());
    EXPECT_FALSE(bar->geometry().intersects(status->geometry()));
    EXPECT_EQ(bar->width(), ViewerStatusSnackBar::kMaxWidth);
    EXPECT_EQ(bar->x(), (1000 - ViewerStatusSnackBar::kMaxWidth) / 2);

    // A narrow page keeps the inset on both sides; a status line of two rows pushes the bar up.
    page.resize(500, 600);
    status->setText(QStringLiteral("Prva vrstica\nDruga vrstica"));
    QApplication::processEvents();
    // At 500 wide, 16 on each side leaves 468 for the bar.
    EXPECT_EQ(bar->geometry(), QRect(16, bar->y(), 500 - 32, bar->height()));
    EXPECT_EQ(bar->geometry().bottom() + 1 + ViewerStatusSnackBar::kInset, status->geometry().top());
}

TEST_F(SnackBarOverStatusLine, IsARoundedInkSlab)
{
    const QImage image = page.grab().toImage();
    const QRect box = bar->geometry();
    EXPECT_TRUE(colorNear(image.pixelColor(box.left() + 6, box.center().y()), C::ink, 0));
    // Radius 16: the corner pixel shows the page.
    EXPECT_FALSE(colorNear(image.pixelColor(box.topLeft() + QPoint(1, 1)), C::ink, 60));
}

} // namespace
