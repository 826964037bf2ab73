/*
 * Checks the editor toolbar as a row of buttons bound to the edit controller. The fixture builds a
 * shown toolbar whose page actions just note their names in a list, so a click can be traced
 * without a page behind it. State goes both ways: clicking a tool, undo or delete button changes
 * the controller, and changes on the controller enable, disable, add or remove buttons. As items
 * come and go, tests look buttons up by key when they need them. The last tests cover the surface,
 * its size and how the row breaks into lines at small widths.
 */
#include "src/editor/viewer_editor_toolbar.h"

#include "tests/editor_widgets/editor_widget_harness.h"
#include "theme/viewer_ovrik_surface.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

using namespace editor_widget_test;

class EditorToolbar : public EditorWidgetTest
{
protected:
    void build(bool writableCloudProject = false)
    {
        // The page actions record their names and do nothing else, while hasDirtyEdits reads the
        // controller at the moment it is asked, so it follows edits made after the toolbar was
        // built.
        ViewerEditorToolbarActions actions {
            .addPhotoToCloudProject = [this] { called << QStringLiteral("addPhoto"); },
            .editPhotoPerspective = [this] { called << QStringLiteral("perspective"); },
            .saveEditedPackageLocally = [this] { called << QStringLiteral("save"); },
            .publishEditedPackageToCloud = [this] { called << QStringLiteral("publish"); },
            .toggleEditorMode = [this] { called << QStringLiteral("toggle"); },
            .hasDirtyEdits = [this] { return controller->isDirty(); },
        };
        toolbar = std::make_unique<ViewerEditorToolbar>(ViewerEditorToolbarInput {
            .controller = controller.get(), .writableCloudProject = writableCloudProject, .actions = actions });
        toolbar->resize(1200, 60);
        toolbar->show();
    }

    // The row's buttons from left to right: key (or the tooltip for one without), tooltip or text, enabled.
    QStringList items() const
    {
        QStringList result;
        const QWidget *row = find(*toolbar, QStringLiteral("viewer-editor-toolbar-row"));
        // Only direct children of the row count, in the order of its child list; a button nested
        // inside another widget would be missed.
        for (const QAbstractButton *button : row->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly)) {
            const QString name = button->objectName().isEmpty() ? QStringLiteral("-") : button->objectName();
            const QString text = button->text().isEmpty() ? button->toolTip() : button->text();
            result << name + QStringLiteral(" | ") + text
                    + (button->isEnabled() ? QString() : QStringLiteral(" (off)"));
        }
        return result;
    }

    QAbstractButton *button(const QString &key) const { return find<QAbstractButton>(*toolbar, key); }

    // For a button without an object name, such as the one that cancels an area. Returns the first
    // match, or null when there is none.
    QAbstractButton *byTooltip(const QString &tooltip) const
    {
        settle();
        for (QAbstractButton *candidate : toolbar->findChildren<QAbstractButton *>()) {
            if (candidate->toolTip() == tooltip)
                return candidate;
        }
        return nullptr;
    }

    // Names of the page actions run, in order. The list outlives a rebuilt toolbar, so a test that
    // builds several has to clear it.
    QStringList called;
    std::unique_ptr<ViewerEditorToolbar> toolbar;
};

TEST_F(EditorToolbar, ShowsTheEditingItemsInOrderWithoutCloudItemsForAProjectThatIsNotAWritableCloudProject)
{
    build();
    // Nothing has been edited or selected yet, so undo, redo, delete and save start off while the
    // other items can be used.
    EXPECT_EQ(items(),
        (QStringList {
            QStringLiteral("editor-tool-pan | Premik pogleda"),
            QStringLiteral("editor-tool-select | Izberi in premakni"),
            QStringLiteral("editor-tool-line | Dodaj merilno črto"),
            QStringLiteral("editor-tool-area | Dodaj površino"),
            QStringLiteral("editor-tool-text | Dodaj zapis"),
            QStringLiteral("editor-tool-marker | Dodaj oznako"),
            QStringLiteral("editor-perspective | Perspektiva · samodejno / ročno"),
            QStringLiteral("editor-undo | Razveljavi (Ctrl+Z) (off)"),
            QStringLiteral("editor-redo | Ponovi (Ctrl+Y) (off)"),
            QStringLiteral("editor-delete | Izbriši izbrani element (Delete) (off)"),
            QStringLiteral("editor-save-local | Shrani novo lokalno revizijo (Ctrl+Shift+S) (off)"),
            QStringLiteral("editor-done | Končano"),
        }));
}

