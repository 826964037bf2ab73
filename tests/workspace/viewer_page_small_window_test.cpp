// The project page in a 1024 × 600 window on the bundled sample project: the minimap keeps to a share of
// the canvas it lies on, and the export button's keyboard focus ring keeps 3:1 all around its edge.

#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/color_assertions.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/sample_project_page.h"
#include "theme/viewer_keyboard_focus.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

constexpr int kWaitMs = 10000;

class ViewerPageSmallWindowTest : public PageWithOwnFoldersTest
{
protected:
    void SetUp() override { installViewerKeyboardFocus(*qApp); }

    void openSampleAt(QSize size)
    {
        showActivePage(size);
        openSampleProject(*page, files.path(), kWaitMs);
    }

    template <typename T = QWidget> T *find(const QString &key) const
    {
        settle();
        return page->findChild<T *>(key);
    }
};

// The share of the positions along `edge`'s four sides (corners left out) where some pixel of the band
// `depth` pixels deep changed from `before` to `after` by at least 3:1.
double shareKeepingThreeToOne(const QImage &before, const QImage &after, const QRect &edge, int depth, int corner)
{
    int kept = 0;
    int positions = 0;
    const auto probe = [&](const std::function<QPoint(int)> &at) {
        double best = 1;
        for (int d = 0; d < depth; ++d) {
            const QPoint p = at(d);
            best = std::max(best, contrastRatio(after.pixelColor(p), before.pixelColor(p)));
        }
        ++positions;
        kept += best >= 3.0 ? 1 : 0;
    };
    for (int x = edge.left() + corner; x <= edge.right() - corner; ++x) {
        probe([&](int d) { return QPoint(x, edge.top() + d); });
        probe([&](int d) { return QPoint(x, edge.bottom() - d); });
    }
    for (int y = edge.top() + corner; y <= edge.bottom() - corner; ++y) {
        probe([&](int d) { return QPoint(edge.left() + d, y); });
        probe([&](int d) { return QPoint(edge.right() - d, y); });
    }
    return positions > 0 ? double(kept) / positions : 0;
}

TEST_F(ViewerPageSmallWindowTest, TheMiniMapKeepsToTwentyTwoPercentOfTheCanvasEachSide)
{
    openSampleAt(QSize(1024, 600));
    auto *canvas = find<ZorvelViewerCanvasState>(QStringLiteral("viewer-canvas"));
    ASSERT_NE(canvas, nullptr);
    auto *miniMap = canvas->findChild<QWidget *>(QStringLiteral("viewer-minimap"));
    ASSERT_NE(miniMap, nullptr);
    ASSERT_TRUE(miniMap->isVisible());
    EXPECT_LE(miniMap->width(), std::ceil(0.22 * canvas->width()));
    EXPECT_LE(miniMap->height(), std::ceil(0.22 * canvas->height()));
    EXPECT_TRUE(canvas->rect().contains(miniMap->geometry()));
}

// The export button sits on a relief surface whose lit rim is drawn over its content: the ring is drawn
// above that rim, so it keeps 3:1 against its ground along the whole edge, top and left too.
TEST_F(ViewerPageSmallWindowTest, TheExportButtonsFocusRingKeepsThreeToOneAllAroundItsEdge)
{
    openSampleAt(QSize(1024, 600));
    auto *button = find(QStringLiteral("viewer-export-menu"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    page->setFocus(Qt::OtherFocusReason);
    // A key press first: the keyboard is in use.
    QTest::keyClick(page.get(), Qt::Key_Shift);
    settle();
    const QImage before = page->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(viewerFocusRingTarget(), button);
    const QImage after = page->grab().toImage();
    const double ratio = after.devicePixelRatio();
    const QRect edge(button->mapTo(page.get(), QPoint(0, 0)) * ratio, button->size() * ratio);
    // The ring is two pixels of the primary outside two of the surface colour; the corners are round.
    EXPECT_DOUBLE_EQ(shareKeepingThreeToOne(before, after, edge, int(4 * ratio), int(12 * ratio)), 1.0);
}

} // namespace
