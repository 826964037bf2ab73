/*
 * Drives the layer dialog, the delete confirmation and the layer context menu as real widgets and
 * checks their texts, states and results. The dialog tests share a fixture that opens a dialog in
 * a shown window, looks up its controls by object name and then reads the outcome. A dialog
 * outcome has two parts: the QDialog code for accepted or rejected, and an optional layer result
 * that stays empty unless the user saves or deletes. The confirmation and menu tests stand outside
 * the fixture and create their widgets themselves.
 */
#include "src/editor/viewer_layer_dialog.h"

#include "tests/support/measurement_fixtures.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Action = ViewerLayerDialogResult::Action;

SketchLayer wallsLayer()
{
    SketchLayer layer = fixtures::layer(QStringLiteral("layer-walls"), QStringLiteral("Stene"));
    layer.color = SketchLineColor::orange;
    layer.opacity = 0.6;
    return layer;
}

class LayerDialog : public testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    // Can be called several times in one test. Each call replaces the window and the dialog
    // pointer, so references and child pointers from an earlier call must not be used afterwards.
    // Events are processed before returning because the tests read focus and geometry straight
    // away.
    ViewerLayerDialog &open(const std::optional<SketchLayer> &layer, bool canDelete)
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        dialog = new ViewerLayerDialog(layer, canDelete, window.get());
        dialog->open();
        QApplication::processEvents();
        return *dialog;
    }

    // Returns null when the dialog has no such child, which is how the tests prove that the delete
    // button is absent. The helpers below dereference the result or hand it on unchecked, so their
    // keys must exist in both the add and the edit form.
    template <typename T> T *find(const QString &key) const { return dialog->findChild<T *>(key); }
    QLineEdit *name() const { return find<QLineEdit>(QStringLiteral("layer-dialog-name")); }
    QComboBox *color() const { return find<QComboBox>(QStringLiteral("layer-dialog-color")); }
    QSlider *slider() const { return find<QSlider>(QStringLiteral("layer-dialog-opacity")); }
    QString percent() const { return find<QLabel>(QStringLiteral("layer-dialog-opacity-value"))->text(); }
    void press(const char *key) const { find<QPushButton>(QString::fromLatin1(key))->click(); }

    std::unique_ptr<QWidget> window;
    ViewerLayerDialog *dialog = nullptr;
};

TEST_F(LayerDialog, NewLayerStartsEmptyBlueAndOpaqueWithoutDelete)
{
    open(std::nullopt, true);
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("viewer-modal-title"))->accessibleName(),
        QStringLiteral("Dodaj sloj"));
    EXPECT_EQ(dialog->surface()->width(), 440);
    EXPECT_TRUE(name()->text().isEmpty());
    EXPECT_TRUE(name()->hasFocus());
    EXPECT_EQ(name()->maxLength(), 40);
    EXPECT_EQ(color()->currentText(), QStringLiteral("Modra"));
    // The slider counts steps of 5 %, so its value 20 stands for 100 %.
    EXPECT_EQ(slider()->value(), 20);
    EXPECT_EQ(percent(), QStringLiteral("100%"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("layer-dialog-delete")), nullptr);
}

TEST_F(LayerDialog, ListsTheElevenLineColoursInEnumOrderByTheirLabels)
{
    open(wallsLayer(), true);
    QStringList labels;
    for (int i = 0; i < color()->count(); ++i)
        labels << color()->itemText(i);
    EXPECT_EQ(labels,
        (QStringList { QStringLiteral("Turkizna"), QStringLiteral("Sinje modra"), QStringLiteral("Zelena"),
            QStringLiteral("Jantarna"), QStringLiteral("Oranžna"), QStringLiteral("Rdeča"), QStringLiteral("Rožnata"),
            QStringLiteral("Vijolična"), QStringLiteral("Modra"), QStringLiteral("Bela"), QStringLiteral("Siva") }));
    EXPECT_EQ(color()->currentText(), QStringLiteral("Oranžna"));
}

TEST_F(LayerDialog, SaveReturnsTheTrimmedNameColourAndOpacityAlsoForANewLayer)
{
    open(std::nullopt, false);
    // Two leading spaces, nine letters and one trailing space make 12 characters. The counter
    // shows the text as typed, while the saved name is trimmed to the nine letters.
    QTest::keyClicks(name(), QStringLiteral("  Elektrika "));
    EXPECT_EQ(find<QLabel>(QStringLiteral("layer-dialog-name-counter"))->text(), QStringLiteral("12/40"));
    const int red = color()->findText(QStringLiteral("Rdeča"));
    color()->setCurrentIndex(red);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it to stand in for that choice.
    Q_EMIT color()->activated(red);
    // Three steps of 5 % give the 15 % in the label and the 0.15 in the result.
    slider()->setValue(3);
    EXPECT_EQ(percent(), QStringLiteral("15%"));
    press("layer-dialog-save");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->layerResult(),
        (ViewerLayerDialogResult { Action::save, QStringLiteral("Elektrika"), SketchLineColor::red, 0.15 }));
}

