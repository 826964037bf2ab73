#include "src/editor/viewer_editor_panel.h"

#include "contract/viewer_value_formatters.h"
#include "tests/editor_widgets/editor_widget_harness.h"
#include "tests/support/drawn_pixels.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace {

using namespace editor_widget_test;

class EditorPanel : public EditorWidgetTest
{
protected:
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

    // Each history entry as its label and the line below it.
    QStringList history() const
    {
        QStringList result;
        const QWidget *list = find(*panel, QStringLiteral("editor-change-history"));
        if (!list)
            return result;
        for (const QWidget *entry : list->findChildren<QWidget *>(QStringLiteral("editor-change-entry"))) {
            result << find<QLabel>(*entry, QStringLiteral("editor-change-label"))->text() + QStringLiteral(" / ")
                    + find<QLabel>(*entry, QStringLiteral("editor-change-meta"))->text();
        }
        return result;
    }

    int toggles = 0;
    std::unique_ptr<ViewerEditorPanel> panel;
};

TEST_F(EditorPanel, WithoutAShownCaptureSaysWhereEditingIsAvailable)
{
    build(false, true, true);
    EXPECT_EQ(panel->state(), ViewerEditorPanel::State::unavailable);
    EXPECT_EQ(message(), QStringLiteral("Urejanje je na voljo za fotografije v projektu .zorvel."));
}

TEST_F(EditorPanel, InvitesToEditWhenEditorModeIsOffOrNoControllerExists)
{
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
    const QString time = formatDateTime(fixtures::fixedTime(60));
    EXPECT_EQ(history(),
        (QStringList { QStringLiteral("Izbrisana oznaka / ") + time + QStringLiteral(" · r2"),
            QStringLiteral("Spremenjen aktivni sloj / ") + time + QStringLiteral(" · r1") }));
    EXPECT_EQ(badge->toolTip(), QStringLiteral("Neshranjene spremembe"));
    EXPECT_TRUE(undo->isEnabled());

    undo->click();
    settle();
    EXPECT_EQ(document().markers.size(), 2);
    EXPECT_EQ(history().first(), QStringLiteral("Razveljavi: Izbrisana oznaka / ") + time + QStringLiteral(" · r3"));
    settle();
    ASSERT_TRUE(redo->isEnabled());
    redo->click();
    EXPECT_EQ(document().markers.size(), 1);

    controller->markSnapshotSaved(document());
    settle();
    EXPECT_EQ(badge->toolTip(), QStringLiteral("Vse spremembe so shranjene"));
}

TEST_F(EditorPanel, KeepsTheFieldBeingTypedWhenGivenTheSameStateAgain)
{
    build(true, true, true);
    selectElement(SketchElementKind::area, 0);
    auto *label = find<QLineEdit>(*panel, QStringLiteral("editor-area-area-a-Kuhinja"));
    ASSERT_NE(label, nullptr);
    label->setText(QStringLiteral("Shramba"));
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
    EXPECT_EQ(image.size(), panel->size() * image.devicePixelRatio());
    // The unsaved change is a dot of the error colour in the state badge.
    const auto *badge = find<QLabel>(*panel, QStringLiteral("editor-state-badge"));
    ASSERT_NE(badge, nullptr);
    const QRect badgeArea = drawnRect(image, *panel, *badge);
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    EXPECT_GE(pixelsNear(image, badgeArea, scheme.error, 24), 20);
    EXPECT_EQ(pixelsNear(image, badgeArea, scheme.primary, 24), 0);
    if (const QByteArray path = qgetenv("ZORVEL_EDITOR_PANEL_PNG"); !path.isEmpty())
        image.save(QString::fromLocal8Bit(path));
}

} // namespace
