/*
 * Checks the narrow rail that shows one swatch, lock button and visibility check box per layer
 * below a column of general buttons. The tests hand the rail a complete set of parameters, act on
 * its widgets and compare the strings that the recording callbacks appended to a shared list. The
 * rail only reports what the user asked for: what it shows changes when new parameters are set,
 * not when a control is clicked. Further tests cover accessibility, hover and emphasis, the reuse
 * of widgets across parameter changes, and the static functions for colour and element count.
 */
#include "src/editor/viewer_layer_rail.h"

#include "src/editor/viewer_layer_controls.h"
#include "tests/support/color_assertions.h"
#include "tests/support/measurement_fixtures.h"
#include "tests/support/reduced_motion_scope.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kDimensions = QStringLiteral("layer-dimensions");
const QString kWalls = QStringLiteral("layer-walls");
const QString kWiring = QStringLiteral("layer-wiring");

// Three layers: "Dimenzije" with a line, an area, a note and a marker; "Stene", locked, with one line;
// "Elektrika", blue at 15 %, empty.
MeasurementDocument threeLayerDocument()
{
    // Only the second line is moved to the walls layer. The first line, the area, the note and the
    // marker keep the layer their fixtures give them, which makes the counts 4 for dimensions, 1
    // for walls and 0 for wiring.
    MeasurementDocument document = fixtures::emptyDocument();
    SketchLayer walls = fixtures::layer(kWalls, QStringLiteral("Stene"));
    walls.isLocked = true;
    walls.customColorHex = QStringLiteral("#FF8800");
    SketchLayer wiring = fixtures::layer(kWiring, QStringLiteral("Elektrika"));
    wiring.opacity = 0.15;
    document.layers = { defaultSketchLayer(), walls, wiring };
    MeasurementLine wallLine = fixtures::measuredLine(QStringLiteral("line-2"));
    wallLine.layerId = kWalls;
    document.lines = { fixtures::measuredLine(QStringLiteral("line-1")), wallLine };
    document.areas = { fixtures::area(QStringLiteral("area-1")) };
    document.textNotes = { fixtures::textNote(QStringLiteral("note-1")) };
    document.markers = { fixtures::marker(QStringLiteral("marker-1")) };
    return document;
}

