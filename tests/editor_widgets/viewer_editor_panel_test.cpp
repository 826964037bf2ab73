/*
 * Checks the editor panel through its widgets, and the change-history model behind its list. The
 * fixture builds a shown panel on the harness's controller; a test then edits through the
 * controller or clicks the panel's buttons, and reads labels, tooltips and list rows back by
 * object name. What the panel shows follows from three inputs: a shown capture, a controller and
 * editor mode. Two tests compare widget pointers, since a panel that rebuilt its widgets would
 * lose the field or list in use. The model is also driven alone, with plain logs and signal spies.
 */
#include "src/editor/viewer_editor_panel.h"

#include "src/editor/viewer_change_history_model.h"

#include "contract/viewer_value_formatters.h"
#include "tests/editor_widgets/editor_widget_harness.h"
#include "tests/support/drawn_pixels.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QSignalSpy>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace {

using namespace editor_widget_test;

class EditorPanel : public EditorWidgetTest
{
protected:
    // May be called again within a test: the new panel is constructed before the assignment
    // deletes the old one, and the controller with its edits carries over. Without a controller
    // the panel gets null, while the fixture keeps its own.
    void build(bool captureShown, bool withController, bool editorMode)
    {
        panel = std::make_unique<ViewerEditorPanel>(ViewerEditorPanelInput {
            .captureShown = captureShown,
            .controller = withController ? controller.get() : nullptr,
            .editorMode = editorMode,
            .toggleEditorMode = [this] { ++toggles; },
        });
        panel->resize(360, 760);
        panel->show();
    }

    QString message() const
    {
        const auto *label = find<QLabel>(*panel, QStringLiteral("editor-panel-message"));
        return label ? label->text() : QString();
    }

    QListView *historyList() const { return find<QListView>(*panel, QStringLiteral("editor-change-history")); }

    // Each history entry as its label and the line below it, as the list's model gives them.
    QStringList history() const
    {
        QStringList result;
        const QListView *list = historyList();
        // isVisibleTo() asks whether the list would show if the panel did, so a list hidden inside
        // the panel counts as no history, the same as a missing one.
        if (!list || !list->isVisibleTo(panel.get()))
            return result;
        const QAbstractItemModel *model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            result << index.data().toString() + QStringLiteral(" / ")
                    + index.data(ViewerChangeHistoryModel::metaRole).toString();
        }
        return result;
    }

    int toggles = 0;
    std::unique_ptr<ViewerEditorPanel> panel;
};

TEST_F(EditorPanel, WithoutAShownCaptureSaysWhereEditingIsAvailable)
{
    // A controller and editor mode are both given, so the missing capture alone decides the state.
    build(false, true, true);
    EXPECT_EQ(panel->state(), ViewerEditorPanel::State::unavailable);
    EXPECT_EQ(message(), QStringLiteral("Urejanje je na voljo za fotografije v projektu .zorvel."));
}

