#include "src/editor/photo_link_connector.h"
#include "src/editor/photo_link_hover_overlay.h"
#include "src/editor/zorvel_capture_thumbnail.h"
#include "tests/support/child_test_process.h"
#include "tests/support/project_fixtures.h"
#include "tests/support/reduced_motion_scope.h"

#include <QDir>
#include <QImage>
#include <QLineF>
#include <QMap>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSet>
#include <QBackingStore>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

void expectRect(const QRectF &actual, const QRectF &expected)
{
    EXPECT_NEAR(actual.left(), expected.left(), 0.001);
    EXPECT_NEAR(actual.top(), expected.top(), 0.001);
    EXPECT_NEAR(actual.width(), expected.width(), 0.001);
    EXPECT_NEAR(actual.height(), expected.height(), 0.001);
}

ViewerCapture viewerCapture(const QString &id, QString path = QStringLiteral("/nonexistent/photo.jpg"))
{
    ZorvelCapture capture = fixtures::capture(id);
    capture.photoName = QStringLiteral("Dnevna soba – vzhodna stena");
    capture.imageWidth = 400;
    capture.imageHeight = 300;
    return ViewerCapture { .capture = capture,
        .sourcePath = std::move(path),
        .mediaType = QStringLiteral("image/png"),
        .byteLength = 1,
        .sha256 = QString(64, QLatin1Char('c')) };
}