// Holds the rail under test and the log of its callbacks. The log is not cleared by show or
// setParameters, so a test with several phases clears it in between.
class LayerRail : public testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    // Every callback records what it was called with.
    ViewerLayerRail::Parameters parameters(bool canEdit)
    {
        ViewerLayerRail::Parameters p;
        p.document = threeLayerDocument();
        // The walls layer is left out and so starts hidden, while wiring is both visible and
        // isolated. The tests rely on this mix to see both states of the check box and of the
        // swatch.
        p.visibleLayerIds = { kDimensions, kWiring };
        p.isolatedLayerId = kWiring;
        p.canEditLayers = canEdit;
        p.onShowPhotoInfo = [this] { calls << QStringLiteral("info"); };
        p.onLayerVisibilityChanged = [this](const QString &id, bool visible) {
            // The bool is formatted as a number, so the log ends in 1 for a request to show the
            // layer and in 0 for a request to hide it.
            calls << QStringLiteral("visible %1 %2").arg(id).arg(visible);
        };
        p.onToggleIsolation = [this](const QString &id) { calls << QStringLiteral("isolate ") + id; };
        p.onEditLayer = [this](const SketchLayer &layer) { calls << QStringLiteral("edit ") + layer.name; };
        p.onToggleLayerLock = [this](const SketchLayer &layer) {
            // Records the lock state of the layer as handed over, which is the state before the
            // toggle. Working out the new state is left to the receiver.
            calls << QStringLiteral("lock %1 %2").arg(layer.name).arg(layer.isLocked);
        };
        p.onLayerContextMenu = [this](const SketchLayer &layer, QPoint position) {
            calls << QStringLiteral("menu ") + layer.name;
            menuPosition = position;
        };
        p.onShowAllLayers = [this] { calls << QStringLiteral("show all layers"); };
        p.onRestoreLayerVisibility = [this] { calls << QStringLiteral("restore"); };
        p.onAddLayer = [this] { calls << QStringLiteral("add"); };
        p.onHideSelectedLines = [this] { calls << QStringLiteral("hide lines"); };
        p.onShowAllLines = [this] { calls << QStringLiteral("show lines"); };
        p.onShowMeasurementDetails = [this] { calls << QStringLiteral("details"); };
        return p;
    }

    // Builds a new rail and destroys the previous one, so widget pointers taken earlier become
    // invalid; to keep them, a test calls setParameters on the existing rail. The events are
    // processed so that the layout is done before positions are compared.
    ViewerLayerRail &show(ViewerLayerRail::Parameters p)
    {
        rail = std::make_unique<ViewerLayerRail>(std::move(p));
        rail->setFixedSize(48, 640);
        rail->show();
        QApplication::processEvents();
        return *rail;
    }

    template <typename T> T *find(const QString &key) const { return rail->findChild<T *>(key); }
    ViewerLayerSwatch *swatch(const QString &id) const
    {
        return find<ViewerLayerSwatch>(QStringLiteral("layer-double-click-") + id);
    }
    QToolButton *lock(const QString &id) const { return find<QToolButton>(QStringLiteral("layer-lock-") + id); }
    QCheckBox *checkBox(const QString &id) const { return find<QCheckBox>(QStringLiteral("layer-") + id); }
    // Maps to the rail's own coordinates, so that widgets nested in different containers can be
    // compared by height.
    int top(const QWidget *widget) const { return widget->mapTo(rail.get(), QPoint(0, 0)).y(); }
    // A missing widget and one that was explicitly hidden both count as not present, so the tests
    // do not depend on which of the two the rail uses.
    bool present(const QString &key) const
    {
        const QWidget *widget = find<QWidget>(key);
        return widget && !widget->isHidden();
    }

    QStringList calls;
    QPoint menuPosition;
    std::unique_ptr<ViewerLayerRail> rail;
};

TEST_F(LayerRail, IsTheKeyedBasePlateWithTheButtonsAboveOneEntryPerLayerInDocumentOrder)
{
    show(parameters(true));
    EXPECT_EQ(rail->objectName(), QStringLiteral("viewer-layer-rail"));
    EXPECT_EQ(rail->look(),
        (ViewerOvrikSurfaceLook { .radius = 20, .elevation = ViewerOvrikElevation::basePlate, .depth = 1 }));
    const QStringList buttons { QStringLiteral("right-panel-tab-info"), QStringLiteral("layer-display-menu"),
        QStringLiteral("editor-add-layer"), QStringLiteral("measurement-info-button") };
    const QStringList labels { QStringLiteral("Informacije o fotografiji"), QStringLiteral("Prikaz slojev"),
        QStringLiteral("Dodaj sloj"), QStringLiteral("Podrobnosti izbrane meritve") };
    // Starts at -1 so that a first button at y = 0 still passes. The value is carried on into the
    // layer loop, which ties the buttons and the layer entries into one strict order from top to
    // bottom.
    int previous = -1;
    for (int i = 0; i < buttons.size(); ++i) {
        auto *button = find<QToolButton>(buttons[i]);
        ASSERT_NE(button, nullptr) << buttons[i].toStdString();
        EXPECT_EQ(button->toolTip(), labels[i]);
        EXPECT_EQ(button->iconSize(), QSize(20, 20));
        EXPECT_GT(top(button), previous);
        previous = top(button);
    }
    for (const QString &id : { kDimensions, kWalls, kWiring }) {
        ASSERT_NE(swatch(id), nullptr);
        ASSERT_NE(lock(id), nullptr);
        ASSERT_NE(checkBox(id), nullptr);
        EXPECT_GT(top(swatch(id)), previous) << id.toStdString();
        EXPECT_LT(top(swatch(id)), top(lock(id)));
        EXPECT_LT(top(lock(id)), top(checkBox(id)));
        previous = top(checkBox(id));
    }
    EXPECT_EQ(lock(kWalls)->size(), QSize(32, 28));
    EXPECT_EQ(swatch(kWalls)->size(), QSize(36, 36));
}