TEST_F(LayerDialog, ExistingLayerKeepsItsValuesAndOffersDeleteOnlyWhenAllowed)
{
    SketchLayer layer = wallsLayer();
    layer.opacity = 0.33; // between two steps: kept until the slider moves
    open(layer, true);
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("viewer-modal-title"))->accessibleName(),
        QStringLiteral("Uredi sloj"));
    EXPECT_EQ(name()->text(), QStringLiteral("Stene"));
    EXPECT_EQ(percent(), QStringLiteral("33%"));
    press("layer-dialog-save");
    // 0.33 would be 6.6 slider steps. A result computed from the slider position would come back
    // as 0.30 or 0.35, so this equality shows that the untouched opacity is passed through.
    EXPECT_EQ(dialog->layerResult(),
        (ViewerLayerDialogResult { Action::save, QStringLiteral("Stene"), SketchLineColor::orange, 0.33 }));

    open(wallsLayer(), true);
    press("layer-dialog-delete");
    ASSERT_TRUE(dialog->layerResult());
    EXPECT_EQ(dialog->layerResult()->action, Action::remove);

    open(wallsLayer(), false);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("layer-dialog-delete")), nullptr);
}

TEST_F(LayerDialog, CancelAndCloseGiveNoResult)
{
    // The first round presses the cancel button, the second the dialog's close button; both must
    // reject and leave the result empty.
    for (int closeButton = 0; closeButton < 2; ++closeButton) {
        open(wallsLayer(), true);
        if (closeButton)
            dialog->closeButton()->click();
        else
            press("layer-dialog-cancel");
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_FALSE(dialog->layerResult()) << closeButton;
    }
}

TEST(LayerDeleteConfirmation, OnlyIzbrisiAnswersYes)
{
    for (const char *key : { "layer-delete-cancel", "layer-delete-confirm" }) {
        QWidget window;
        window.resize(900, 700);
        window.show();
        ViewerModalDialog *dialog = createViewerDeleteLayerConfirmation(&window);
        // The guard turns null when the dialog is destroyed, which a raw pointer could not show.
        QPointer<ViewerModalDialog> guard = dialog;
        dialog->open();
        QApplication::processEvents();
        EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("viewer-modal-title"))->accessibleName(),
            QStringLiteral("Izbrišem sloj?"));
        EXPECT_NE(dialog->findChild<QLabel *>()->text().indexOf(QStringLiteral("prvi preostali sloj")), -1);
        dialog->findChild<QPushButton *>(QString::fromLatin1(key))->click();
        // The result has to be read here, because the dialog no longer exists once the deferred
        // deletes below have run.
        EXPECT_EQ(
            dialog->result(), QByteArrayView(key) == "layer-delete-confirm" ? QDialog::Accepted : QDialog::Rejected);
        // processEvents does not carry out deferred deletes, so they are sent explicitly before
        // the guard is checked.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull());
    }
}

TEST(LayerContextMenu, OffersEditWhileEditingAndCountsTheLayersHiddenLines)
{
    struct Case
    {
        int hidden;
        bool canEdit;
        QStringList texts;
        bool hiddenEnabled;
    };
    const SketchLayer layer = wallsLayer();
    // With 3 hidden lines the entry carries the count and is enabled; with 0 it loses the count
    // and is disabled but stays in the menu. Without editing the edit entry is left out
    // altogether, which makes the hidden lines entry the first one.
    for (const Case &c :
        { Case { 3, true, { QStringLiteral("Uredi sloj"), QStringLiteral("Pokaži skrite črte (3)") }, true },
            Case { 0, false, { QStringLiteral("Pokaži skrite črte") }, false } }) {
        // The menu is created without a parent, so the unique_ptr has to own it.
        std::unique_ptr<QMenu> menu(createViewerLayerContextMenu(layer, c.hidden, c.canEdit, nullptr));
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts << action->text();
        EXPECT_EQ(texts, c.texts);
        const auto *hidden = menu->findChild<QAction *>(QStringLiteral("show-hidden-lines-layer-walls"));
        ASSERT_NE(hidden, nullptr);
        EXPECT_EQ(hidden->isEnabled(), c.hiddenEnabled);
        EXPECT_EQ(hidden->data().toInt(), int(ViewerLayerContextAction::showHiddenLines));
        EXPECT_EQ(menu->actions().first()->data().toInt(),
            int(c.canEdit ? ViewerLayerContextAction::edit : ViewerLayerContextAction::showHiddenLines));
    }
}

} // namespace