TEST(PhotoLinkHoverCard, IsPlacedBesideTheAnchorInsideTheCanvas)
{
    const struct
    {
        const char *name;
        QPointF anchor;
        QRectF canvas;
        QRectF card;
    } cases[] = {
        // Room on the right and above: right of and above the anchor.
        { "right and above", { 300, 400 }, { 0, 0, 1000, 700 }, { 326, 164, 248, 210 } },
        // Near the top-right corner: left of and below the anchor.
        { "top-right corner", { 980, 20 }, { 0, 0, 1000, 700 }, { 706, 46, 248, 210 } },
        // A canvas narrower than 104 keeps the card 80 wide at its left inset.
        { "narrow canvas", { 100, 200 }, { 50, 0, 100, 400 }, { 62, 178, 80, 210 } },
        // A short canvas gives the smallest thumbnail and keeps the card's top at the inset.
        { "short canvas", { 300, 40 }, { 0, 0, 800, 80 }, { 326, 12, 248, 86 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoLinkHoverCardGeometry geometry = photoLinkHoverCardGeometry(c.anchor, c.canvas);
        expectRect(geometry.card, c.card);
        EXPECT_EQ(geometry.thumbnailHeight, c.card.height() - 38);
    }
}

TEST(PhotoLinkTargetLookup, FindsTheFirstVisibleCaptureOrGivesTheMissingTargetMessage)
{
    ViewerCapture first = viewerCapture(QStringLiteral("capture-2"));
    ViewerCapture duplicate = viewerCapture(QStringLiteral("capture-2"));
    duplicate.sourcePath = QStringLiteral("/other.jpg");
    const QList<ViewerCapture> captures { viewerCapture(QStringLiteral("capture-1")), first, duplicate };

    const PhotoLinkTarget found = resolvePhotoLinkTarget(captures, QStringLiteral("capture-2"));
    ASSERT_TRUE(found.found());
    EXPECT_EQ(found.capture->sourcePath, first.sourcePath);
    EXPECT_TRUE(found.errorMessage.isEmpty());

    const PhotoLinkTarget missing = resolvePhotoLinkTarget(captures, QStringLiteral("capture-9"));
    EXPECT_FALSE(missing.found());
    EXPECT_EQ(missing.errorMessage, QStringLiteral("Povezana fotografija v tem projektu ne obstaja."));

    const PhotoLinkTarget hidden = resolvePhotoLinkTarget(captures, QStringLiteral("capture-2"),
        [](const ViewerCapture &c) { return c.capture.id != QStringLiteral("capture-2"); });
    EXPECT_FALSE(hidden.found());
    EXPECT_EQ(hidden.errorMessage, kPhotoLinkMissingTargetMessage);
}

class PhotoLinkHoverPlan : public ::testing::Test
{
protected:
    PhotoLinkHoverOverlaySources sources()
    {
        PhotoLinkHoverOverlaySources s;
        s.captures = { viewerCapture(QStringLiteral("capture-1")), viewerCapture(QStringLiteral("capture-2")) };
        s.thumbnailBounds = [this](const QString &id) -> std::optional<QRectF> {
            return id == visibleThumbnail ? std::optional<QRectF>(QRectF(10, 100, 80, 80)) : std::nullopt;
        };
        s.mapFromGlobal = [](QPointF global) { return global - QPointF(5, 5); };
        s.canvasRect = QRectF(200, 0, 800, 700);
        return s;
    }

    static PhotoLinkHoverData hover(QString target = QStringLiteral("capture-2"))
    {
        return PhotoLinkHoverData { .targetCaptureId = std::move(target),
            .markerId = QStringLiteral("marker-7"),
            .globalPosition = QPointF(400, 300),
            .radius = 14 };
    }

    QString visibleThumbnail = QStringLiteral("capture-2");
};

TEST_F(PhotoLinkHoverPlan, ATreeHoverWithoutALinkingMarkerAnchorsAtTheThumbnailWithoutConnector)
{
    PhotoLinkHoverOverlaySources s = sources();
    s.railHoverCapture = s.captures[1];
    s.railHoverAnchor = QPointF(40, 130);

    const std::optional<PhotoLinkHoverOverlayValues> values = planPhotoLinkHoverOverlay(s);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->key, QStringLiteral("photo-link-overlay-capture-2"));
    EXPECT_EQ(values->anchor, QPointF(85, 135));
    EXPECT_EQ(values->anchorRadius, 0);
    EXPECT_FALSE(values->treeAnchor);
    EXPECT_EQ(values->canvasRect, QRectF(200, 0, 800, 700));
    EXPECT_EQ(values->capture.capture.id, QStringLiteral("capture-2"));

    // With the thumbnail out of view, the pointer's position anchors the card.
    visibleThumbnail.clear();
    EXPECT_EQ(planPhotoLinkHoverOverlay(s)->anchor, QPointF(35, 125));
}

TEST_F(PhotoLinkHoverPlan, AMarkerHoverAnchorsAtTheMarkerWithAConnectorFromAVisibleThumbnail)
{
    PhotoLinkHoverOverlaySources s = sources();
    s.hover = hover();
    s.effectiveCapture = [](const ViewerCapture &c) {
        ViewerCapture edited = c;
        edited.sourcePath = QStringLiteral("/edited.png");
        return edited;
    };

    std::optional<PhotoLinkHoverOverlayValues> values = planPhotoLinkHoverOverlay(s);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->key, QStringLiteral("photo-link-overlay-marker-7"));
    EXPECT_EQ(values->anchor, QPointF(395, 295));
    EXPECT_EQ(values->anchorRadius, 14);
    EXPECT_EQ(values->treeAnchor, QPointF(85, 135));
    EXPECT_EQ(values->capture.capture.id, QStringLiteral("capture-2"));
    EXPECT_EQ(values->capture.sourcePath, QStringLiteral("/edited.png"));

    visibleThumbnail.clear();
    values = planPhotoLinkHoverOverlay(s);
    ASSERT_TRUE(values);
    EXPECT_FALSE(values->treeAnchor);
}

TEST_F(PhotoLinkHoverPlan, ShowsNothingForAMissingOrHiddenTargetOrWithoutACanvas)
{
    PhotoLinkHoverOverlaySources s = sources();
    EXPECT_FALSE(planPhotoLinkHoverOverlay(s)) << "no hover at all";

    s.hover = hover(QStringLiteral("capture-9"));
    EXPECT_FALSE(planPhotoLinkHoverOverlay(s)) << "missing target";

    s.hover = hover();
    s.isVisible = [](const ViewerCapture &c) { return c.capture.id != QStringLiteral("capture-2"); };
    EXPECT_FALSE(planPhotoLinkHoverOverlay(s)) << "hidden target";

    s.isVisible = {};
    s.canvasRect.reset();
    EXPECT_FALSE(planPhotoLinkHoverOverlay(s)) << "no canvas box";
}