TEST_F(LayerRail, SwatchesShowColourOpacityElementCountAndIsolation)
{
    show(parameters(false));
    struct Case
    {
        QString id;
        QColor color;
        QString tooltip;
        bool isolated;
    };
    const QColor blue = QColor::fromRgba(sketchLineColorArgb(SketchLineColor::blue));
    QColor faintBlue = blue;
    faintBlue.setAlphaF(0.15f);
    // The cases cover the three word forms for 4, 1 and 0 elements, a custom colour that replaces
    // the layer's line colour, and an opacity of 0.15 carried as alpha. The isolated layer's
    // tooltip offers to restore the display instead of isolating.
    for (const Case &c : {
             Case { kDimensions, blue,
                 QStringLiteral("Dimenzije · 4 elementi\nDvojni klik: izoliraj sloj\nDesni klik: možnosti sloja"),
                 false },
             Case { kWalls, QColor(0xFF, 0x88, 0x00),
                 QStringLiteral("Stene · 1 element\nDvojni klik: izoliraj sloj\nDesni klik: možnosti sloja"), false },
             Case { kWiring, faintBlue,
                 QStringLiteral("Elektrika · 0 elementov\nDvojni klik: obnovi prikaz\nDesni klik: možnosti sloja"),
                 true },
         }) {
        const ViewerLayerSwatch *s = swatch(c.id);
        EXPECT_TRUE(colorNear(s->parameters().color, c.color, 1)) << c.id.toStdString();
        EXPECT_EQ(s->toolTip(), c.tooltip);
        EXPECT_EQ(s->parameters().isolated, c.isolated);
        EXPECT_EQ(s->isEmphasised(), c.isolated);
    }
    // The square is painted in the layer's colour at its opacity, also under the glow of the isolated swatch.
    QWidget *surface = find<QWidget>(QStringLiteral("layer-swatch-surface-") + kWiring);
    ASSERT_NE(surface, nullptr);
    QImage image(surface->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps the image transparent beneath the square, so the
    // pixel read below still has the layer's alpha instead of being blended onto an opaque
    // background.
    surface->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(colorNear(image.pixelColor(18, 18), faintBlue, 3));
}

TEST_F(LayerRail, VisibilityCheckBoxReportsTheNewValueAndKeepsShowingWhatThePageSays)
{
    show(parameters(false));
    EXPECT_TRUE(checkBox(kDimensions)->isChecked());
    EXPECT_FALSE(checkBox(kWalls)->isChecked());
    EXPECT_EQ(checkBox(kDimensions)->toolTip(), QStringLiteral("Skrij sloj"));
    EXPECT_EQ(checkBox(kWalls)->toolTip(), QStringLiteral("Prikaži sloj"));
    EXPECT_EQ(checkBox(kWalls)->accessibleName(), QStringLiteral("Prikaži sloj Stene"));
    // Always enabled, also outside editing.
    EXPECT_TRUE(checkBox(kWalls)->isEnabled());

    // No new parameters follow these clicks. A QCheckBox toggles itself when clicked, so the
    // unchanged states below show that the rail puts it back to the given visibility after
    // reporting the request.
    checkBox(kWalls)->click();
    checkBox(kDimensions)->click();
    EXPECT_EQ(
        calls, (QStringList { QStringLiteral("visible layer-walls 1"), QStringLiteral("visible layer-dimensions 0") }));
    EXPECT_FALSE(checkBox(kWalls)->isChecked());
    EXPECT_TRUE(checkBox(kDimensions)->isChecked());
}

TEST_F(LayerRail, LockButtonTogglesOnlyWhileEditingAndItsTooltipSaysWhatItDoesOrWhatIs)
{
    show(parameters(true));
    EXPECT_TRUE(lock(kWalls)->isEnabled());
    EXPECT_EQ(lock(kWalls)->toolTip(), QStringLiteral("Odkleni sloj"));
    EXPECT_EQ(lock(kDimensions)->toolTip(), QStringLiteral("Zakleni sloj"));
    lock(kWalls)->click();
    // The walls layer is locked, so the log shows 1 although the click asks for unlocking.
    EXPECT_EQ(calls, QStringList { QStringLiteral("lock Stene 1") });

    calls.clear();
    rail->setParameters(parameters(false));
    EXPECT_FALSE(lock(kWalls)->isEnabled());
    EXPECT_EQ(lock(kWalls)->toolTip(), QStringLiteral("Sloj je zaklenjen"));
    EXPECT_EQ(lock(kDimensions)->toolTip(), QStringLiteral("Sloj je odklenjen"));
    // click() does nothing on a disabled button, so the log stays empty.
    lock(kWalls)->click();
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(LayerRail, SwatchGesturesIsolateOpenTheContextMenuAndEditOnlyWhileEditing)
{
    show(parameters(true));
    ViewerLayerSwatch *walls = swatch(kWalls);
    QTest::mouseDClick(walls, Qt::LeftButton, {}, QPoint(18, 18));
    QTest::keyClick(walls, Qt::Key_Return);
    QTest::keyClick(walls, Qt::Key_Space);
    QTest::mouseClick(walls, Qt::RightButton, {}, QPoint(10, 12));
    QTest::keyClick(walls, Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(walls, Qt::Key_Menu);
    // In order: the double click, Return and Space isolate, the right click opens the menu, and
    // Shift F10 and the Menu key edit. The keyboard keys for a context menu therefore lead to
    // editing, not to the menu.
    EXPECT_EQ(calls,
        (QStringList { QStringLiteral("isolate layer-walls"), QStringLiteral("isolate layer-walls"),
            QStringLiteral("isolate layer-walls"), QStringLiteral("menu Stene"), QStringLiteral("edit Stene"),
            QStringLiteral("edit Stene") }));
    // The menu position arrives in global coordinates, ready for a popup, and matches the point
    // that was clicked.
    EXPECT_EQ(menuPosition, walls->mapToGlobal(QPoint(10, 12)));

    calls.clear();
    // Holding the left button down without releasing it triggers the edit. The wait ends as soon
    // as the callback arrives, the 60 seconds being only an upper limit, and the release
    // afterwards must not add a second call.
    QTest::mousePress(walls, Qt::LeftButton, {}, QPoint(18, 18));
    EXPECT_TRUE(walls->hasFocus());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }, 60000));
    QTest::mouseRelease(walls, Qt::LeftButton, {}, QPoint(18, 18));
    EXPECT_EQ(calls, QStringList { QStringLiteral("edit Stene") });

    // Outside editing: no edit by keyboard, double click still isolates.
    calls.clear();
    // The swatch pointer stays usable here because setParameters keeps the widget of a layer that
    // is still in the document.
    rail->setParameters(parameters(false));
    QTest::keyClick(walls, Qt::Key_F10, Qt::ShiftModifier);
    QTest::mouseDClick(walls, Qt::LeftButton, {}, QPoint(18, 18));
    EXPECT_EQ(calls, QStringList { QStringLiteral("isolate layer-walls") });
}