TEST_F(EditorToolbar, AddsThePhotoAndPublishItemsForAWritableCloudProject)
{
    build(true);
    const QStringList shown = items();
    // Two more than the 12 items of a local project. The photo button at the front shifts the rest
    // by one, so save is at 11, publish at 12 and done at 13.
    ASSERT_EQ(shown.size(), 14);
    EXPECT_EQ(shown.first(), QStringLiteral("cloud-add-photo-button | Dodaj fotografijo v projekt"));
    EXPECT_EQ(shown.at(12), QStringLiteral("editor-publish-cloud | Objavi (off)"));
    EXPECT_EQ(shown.last(), QStringLiteral("editor-done | Končano"));
}

TEST_F(EditorToolbar, CountsAsAWritableCloudProjectOnlyWhenTheSignedInAccountOwnsItAndACloudServiceExists)
{
    const std::optional<QString> project = QStringLiteral("p-1");
    const std::optional<QString> me = QStringLiteral("user-1");
    const std::optional<QString> other = QStringLiteral("user-2");
    const std::optional<QString> none;
    // The arguments are the project, its owner, the signed-in account and whether a cloud service
    // exists.
    EXPECT_TRUE(isWritableCloudProject(project, me, me, true));
    EXPECT_FALSE(isWritableCloudProject(none, me, me, true)); // a local file
    EXPECT_FALSE(isWritableCloudProject(project, other, me, true)); // owned by someone else
    EXPECT_FALSE(isWritableCloudProject(project, me, none, true)); // not signed in
    // Owner and account are both absent here. Two empty optionals compare equal, so a bare
    // comparison of the two would let this case through; the account must also be present.
    EXPECT_FALSE(isWritableCloudProject(project, none, none, true));
    EXPECT_FALSE(isWritableCloudProject(project, me, me, false)); // no cloud in the build
}

TEST_F(EditorToolbar, ToolButtonsPickTheToolAndOnlyTheCurrentToolIsSelected)
{
    build();
    for (ViewerEditorTool tool : enumValues<ViewerEditorTool>()) {
        // After each click all the tool buttons are checked, not just the clicked one, so a
        // selection left behind on the previous tool is caught.
        button(QStringLiteral("editor-tool-") + enumName(tool))->click();
        EXPECT_EQ(controller->tool(), tool);
        for (ViewerEditorTool other : enumValues<ViewerEditorTool>()) {
            const QAbstractButton *candidate = button(QStringLiteral("editor-tool-") + enumName(other));
            EXPECT_EQ(candidate->property("selected").toBool(), other == tool) << enumName(other).toStdString();
            EXPECT_TRUE(candidate->isEnabled());
        }
    }
    EXPECT_FALSE(button(QStringLiteral("editor-perspective"))->property("selected").toBool());
}

TEST_F(EditorToolbar, OffersFinishingAnAreaFromThreePointsAndCancellingFromOne)
{
    build();
    const auto finish = [this] { return button(QStringLiteral("editor-finish-area")); };
    const auto cancel = [this] { return byTooltip(QStringLiteral("Prekliči površino")); };
    EXPECT_EQ(finish(), nullptr);
    EXPECT_EQ(cancel(), nullptr);

    button(QStringLiteral("editor-tool-area"))->click();
    struct Case
    {
        int points;
        bool finishEnabled;
        bool cancelEnabled;
    };
    // With no point there is nothing to cancel, and two points do not yet bound an area. Both
    // buttons are present in all four cases and only switch on or off.
    const Case cases[] = { { 0, false, false }, { 1, false, true }, { 2, false, true }, { 3, true, true } };
    for (const Case &c : cases) {
        // Points carry over from case to case, so each pass adds just the missing one: (0.2, 0.4),
        // then (0.4, 0.5), then (0.6, 0.6).
        while (controller->draftAreaPoints().size() < c.points)
            controller->addAreaPoint({ 0.2 + 0.2 * controller->draftAreaPoints().size(), 0.3 + 0.1 * c.points });
        ASSERT_NE(finish(), nullptr);
        ASSERT_NE(cancel(), nullptr);
        EXPECT_EQ(finish()->isEnabled(), c.finishEnabled) << c.points;
        EXPECT_EQ(cancel()->isEnabled(), c.cancelEnabled) << c.points;
        EXPECT_EQ(cancel()->objectName(), QString());
    }

    // Finishing adds the area to the one already in the document and returns to the select tool,
    // which takes the finish button away again.
    finish()->click();
    EXPECT_EQ(document().areas.size(), 2);
    EXPECT_EQ(controller->tool(), ViewerEditorTool::select);
    EXPECT_EQ(finish(), nullptr);

    button(QStringLiteral("editor-tool-area"))->click();
    controller->addAreaPoint({ 0.5, 0.5 });
    cancel()->click();
    EXPECT_TRUE(controller->draftAreaPoints().isEmpty());
}