TEST(PhotoLinkConnectorPath, RunsFromTheStartToTheEdgeOfTheMarker)
{
    const QPointF start(0, 0);
    const QPointF end(300, 120);
    const QPainterPath path = photoLinkConnectorPath(end, start, 14);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(path.pointAtPercent(0), start);
    EXPECT_NEAR(QLineF(path.pointAtPercent(1), end).length(), 14, 0.05);
    // It leaves horizontally.
    EXPECT_NEAR(path.pointAtPercent(path.percentAtLength(5)).y(), 0, 0.5);

    EXPECT_NEAR(QLineF(photoLinkConnectorPath(end, start, -3).pointAtPercent(1), end).length(), 0, 0.05);
    EXPECT_TRUE(photoLinkConnectorPath(QPointF(10, 0), QPointF(0, 0), 12).isEmpty());
}

TEST(PhotoLinkConnectorPainting, MarchesDashesWithTheMotion)
{
    using Ranges = QList<std::pair<double, double>>;
    EXPECT_EQ(PhotoLinkConnectorPainter::dashRanges(20, 0), (Ranges { { 0, 4 }, { 9, 13 }, { 18, 20 } }));
    EXPECT_EQ(PhotoLinkConnectorPainter::dashRanges(20, 0.5), (Ranges { { 4.5, 8.5 }, { 13.5, 17.5 } }));
    // A dash that began before the path's start is cut at it.
    const Ranges cut = PhotoLinkConnectorPainter::dashRanges(20, 0.75);
    EXPECT_EQ(cut, (Ranges { { 0, 1.75 }, { 6.75, 10.75 }, { 15.75, 19.75 } }));

    const PhotoLinkConnectorPainter painter(PhotoLinkConnectorLook { { 0, 0 }, { 100, 50 }, 5, Qt::blue, 0 });
    EXPECT_FALSE(PhotoLinkConnectorPainter(painter.look()).shouldRepaint(painter));
    EXPECT_TRUE(painter.withMotion(0.25).shouldRepaint(painter));
    EXPECT_EQ(painter.withMotion(0.25).path(), painter.path());
}

class PhotoLinkHoverCardWidget : public ::testing::Test
{
protected:
    PhotoLinkHoverCardWidget()
    {
        workspace.resize(1000, 700);
        workspace.show();
    }

    PhotoLinkHoverOverlayValues values(
        std::optional<QPointF> treeAnchor, QString path = QStringLiteral("/nonexistent.png"))
    {
        return PhotoLinkHoverOverlayValues { .key = QStringLiteral("photo-link-overlay-marker-7"),
            .capture = viewerCapture(QStringLiteral("capture-2"), std::move(path)),
            .anchor = QPointF(600, 420),
            .anchorRadius = 14,
            .treeAnchor = treeAnchor,
            .canvasRect = QRectF(200, 0, 800, 700) };
    }

    QWidget workspace;
};