TEST_F(LayerRail, SwatchIsAButtonForScreenReadersSelectedWhenIsolated)
{
    show(parameters(false));
    QAccessibleInterface *wiring = QAccessible::queryAccessibleInterface(swatch(kWiring));
    ASSERT_NE(wiring, nullptr);
    EXPECT_EQ(wiring->role(), QAccessible::Button);
    EXPECT_EQ(wiring->text(QAccessible::Name), QStringLiteral("Elektrika"));
    EXPECT_EQ(wiring->text(QAccessible::Description),
        QStringLiteral("Enter ali preslednica: izoliraj sloj. Shift F10: uredi sloj."));
    EXPECT_TRUE(wiring->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(swatch(kWalls))->state().selected);
    // The press action of the accessibility interface ends in the same callback as the double
    // click. It also fires for a layer that is already isolated, so the receiver decides whether
    // to isolate or restore.
    wiring->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(calls, QStringList { QStringLiteral("isolate layer-wiring") });
}

TEST_F(LayerRail, HoverEmphasisesTheSwatchAndReducedMotionKeepsItsSize)
{
    ReducedMotionScope reduced(true);
    show(parameters(false));
    ViewerLayerSwatch *walls = swatch(kWalls);
    EXPECT_FALSE(walls->isEmphasised());
    // The events are sent directly to the swatch, so the result does not hang on where the real
    // mouse pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), walls->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(walls, &enter);
    EXPECT_TRUE(walls->isHovered());
    // With reduced motion the progress jumps to its end value within the event, so no waiting is
    // needed. The scale stays at 1.0 even at full emphasis; only the border and colours may
    // change.
    EXPECT_EQ(walls->emphasisProgress(), 1.0);
    EXPECT_EQ(walls->currentScale(), 1.0);
    // The border in the primary shows at the square's edge.
    const QImage image = walls->grab().toImage();
    EXPECT_TRUE(colorNear(image.pixelColor(18, 5), viewerOvrikTheme().colorScheme.primary, 40));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(walls, &leave);
    EXPECT_FALSE(walls->isEmphasised());
    EXPECT_EQ(walls->emphasisProgress(), 0.0);
}