TEST_F(EditorToolbar, UndoRedoAndDeleteFollowTheControllerAndActOnIt)
{
    build();
    selectElement(SketchElementKind::marker, 0);
    ASSERT_TRUE(button(QStringLiteral("editor-delete"))->isEnabled());
    button(QStringLiteral("editor-delete"))->click();
    EXPECT_EQ(document().markers.size(), 1);
    EXPECT_FALSE(button(QStringLiteral("editor-delete"))->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("editor-undo"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("editor-redo"))->isEnabled());

    button(QStringLiteral("editor-undo"))->click();
    EXPECT_EQ(document().markers.size(), 2);
    // The removal was the only step, so after one undo there is nothing further to undo and redo
    // is on instead.
    EXPECT_FALSE(button(QStringLiteral("editor-undo"))->isEnabled());
    ASSERT_TRUE(button(QStringLiteral("editor-redo"))->isEnabled());
    button(QStringLiteral("editor-redo"))->click();
    EXPECT_EQ(document().markers.size(), 1);
}

TEST_F(EditorToolbar, SaveAndPublishAreEnabledFromTheFirstUnsavedEditUntilSaved)
{
    build(true);
    EXPECT_FALSE(button(QStringLiteral("editor-save-local"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("editor-publish-cloud"))->isEnabled());

    // Changing the active layer counts as an unsaved edit although no element is touched.
    controller->setActiveLayer(kSecondLayerId);
    EXPECT_TRUE(button(QStringLiteral("editor-save-local"))->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("editor-publish-cloud"))->isEnabled());

    controller->markSnapshotSaved(document());
    EXPECT_FALSE(button(QStringLiteral("editor-save-local"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("editor-publish-cloud"))->isEnabled());
}

TEST_F(EditorToolbar, PageActionsRunFromTheirItems)
{
    build(true);
    // Save and publish are off until something is unsaved, and click() on a disabled button does
    // nothing, so the edit has to come first.
    controller->setActiveLayer(kSecondLayerId);
    for (const QString &key : { QStringLiteral("cloud-add-photo-button"), QStringLiteral("editor-perspective"),
             QStringLiteral("editor-save-local"), QStringLiteral("editor-publish-cloud"),
             QStringLiteral("editor-done") })
        button(key)->click();
    EXPECT_EQ(called,
        (QStringList { QStringLiteral("addPhoto"), QStringLiteral("perspective"), QStringLiteral("save"),
            QStringLiteral("publish"), QStringLiteral("toggle") }));
}

TEST_F(EditorToolbar, SitsOnARaisedLiftedSurfaceFiftyHigh)
{
    build();
    EXPECT_EQ(toolbar->surface()->height(), 50);
    EXPECT_EQ(toolbar->surface()->look().radius, 12);
    EXPECT_TRUE(toolbar->surface()->look().lifted);
    EXPECT_EQ(toolbar->surface()->look().elevation, ViewerOvrikElevation::raised);
    // Centred in the area the page gives it.
    const QRect surface = toolbar->surface()->geometry();
    // QRect::right() is left + width - 1, hence the extra 1: in a width of 1200, a surface from
    // 100 to 1099 has 100 pixels on each side. The tolerance allows for an odd pixel left over.
    EXPECT_NEAR(surface.left(), toolbar->width() - surface.right() - 1, 1);
}

TEST_F(EditorToolbar, GrowsWithItsItemsOnOneLineWhileTheyFit)
{
    build();
    settle();
    const int narrow = toolbar->surface()->width();
    // The area tool adds its finish and cancel buttons, taking the row from 12 to 14 items.
    controller->setTool(ViewerEditorTool::area);
    for (int round = 0; round < 3; ++round)
        settle();
    EXPECT_GT(toolbar->surface()->width(), narrow);
    EXPECT_EQ(toolbar->lineCount(), 1);
    EXPECT_EQ(toolbar->surface()->height(), 50);
}

// Every item of the toolbar lies whole inside the toolbar and the surface, is the widget under its own
// centre (so a pointer reaches it) and nothing scrolls, whatever the width the page leaves it: a cloud
// project's row, 695 pixels at 1024 × 600, gets a 482-pixel slot there.
TEST_F(EditorToolbar, BreaksIntoLinesSoThatEveryItemStaysInViewWhenTooNarrow)
{
    struct Case
    {
        int width;
        bool cloud;
        bool area;
        bool oneLine;
    };
    // At 1200 all 16 items of a cloud project with the area tool fit on one line; at 482 even the
    // 12 of a local project do not.
    const Case cases[] = {
        { 1200, true, true, true },
        { 482, false, false, false },
        { 482, true, false, false },
        { 482, true, true, false },
        { 300, true, true, false },
        { 160, true, true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << (c.cloud ? " cloud" : " local") << (c.area ? " area" : ""));
        called.clear();
        build(c.cloud);
        if (c.area)
            controller->setTool(ViewerEditorTool::area);
        // The number of lines depends on the width, so the width is set and settled before
        // sizeHint() is asked for the height. Asked earlier, it could still answer for the 1200
        // pixels set by build().
        toolbar->resize(c.width, 60);
        for (int round = 0; round < 3; ++round)
            settle();
        // The page gives the toolbar the height it asks for.
        toolbar->resize(c.width, toolbar->sizeHint().height());
        settle();
        if (c.oneLine) {
            EXPECT_EQ(toolbar->lineCount(), 1);
            EXPECT_EQ(toolbar->surface()->height(), 50);
        } else {
            EXPECT_GE(toolbar->lineCount(), 2);
        }
        const QRect surface = toolbar->surface()->geometry();
        EXPECT_TRUE(toolbar->rect().contains(surface));
        const QWidget *row = find(*toolbar, QStringLiteral("viewer-editor-toolbar-row"));
        // A QScrollArea's content is a child of its viewport, so the scroll area is two parents up
        // from the row.
        auto *scroll = qobject_cast<const QScrollArea *>(row->parentWidget()->parentWidget());
        ASSERT_NE(scroll, nullptr);
        // A maximum of 0 means the bar has no range: the content is no wider than the viewport.
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        const QList<QAbstractButton *> buttons = row->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly);
        // 12 local items, 2 more for a cloud project and 2 more for the area tool.
        EXPECT_EQ(buttons.size(), (c.cloud ? 14 : 12) + (c.area ? 2 : 0));
        for (QAbstractButton *item : buttons) {
            const QString name = item->objectName().isEmpty() ? item->toolTip() : item->objectName();
            EXPECT_TRUE(item->isVisible()) << name.toStdString();
            const QRect place(item->mapTo(toolbar.get(), QPoint(0, 0)), item->size());
            EXPECT_TRUE(surface.contains(place)) << name.toStdString();
            // childAt() gives the deepest child at the point, which may be a part of the button
            // itself, so a descendant counts too. A button covered by another widget fails here;
            // the click further down would not show that, as it is sent straight to the button.
            QWidget *under = toolbar->childAt(place.center());
            EXPECT_TRUE(under == item || item->isAncestorOf(under)) << name.toStdString();
        }
        // The last two actions by pointer.
        controller->setActiveLayer(kSecondLayerId);
        for (const QString &key : { QStringLiteral("editor-publish-cloud"), QStringLiteral("editor-done") }) {
            QAbstractButton *action = button(key);
            // A local project has no publish item, so just the done button is clicked there.
            if (!action)
                continue;
            QTest::mouseClick(action, Qt::LeftButton, Qt::NoModifier, action->rect().center());
        }
        EXPECT_EQ(called,
            c.cloud ? (QStringList { QStringLiteral("publish"), QStringLiteral("toggle") })
                    : QStringList { QStringLiteral("toggle") });
        // The controller is shared by all cases, so the area tool must be left again. Otherwise
        // the second case, without it, would find 14 buttons instead of 12.
        toolbar.reset();
        controller->setTool(ViewerEditorTool::pan);
    }
}

} // namespace