TEST_F(PhotoLinkHoverCardWidget, FillsTheWorkspaceAndPlacesTheCardWithTheCaptionAndThumbnail)
{
    ReducedMotionScope reduced(true);
    PhotoLinkHoverOverlay overlay(values(QPointF(85, 135)), &workspace);
    overlay.show();

    EXPECT_EQ(overlay.objectName(), QStringLiteral("photo-link-overlay-marker-7"));
    EXPECT_EQ(overlay.geometry(), workspace.rect());
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_NE(overlay.card(), nullptr);
    EXPECT_EQ(overlay.card()->objectName(), QStringLiteral("photo-link-hover-preview"));
    EXPECT_EQ(overlay.card()->accessibleName(), QStringLiteral("Dnevna soba – vzhodna stena"));
    EXPECT_EQ(overlay.card()->geometry(), QRect(626, 184, 248, 210));
    EXPECT_TRUE(overlay.card()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay.thumbnail()->boxSize(), QSizeF(248, 172));
    EXPECT_EQ(overlay.thumbnail()->fit(), ZorvelCaptureThumbnail::Fit::contain);

    ASSERT_NE(overlay.connector(), nullptr);
    EXPECT_EQ(overlay.connector()->objectName(), QStringLiteral("photo-link-hover-connector"));
    EXPECT_EQ(overlay.connector()->painter().look().start, QPointF(85, 135));
    EXPECT_EQ(overlay.connector()->painter().look().end, QPointF(600, 420));
    EXPECT_EQ(overlay.connector()->painter().look().endRadius, 14);

    workspace.resize(1200, 800);
    EXPECT_EQ(overlay.geometry(), QRect(0, 0, 1200, 800));
    EXPECT_EQ(overlay.connector()->geometry(), QRect(0, 0, 1200, 800));
}

TEST_F(PhotoLinkHoverCardWidget, HasNoConnectorWithoutATreeAnchor)
{
    PhotoLinkHoverOverlay overlay(values(std::nullopt), &workspace);
    EXPECT_EQ(overlay.connector(), nullptr);
}

TEST_F(PhotoLinkHoverCardWidget, UnderReducedMotionShowsAtOnceWithStillDashes)
{
    ReducedMotionScope reduced(true);
    PhotoLinkHoverOverlay overlay(values(QPointF(85, 135)), &workspace);
    overlay.show();
    EXPECT_EQ(overlay.opacity(), 1.0);
    EXPECT_FALSE(overlay.connector()->isMoving());
    EXPECT_EQ(overlay.connector()->motion(), 0);
}

TEST_F(PhotoLinkHoverCardWidget, FadesInAndMarchesWithMotion)
{
    ReducedMotionScope reduced(false);
    PhotoLinkHoverOverlay overlay(values(QPointF(85, 135)), &workspace);
    overlay.show();
    EXPECT_LT(overlay.opacity(), 1.0);
    EXPECT_TRUE(overlay.connector()->isMoving());
    QTRY_COMPARE(overlay.opacity(), 1.0);

    // Reduced motion asked for later stops the dashes.
    MotionPolicy::instance().setReducedMotion(true);
    EXPECT_FALSE(overlay.connector()->isMoving());
    EXPECT_EQ(overlay.connector()->motion(), 0);
}

qint64 regionArea(const QRegion &region)
{
    qint64 sum = 0;
    for (const QRect &rect : region)
        sum += qint64(rect.width()) * rect.height();
    return sum;
}

// Records the regions every watched widget is asked to paint, in the workspace's coordinates.
class PaintRecorder : public QObject
{
public:
    explicit PaintRecorder(QWidget *workspace)
        : m_workspace(workspace)
    {
    }
    void watch(QWidget *widget) { widget->installEventFilter(this); }
    void clear() { painted.clear(); }

    QList<std::pair<QString, QRegion>> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto *widget = static_cast<QWidget *>(watched);
            const QPoint offset = widget->mapTo(m_workspace, QPoint(0, 0));
            painted.append({ widget->objectName(), static_cast<QPaintEvent *>(event)->region().translated(offset) });
        }
        return false;
    }

private:
    QWidget *m_workspace;
};