TEST_F(EditorPanel, InvitesToEditWhenEditorModeIsOffOrNoControllerExists)
{
    // First editor mode without a controller, then a controller with editor mode off. The order
    // matters: the panel left after the loop is the one with a controller, which the check on
    // unsaved changes below needs.
    for (const auto &[withController, editorMode] : { std::pair { false, true }, std::pair { true, false } }) {
        build(true, withController, editorMode);
        EXPECT_EQ(panel->state(), ViewerEditorPanel::State::inviting);
        EXPECT_EQ(message(), QStringLiteral("Vključi urejanje za dodajanje in spreminjanje elementov."));
        auto *edit = find<QPushButton>(*panel, QStringLiteral("editor-panel-edit-button"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QStringLiteral("Uredi"));
    }
    find<QPushButton>(*panel, QStringLiteral("editor-panel-edit-button"))->click();
    EXPECT_EQ(toggles, 1);

    // Unsaved changes of the hidden editor show in the invitation as they happen.
    controller->setActiveLayer(kSecondLayerId);
    EXPECT_EQ(message(), QStringLiteral("Projekt ima neshranjene spremembe."));
}

TEST_F(EditorPanel, WhileEditingShowsTheInspectorTheSavedStateAndTheHistoryNewestFirst)
{
    build(true, true, true);
    EXPECT_EQ(panel->state(), ViewerEditorPanel::State::editing);
    EXPECT_NE(find<QScrollArea>(*panel, QStringLiteral("editor-selection-inspector")), nullptr);
    const auto *badge = find<QLabel>(*panel, QStringLiteral("editor-state-badge"));
    EXPECT_EQ(badge->toolTip(), QStringLiteral("Vse spremembe so shranjene"));
    // With an empty log there is no list widget at all, just a label with a hint.
    EXPECT_EQ(find(*panel, QStringLiteral("editor-change-history")), nullptr);
    EXPECT_EQ(find<QLabel>(*panel, QStringLiteral("editor-change-history-empty"))->text(),
        QStringLiteral(
            "Spremembe v tej seji bodo prikazane tukaj.\nCloud objave ostanejo tudi kot nespremenljive revizije."));
    auto *undo = find<QToolButton>(*panel, QStringLiteral("editor-history-undo"));
    auto *redo = find<QToolButton>(*panel, QStringLiteral("editor-history-redo"));
    EXPECT_EQ(undo->toolTip(), QStringLiteral("Razveljavi"));
    EXPECT_EQ(redo->toolTip(), QStringLiteral("Ponovi"));
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    controller->setActiveLayer(kSecondLayerId);
    selectElement(SketchElementKind::marker, 0);
    controller->removeSelected();
    // Both changes carry the same fixed time, so the label and revision tell the rows apart: the
    // removal is r2 and sits above the layer change, r1.
    const QString time = formatDateTime(fixtures::fixedTime(60));
    EXPECT_EQ(history(),
        (QStringList { QStringLiteral("Izbrisana oznaka / ") + time + QStringLiteral(" · r2"),
            QStringLiteral("Spremenjen aktivni sloj / ") + time + QStringLiteral(" · r1") }));
    EXPECT_EQ(badge->toolTip(), QStringLiteral("Neshranjene spremembe"));
    EXPECT_TRUE(undo->isEnabled());

    // Undo does not take the r2 row away: it is logged as a step of its own, r3, on top, while the
    // document gets its second marker back.
    undo->click();
    settle();
    EXPECT_EQ(document().markers.size(), 2);
    EXPECT_EQ(history().first(), QStringLiteral("Razveljavi: Izbrisana oznaka / ") + time + QStringLiteral(" · r3"));
    settle();
    ASSERT_TRUE(redo->isEnabled());
    redo->click();
    EXPECT_EQ(document().markers.size(), 1);

    // The snapshot handed over is the current document, so nothing is left unsaved.
    controller->markSnapshotSaved(document());
    settle();
    EXPECT_EQ(badge->toolTip(), QStringLiteral("Vse spremembe so shranjene"));
}

TEST_F(EditorPanel, DragMovesKeepTheInspectorAndTheHistoryListAndTheNewStepIsAppended)
{
    build(true, true, true);
    // Two layer changes give the history rows r1 and r2, so the list already exists when the drag
    // begins.
    controller->setActiveLayer(kSecondLayerId);
    controller->setActiveLayer(kDefaultSketchLayerId);
    selectElement(SketchElementKind::marker, 0);
    // A QPointer turns null when its object is deleted, so these show after the drag whether the
    // panel kept its widgets.
    const QPointer<QListView> list = historyList();
    ASSERT_TRUE(list);
    const QPointer<QWidget> inspector = find(*panel, QStringLiteral("viewer-selection-inspector"));
    const QPointer<QWidget> label = find(*panel, QStringLiteral("editor-marker-label-marker-a-Vtičnica"));
    ASSERT_TRUE(inspector && label);
    const QPointer<QAbstractItemModel> model = list->model();
    QSignalSpy inserted(model.data(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model.data(), &QAbstractItemModel::modelReset);
    ASSERT_EQ(model->rowCount(), 2);

    ASSERT_TRUE(controller->beginDrag(ViewerEditDragTarget { .selection = { SketchElementKind::marker, 0 } }, { 0.4, 0.4 }));
    // Five moves take y from 0.42 to 0.50 with x fixed at 0.4. Each is followed by a settle, so a
    // rebuild put off to the event loop would show up here.
    for (int step = 1; step <= 5; ++step) {
        controller->updateDrag({ 0.4, 0.4 + step * 0.02 });
        settle();
        EXPECT_EQ(historyList(), list.data());
        EXPECT_EQ(find(*panel, QStringLiteral("editor-marker-label-marker-a-Vtičnica")), label.data());
    }
    // Moves alone log nothing; the whole drag becomes one step when it ends.
    EXPECT_EQ(inserted.count(), 0);
    controller->endDrag();
    settle();

    // The same widgets, one row more at the top, the list not made again.
    ASSERT_TRUE(list && inspector && label && model);
    EXPECT_EQ(historyList(), list.data());
    EXPECT_EQ(list->model(), model.data());
    EXPECT_EQ(model->rowCount(), 3);
    ASSERT_EQ(inserted.count(), 1);
    // The signal's arguments are parent, first row and last row: 0 and 0 mean a single row at the
    // top.
    EXPECT_EQ(inserted.first().at(1).toInt(), 0);
    EXPECT_EQ(inserted.first().at(2).toInt(), 0);
    EXPECT_EQ(reset.count(), 0);
    const QString time = formatDateTime(fixtures::fixedTime(60));
    EXPECT_EQ(history().mid(1),
        (QStringList { QStringLiteral("Spremenjen aktivni sloj / ") + time + QStringLiteral(" · r2"),
            QStringLiteral("Spremenjen aktivni sloj / ") + time + QStringLiteral(" · r1") }));
    EXPECT_TRUE(history().first().endsWith(time + QStringLiteral(" · r3")));
}

TEST(ChangeHistoryModel, FollowsTheLogByInsertingNewEntriesAndDroppingTheOldestOnes)
{
    const auto change = [](int revision) {
        return ViewerEditChange { QStringLiteral("Sprememba %1").arg(revision), fixtures::fixedTime(revision), revision };
    };
    // Both ends are included and the oldest entry comes first: log(3, 7) holds five, revisions 3
    // to 7.
    const auto log = [&](int first, int last) {
        QList<ViewerEditChange> entries;
        for (int revision = first; revision <= last; ++revision)
            entries.append(change(revision));
        return entries;
    };
    // What the second setLog() must announce. Past the limit, going from 1-5 to 3-7 puts 6 and 7
    // on top and drops 1 and 2 at the bottom. The logs 1-3 and 10-11 share no entry, so there the
    // model resets instead.
    const struct
    {
        const char *name;
        QList<ViewerEditChange> before;
        QList<ViewerEditChange> after;
        int inserted; // rows inserted at the top
        int removed;  // rows removed at the bottom
        bool reset;
    } cases[] = {
        { "first entries", {}, log(1, 2), 2, 0, false },
        { "one appended", log(1, 3), log(1, 4), 1, 0, false },
        { "appended past the limit", log(1, 5), log(3, 7), 2, 2, false },
        { "unchanged", log(1, 3), log(1, 3), 0, 0, false },
        { "another log", log(1, 3), log(10, 11), 0, 0, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ViewerChangeHistoryModel model;
        model.setLog(c.before);
        // Created after the first setLog(), so its signals are not counted.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setLog(c.after);

        // Rows are summed over the signals, so an insertion may come in several as long as each
        // starts at row 0; rows 0 to 1 count as 1 - 0 + 1 = 2.
        int insertedRows = 0;
        for (const QList<QVariant> &signal : inserted) {
            EXPECT_EQ(signal.at(1).toInt(), 0);
            insertedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        }
        int removedRows = 0;
        for (const QList<QVariant> &signal : removed) {
            // The last removed row is judged by the old size, so the removal must come as one
            // range and before the insertion: with five old rows it ends at 4, but after two new
            // rows on top it would end at 6.
            EXPECT_EQ(signal.at(2).toInt(), int(c.before.size()) - 1);
            removedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        }
        EXPECT_EQ(insertedRows, c.inserted);
        EXPECT_EQ(removedRows, c.removed);
        EXPECT_EQ(reset.count(), c.reset ? 1 : 0);

        // Newest first, each with its time line.
        ASSERT_EQ(model.rowCount(), c.after.size());
        for (int row = 0; row < model.rowCount(); ++row) {
            // The log runs oldest first and the model newest first, so row 0 of log(1, 4) is the
            // entry at index 3, revision 4.
            const ViewerEditChange &expected = c.after.at(c.after.size() - 1 - row);
            EXPECT_EQ(model.index(row).data().toString(), expected.label);
            EXPECT_EQ(model.index(row).data(ViewerChangeHistoryModel::metaRole).toString(),
                formatDateTime(expected.time) + QStringLiteral(" · r") + QString::number(expected.revision));
        }
    }
}

TEST_F(EditorPanel, KeepsTheFieldBeingTypedWhenGivenTheSameStateAgain)
{
    build(true, true, true);
    selectElement(SketchElementKind::area, 0);
    auto *label = find<QLineEdit>(*panel, QStringLiteral("editor-area-area-a-Kuhinja"));
    ASSERT_NE(label, nullptr);
    label->setText(QStringLiteral("Shramba"));
    // The same values in a new input object. The field must be the very same widget, since a new
    // one would lose the typed text, cursor and focus.
    panel->setInput({ .captureShown = true, .controller = controller.get(), .editorMode = true });
    EXPECT_EQ(find<QLineEdit>(*panel, QStringLiteral("editor-area-area-a-Kuhinja")), label);

    panel->setInput({ .captureShown = true, .controller = controller.get(), .editorMode = false });
    EXPECT_EQ(panel->state(), ViewerEditorPanel::State::inviting);
    EXPECT_EQ(find(*panel, QStringLiteral("editor-area-area-a-Kuhinja")), nullptr);
}

TEST_F(EditorPanel, RendersOffscreen)
{
    build(true, true, true);
    selectElement(SketchElementKind::line, 0);
    controller->updateSelectedLine({ .color = SketchLineColor::red });
    // Layouts settle over a few rounds of posted events, as they do before a frame.
    for (int round = 0; round < 3; ++round)
        QApplication::processEvents();
    const QImage image = panel->grab().toImage();
    // The grab is in device pixels: at a ratio of 2 the 360 × 760 panel gives a 720 × 1520 image.
    EXPECT_EQ(image.size(), panel->size() * image.devicePixelRatio());
    // The unsaved change is a dot of the error colour in the state badge.
    const auto *badge = find<QLabel>(*panel, QStringLiteral("editor-state-badge"));
    ASSERT_NE(badge, nullptr);
    const QRect badgeArea = drawnRect(image, *panel, *badge);
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    // At least 20 pixels must come near the error colour, while a single one near the primary
    // colour is already too many.
    EXPECT_GE(pixelsNear(image, badgeArea, scheme.error, 24), 20);
    EXPECT_EQ(pixelsNear(image, badgeArea, scheme.primary, 24), 0);
    if (const QByteArray path = qgetenv("ZORVEL_EDITOR_PANEL_PNG"); !path.isEmpty())
        image.save(QString::fromLocal8Bit(path));
}

} // namespace