TEST_F(LayerRail, EmphasisGrowsTheSwatchWithoutReducedMotion)
{
    ReducedMotionScope reduced(false);
    show(parameters(false));
    const ViewerLayerSwatch *wiring = swatch(kWiring);
    // Wiring is isolated from the start and already has its full scale of 1.08 right after being
    // shown, without an animation to wait for. The walls swatch is neither isolated nor hovered
    // and stays at 1.0.
    EXPECT_DOUBLE_EQ(wiring->currentScale(), 1.08);
    EXPECT_DOUBLE_EQ(swatch(kWalls)->currentScale(), 1.0);
}

TEST_F(LayerRail, DisplayMenuEntriesAreEnabledExactlyWhenTheirActionIsGiven)
{
    ViewerLayerRail::Parameters p = parameters(false);
    // An empty callback is how the page tells the rail that an action is not available at the
    // moment.
    p.onHideSelectedLines = nullptr;
    p.onShowAllLines = nullptr;
    show(std::move(p));
    const QList<QAction *> actions = rail->layerDisplayMenu()->actions();
    ASSERT_EQ(actions.size(), 4);
    const QStringList keys { QStringLiteral("show-all-layers"), QStringLiteral("restore-layer-visibility"),
        QStringLiteral("hide-selected-lines"), QStringLiteral("show-all-lines") };
    const QStringList texts { QStringLiteral("Prikaži vse sloje"), QStringLiteral("Obnovi prikaz"),
        QStringLiteral("Skrij izbrane črte"), QStringLiteral("Prikaži vse črte") };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(actions[i]->objectName(), keys[i]);
        EXPECT_EQ(actions[i]->text(), texts[i]);
        EXPECT_EQ(actions[i]->isEnabled(), i < 2) << i;
        // Triggering a disabled action has no effect, so only the first two entries reach the log.
        actions[i]->trigger();
    }
    EXPECT_EQ(calls, (QStringList { QStringLiteral("show all layers"), QStringLiteral("restore") }));
    EXPECT_EQ(find<QToolButton>(QStringLiteral("layer-display-menu"))->menu(), rail->layerDisplayMenu());

    rail->setParameters(parameters(false));
    // The list was taken before setParameters, so this also requires that the rail updates its
    // existing actions rather than creating new ones.
    EXPECT_TRUE(actions[2]->isEnabled());
    EXPECT_TRUE(actions[3]->isEnabled());
}