TEST_F(PhotoLinkHoverCardWidget, AFrameOfTheDashesRepaintsOnlyAlongTheConnector)
{
    ReducedMotionScope reduced(false);
    // A surface under the overlay, as the canvas and the tree lie under it in the page.
    QWidget surface(&workspace);
    surface.setObjectName(QStringLiteral("surface"));
    surface.setGeometry(workspace.rect());
    surface.show();
    PhotoLinkHoverOverlay overlay(values(QPointF(85, 135)), &workspace);
    overlay.show();
    QTRY_COMPARE(overlay.opacity(), 1.0);
    PhotoLinkConnector *connector = overlay.connector();
    ASSERT_NE(connector, nullptr);
    ASSERT_TRUE(connector->isMoving());

    // The connector's own pixels: a band along its path and the start dot, far less than its bounds.
    const QRegion own = connector->paintedRegion();
    const QPainterPath &path = connector->painter().path();
    for (int i = 0; i < path.elementCount(); ++i)
        EXPECT_TRUE((QRegion(QRectF(QPointF(path.elementAt(i)) - QPointF(2, 2), QSizeF(4, 4)).toAlignedRect()) - own)
                        .isEmpty())
            << "corner " << i;
    EXPECT_TRUE((QRegion(82, 132, 7, 7) - own).isEmpty()) << "the start dot";
    EXPECT_FALSE(own.contains(QPoint(600, 420))) << "the path stops at the marker's circle";
    EXPECT_FALSE(own.intersects(overlay.card()->geometry()));
    const QRect bounds = own.boundingRect();
    EXPECT_LT(regionArea(own) * 4, qint64(bounds.width()) * bounds.height());

    PaintRecorder recorder(&workspace);
    for (QWidget *widget : { &surface, static_cast<QWidget *>(&overlay), static_cast<QWidget *>(connector),
             overlay.card() })
        recorder.watch(widget);
    QTest::qWait(0);
    const int blurs = overlay.shadowBlurs();
    recorder.clear();
    // A few frames of the motion.
    for (int frame = 1; frame <= 3; ++frame) {
        const int paintsBefore = int(recorder.painted.size());
        connector->setMotionTime(frame * 120);
        QTRY_VERIFY(std::any_of(recorder.painted.cbegin() + paintsBefore, recorder.painted.cend(),
            [](const auto &paint) { return paint.first == QStringLiteral("photo-link-hover-connector"); }));
    }
    ASSERT_FALSE(recorder.painted.isEmpty());
    for (const auto &[name, region] : std::as_const(recorder.painted)) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE((region - own).isEmpty()) << "painted " << region.boundingRect().width() << "x"
                                                       << region.boundingRect().height();
    }
    EXPECT_EQ(overlay.shadowBlurs(), blurs);
}

// A white backdrop with a connector on it, its origin on no whole device pixel at a scale of 1.5.
struct ConnectorOnBackdrop
{
    QWidget backdrop;
    PhotoLinkConnector *connector = nullptr;

    ConnectorOnBackdrop()
    {
        backdrop.resize(420, 300);
        backdrop.setAutoFillBackground(true);
        QPalette palette = backdrop.palette();
        palette.setColor(QPalette::Window, Qt::white);
        backdrop.setPalette(palette);
        connector = new PhotoLinkConnector(QPointF(20, 40), QPointF(380, 250), 10, QColor(0x3A7BD5), &backdrop);
        connector->setGeometry(7, 5, 405, 290);
        backdrop.show();
    }

    // What the connector's painter draws on the backdrop (`fill`) at `scale`, in device pixels.
    QImage expected(qreal scale, QColor fill = Qt::white) const
    {
        QImage image(backdrop.size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(fill);
        QPainter painter(&image);
        painter.translate(connector->pos());
        connector->painter().paint(painter);
        return image;
    }
};

// The largest difference of a channel between two pictures of one size, and how many pixels of the
// second are not white.
std::pair<int, int> compareToDrawing(const QImage &shown, const QImage &drawn)
{
    const QImage a = shown.convertToFormat(QImage::Format_ARGB32);
    const QImage b = drawn.convertToFormat(QImage::Format_ARGB32);
    if (a.size() != b.size())
        return { 255, 0 };
    int largest = 0;
    int inked = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max(
                { largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)) });
            inked += q != qRgb(255, 255, 255);
        }
    return { largest, inked };
}

// The connector draws each step of its motion once and copies it afterwards: what shows is what its
// painter draws for the shown step and the present ends, never an earlier step or an earlier path, at
// whole and fractional scales alike.
TEST(PhotoLinkConnectorWidget, ShowsWhatItsPainterDrawsForTheStepAndTheEndsOfTheTime)
{
    ReducedMotionScope reduced(false);
    for (const qreal scale : { 1.0, 1.5, 2.0, 1.25 }) {
        SCOPED_TRACE(scale);
        ConnectorOnBackdrop scene;
        scene.connector->pauseMotion();
        const auto shown = [&] {
            QImage image(scene.backdrop.size() * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::black);
            scene.backdrop.render(&image);
            return image;
        };
        QImage first;
        for (const int time : { 0, 250, 0, 420 }) {
            SCOPED_TRACE(time);
            scene.connector->setMotionTime(time);
            const QImage now = shown();
            const auto [largest, inked] = compareToDrawing(now, scene.expected(scale));
            EXPECT_LE(largest, 2);
            EXPECT_GT(inked, 500);
            if (first.isNull()) {
                first = now;
            } else if (time != 0) {
                EXPECT_GT(compareToDrawing(now, first).first, 100) << "the dashes moved";
            }
        }

        // New ends: the new path shows, nothing of the old one.
        scene.connector->setEnds(QPointF(30, 260), QPointF(390, 30), 10);
        scene.connector->setMotionTime(0);
        const auto [largest, inked] = compareToDrawing(shown(), scene.expected(scale));
        EXPECT_LE(largest, 2);
        EXPECT_GT(inked, 500);
    }
}

// The motion wakes the program once for each step it shows, not at a frame rate above the step rate:
// a wake that shows the step already shown is work for nothing while a pointer rests.
TEST(PhotoLinkConnectorWidget, EveryWakeOfItsMotionShowsANewStep)
{
    ReducedMotionScope reduced(false);
    ConnectorOnBackdrop scene;
    ASSERT_TRUE(scene.connector->isMoving());
    // The motion shown when each timer of the program fires (the connector is all that runs).
    struct Wakes : QObject
    {
        const PhotoLinkConnector *connector = nullptr;
        QList<double> motions;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Timer)
                motions.append(connector->motion());
            return false;
        }
    } wakes;
    wakes.connector = scene.connector;
    QList<double> &atWakes = wakes.motions;
    qApp->installEventFilter(&wakes);
    // Two cycles of the motion.
    ASSERT_TRUE(QTest::qWaitFor([&] { return atWakes.size() > 20; }, 60000));
    int unchanged = 0;
    for (qsizetype i = 1; i < atWakes.size(); ++i)
        unchanged += atWakes[i] == atWakes[i - 1];
    EXPECT_LE(unchanged * 10, int(atWakes.size())) << unchanged << " of " << atWakes.size() << " wakes showed no new step";
}

constexpr const char *kConnectorWindowTask = "ZORVEL_TEST_CONNECTOR_WINDOW";

constexpr const char *kConnectorFigures = "connector-figures";