TEST_F(LayerRail, AddAndDetailsButtonsShowOnlyWhenOffered)
{
    struct Case
    {
        bool canEdit;
        bool addGiven;
        bool detailsGiven;
        bool addShown;
    };
    // The add button needs both editing and a callback, while the details button needs only its
    // callback. The last case, with editing on but no add callback, is also the rail that the
    // clicks after the loop act on.
    for (const Case &c :
        { Case { true, true, true, true }, Case { false, true, false, false }, Case { true, false, true, false } }) {
        ViewerLayerRail::Parameters p = parameters(c.canEdit);
        if (!c.addGiven)
            p.onAddLayer = nullptr;
        if (!c.detailsGiven)
            p.onShowMeasurementDetails = nullptr;
        show(std::move(p));
        EXPECT_EQ(present(QStringLiteral("editor-add-layer")), c.addShown) << c.canEdit << c.addGiven;
        EXPECT_EQ(present(QStringLiteral("measurement-info-button")), c.detailsGiven);
    }
    // The button must still exist while it is hidden, since the pointer is used unchecked. click()
    // works on a hidden button too, so the rail has to cope with the empty callback.
    find<QToolButton>(QStringLiteral("editor-add-layer"))->click(); // no action given: nothing
    find<QToolButton>(QStringLiteral("measurement-info-button"))->click();
    find<QToolButton>(QStringLiteral("right-panel-tab-info"))->click();
    EXPECT_EQ(calls, (QStringList { QStringLiteral("details"), QStringLiteral("info") }));
}

TEST_F(LayerRail, NewParametersKeepEachLayersSwatchAndDropRemovedLayers)
{
    show(parameters(true));
    ViewerLayerSwatch *walls = swatch(kWalls);
    walls->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(walls->showsFocusHighlight());

    ViewerLayerRail::Parameters p = parameters(true);
    // Walls moves to the front, dimensions follows and wiring is dropped. The other parameters
    // still name wiring as visible and isolated, so the rail must accept ids that have no layer in
    // the document.
    p.document.layers = { p.document.layers[1], p.document.layers[0] };
    p.document.layers[0].name = QStringLiteral("Zidovi");
    rail->setParameters(std::move(p));
    QApplication::processEvents(QEventLoop::AllEvents);
    // Removed swatches may be waiting for a deferred delete, which processEvents does not carry
    // out. Without this step the lookup of the wiring swatch could still find the old widget.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The same widget has to survive the renaming and reordering, as a new one would lose the
    // keyboard focus and its highlight.
    EXPECT_EQ(swatch(kWalls), walls);
    EXPECT_TRUE(walls->hasFocus());
    EXPECT_TRUE(walls->showsFocusHighlight());
    EXPECT_EQ(walls->accessibleName(), QStringLiteral("Zidovi"));
    EXPECT_EQ(swatch(kWiring), nullptr);
    EXPECT_LT(top(walls), top(swatch(kDimensions)));
    // A callback reports the layer as last given.
    lock(kWalls)->click();
    EXPECT_EQ(calls, QStringList { QStringLiteral("lock Zidovi 1") });
}

TEST(LayerRailDerivations, SwatchColourTakesTheCustomColourAndTheOpacity)
{
    SketchLayer layer = fixtures::layer(QStringLiteral("a"), QStringLiteral("A"));
    layer.color = SketchLineColor::red;
    // Without a custom colour the line colour decides. Below, the custom colour is set while the
    // line colour is still red, which shows that the custom one takes precedence.
    EXPECT_EQ(ViewerLayerRail::swatchColor(layer), QColor::fromRgba(sketchLineColorArgb(SketchLineColor::red)));
    layer.customColorHex = QStringLiteral("#102030");
    layer.opacity = 0.5;
    const QColor color = ViewerLayerRail::swatchColor(layer);
    EXPECT_EQ(color.rgb(), qRgb(0x10, 0x20, 0x30));
    // The tolerance allows for QColor storing alpha as an integer, which cannot hold exactly 0.5.
    EXPECT_NEAR(color.alphaF(), 0.5, 0.01);
    // An id that no element refers to gives zero rather than an error.
    EXPECT_EQ(ViewerLayerRail::elementCount(threeLayerDocument(), QStringLiteral("none")), 0);
}

} // namespace