// A step of the motion repaints only the pixels that change, and the window then shows the step whole:
// a window of this program started at each scale (fractional ones too) through its backing store. The
// motion has as many steps at every scale as at 1, so the pictures it holds grow with the device
// pixels of one cycle only (the square of the scale), not with a step count that grows with the scale.
TEST(PhotoLinkConnectorWidget, AStepRepaintsOnlyWhatChangesAndTheWindowShowsItWhole)
{
    if (!ChildTestProcess::task(kConnectorWindowTask).isEmpty())
        GTEST_SKIP() << "the child's own run";
    // Per scale: the pictures' bytes after a cycle and the steps of a cycle.
    QMap<QString, std::pair<qint64, int>> figures;
    for (const char *scale : { "1", "1.5", "2", "3", "1.25" }) {
        SCOPED_TRACE(scale);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        ChildTestProcess child(kConnectorWindowTask, "PhotoLinkConnectorWindow.StepsShowWhole",
            { QString::fromLatin1(scale) }, environment);
        const bool succeeded = child.succeeded();
        const QString output = QString::fromLocal8Bit(child.process.readAllStandardOutput());
        EXPECT_TRUE(succeeded) << output.toStdString();
        for (const QString &line : output.split(u'\n')) {
            const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
            if (fields.size() == 3 && fields[0] == QLatin1String(kConnectorFigures))
                figures[QString::fromLatin1(scale)] = { fields[1].toLongLong(), fields[2].toInt() };
        }
    }
    ASSERT_EQ(figures.size(), 5);
    const auto [atOne, stepsAtOne] = figures.value(QStringLiteral("1"));
    EXPECT_EQ(stepsAtOne, 9);
    EXPECT_GT(atOne, 0);
    for (const auto &[scale, figure] : figures.asKeyValueRange()) {
        EXPECT_EQ(figure.second, stepsAtOne) << "steps of a cycle at scale " << scale.toStdString();
        const double squared = scale.toDouble() * scale.toDouble();
        EXPECT_LE(double(figure.first), 1.2 * squared * double(atOne)) << "picture bytes at scale " << scale.toStdString();
    }
}

TEST(PhotoLinkConnectorWindow, StepsShowWhole)
{
    const QStringList task = ChildTestProcess::task(kConnectorWindowTask);
    if (task.isEmpty())
        GTEST_SKIP() << "run by AStepRepaintsOnlyWhatChangesAndTheWindowShowsItWhole";
    ReducedMotionScope reduced(false);
    ConnectorOnBackdrop scene;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.backdrop));
    const qreal scale = scene.backdrop.devicePixelRatioF();
    ASSERT_EQ(scale, task.first().toDouble());
    scene.connector->pauseMotion();
    PaintRecorder recorder(&scene.backdrop);
    recorder.watch(scene.connector);
    recorder.watch(&scene.backdrop);
    // What the window's backing store holds, in device pixels.
    const auto window = [&] {
        const auto *stored = dynamic_cast<const QImage *>(scene.backdrop.backingStore()->paintDevice());
        return stored ? stored->copy() : QImage();
    };
    QTest::qWait(0);
    const qint64 band = regionArea(scene.connector->paintedRegion());
    // Every step of a cycle and the turn to the next one: as many as at scale 1.
    const int steps = 9;
    for (int step = 1; step <= steps + 1; ++step) {
        SCOPED_TRACE(step);
        recorder.clear();
        scene.connector->setMotionTime(int(std::lround((step % steps) * 500.0 / steps + 1)));
        QTRY_VERIFY(!recorder.painted.isEmpty());
        QTest::qWait(0);
        const auto [largest, inked] = compareToDrawing(window(), scene.expected(scale));
        EXPECT_LE(largest, 2);
        EXPECT_GT(inked, 500);
        qint64 repainted = 0;
        QRegion underBand;
        for (const auto &[name, region] : std::as_const(recorder.painted)) {
            if (name == scene.connector->objectName())
                repainted += regionArea(region);
            else
                underBand += region;
        }
        // The turn of a cycle repaints the band whole.
        if (step != steps) {
            EXPECT_LT(repainted * 4, band * 3) << "repainted " << repainted << " of a band of " << band;
            // Nothing under the band repaints for a step, at fractional scales too.
            EXPECT_FALSE(underBand.intersects(scene.connector->paintedRegion().translated(scene.connector->pos())));
        }
    }
    // The pictures held after a cycle, and the distinct steps of one, for the parent to compare.
    const qint64 pictures = scene.connector->pictureBytes();
    QSet<double> distinct;
    for (int time = 0; time < 500; ++time) {
        scene.connector->setMotionTime(time);
        distinct.insert(scene.connector->motion());
    }
    std::printf("\n%s %lld %d\n", kConnectorFigures, qlonglong(pictures), int(distinct.size()));
    std::fflush(stdout);

    // What lies under the band changes: a few steps later the dashes show over the new colour.
    const QColor grey(0xD8, 0xD8, 0xD8);
    QPalette palette = scene.backdrop.palette();
    palette.setColor(QPalette::Window, grey);
    scene.backdrop.setPalette(palette);
    for (int step = 1; step <= 3; ++step) {
        recorder.clear();
        scene.connector->setMotionTime(int(std::lround(step * 500.0 / 9 + 1)));
        QTRY_VERIFY(!recorder.painted.isEmpty());
        QTest::qWait(0);
    }
    EXPECT_LE(compareToDrawing(window(), scene.expected(scale, grey)).first, 2);
}

TEST_F(PhotoLinkHoverCardWidget, NewValuesUnderTheSameKeyMoveTheCardAndItsConnectorInPlace)
{
    ReducedMotionScope reduced(false);
    PhotoLinkHoverOverlay overlay(values(QPointF(85, 135)), &workspace);
    overlay.show();
    const QPointer<QWidget> card = overlay.card();
    const QPointer<ZorvelCaptureThumbnail> thumbnail = overlay.thumbnail();
    const QPointer<PhotoLinkConnector> connector = overlay.connector();
    ASSERT_LT(overlay.opacity(), 1.0);

    // The pointer moves on: the same card and connector follow, the fade goes on.
    PhotoLinkHoverOverlayValues moved = values(QPointF(85, 95));
    moved.anchor = QPointF(500, 380);
    overlay.setValues(moved);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(card && thumbnail && connector);
    EXPECT_EQ(overlay.card(), card.data());
    EXPECT_EQ(overlay.thumbnail(), thumbnail.data());
    EXPECT_EQ(overlay.connector(), connector.data());
    EXPECT_EQ(card->geometry(), QRect(526, 144, 248, 210));
    EXPECT_EQ(connector->painter().look().start, QPointF(85, 95));
    EXPECT_EQ(connector->painter().look().end, QPointF(500, 380));
    EXPECT_TRUE(connector->isMoving());
    EXPECT_LT(overlay.opacity(), 1.0);

    // The thumbnail scrolled out of the tree: the connector goes, the card stays.
    overlay.setValues(values(std::nullopt));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(overlay.connector(), nullptr);
    EXPECT_TRUE(connector.isNull());
    EXPECT_EQ(overlay.card(), card.data());

    // Back in view: a connector again, under the card.
    overlay.setValues(values(QPointF(85, 135)));
    ASSERT_NE(overlay.connector(), nullptr);
    const QObjectList children = overlay.children();
    EXPECT_LT(children.indexOf(overlay.connector()), children.indexOf(overlay.card()));

    // Another photo of the same key (an edited revision) gets new card content.
    PhotoLinkHoverOverlayValues edited = values(QPointF(85, 135));
    edited.capture.capture.document.revision += 1;
    overlay.setValues(edited);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(card.isNull());
    ASSERT_NE(overlay.card(), nullptr);
    EXPECT_EQ(overlay.card()->geometry(), QRect(626, 184, 248, 210));
}

TEST_F(PhotoLinkHoverCardWidget, RendersThePhotoOffscreen)
{
    ReducedMotionScope reduced(true);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(QColor(0x3A7BD5));
    const QString path = folder.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(photo.save(path));

    PhotoLinkHoverOverlay overlay(values(QPointF(85, 135), path), &workspace);
    overlay.show();
    QTRY_COMPARE(overlay.thumbnail()->photoState(), ZorvelCaptureThumbnail::PhotoState::shown);
    const QImage image = workspace.grab().toImage();
    // The card's photo fills its middle (contained, 229 × 172 centred in 248 × 172).
    const QRect card = overlay.card()->geometry();
    EXPECT_EQ(image.pixelColor(card.center().x(), card.top() + 86), QColor(0x3A7BD5));
    if (const QByteArray out = qgetenv("ZORVEL_TEST_RENDER_DIR"); !out.isEmpty())
        image.save(QDir(QString::fromLocal8Bit(out)).filePath(QStringLiteral("photo-link-hover-overlay.png")));
}

} // namespace
