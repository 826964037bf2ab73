/*
 * Drives the selection inspector against a real edit controller and checks the fields it shows and
 * the edits it makes. A field's object name joins its purpose, the element's id and the value
 * shown, such as "editor-line-value-line-a-1000.0", so finding a field by name also proves which
 * value it displays. An edit goes from the field through the controller into the document, and the
 * inspector then shows a field under a new name. Tests that need their own document call start()
 * before build(), because the inspector is bound to the controller that exists at that moment. The
 * number of recorded changes tells whether an action was one edit, several or none.
 */
#include "src/editor/viewer_selection_inspector.h"

#include "src/editor/viewer_inspector_fields.h"
#include "src/editor/viewer_layer_dialog.h"
#include "tests/editor_widgets/editor_widget_harness.h"
#include "theme/viewer_keyboard_focus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

namespace {

using namespace editor_widget_test;

class SelectionInspector : public EditorWidgetTest
{
protected:
    // Binds to the current controller, so a start() that is meant for this inspector has to come
    // first. Calling it again destroys the previous inspector and the field pointers taken from
    // it.
    void build()
    {
        inspector = std::make_unique<ViewerSelectionInspector>(controller.get());
        inspector->resize(360, 900);
        inspector->show();
    }

    // The key must match in full, value included. After an edit the old key no longer fits, so
    // look the field up again with its new value instead of keeping the pointer.
    template <typename T = QWidget> T *field(const QString &key) const
    {
        T *found = find<T>(*inspector, key);
        EXPECT_NE(found, nullptr) << key.toStdString();
        return found;
    }

    // The visible texts of a dropdown, "(off)" after those that cannot be chosen.
    static QStringList choices(const QComboBox *combo)
    {
        QStringList result;
        // QComboBox cannot tell whether an entry is enabled; its item model can. The cast relies
        // on the standard item model that a combo box uses by default.
        const auto *model = qobject_cast<const QStandardItemModel *>(combo->model());
        for (int i = 0; i < combo->count(); ++i)
            result << combo->itemText(i) + (model->item(i)->isEnabled() ? QString() : QStringLiteral(" (off)"));
        return result;
    }

    // Chooses the dropdown entry with this text as the user does.
    static void choose(QComboBox *combo, const QString &text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        // activated() stands for a choice by the user and is not emitted by setCurrentIndex(), so
        // without this line no edit would follow.
        Q_EMIT combo->activated(index);
    }

    // Handles single-line and multi-line fields alike. Setting the text alone is not an edit; the
    // Return that follows commits it.
    static void submit(QWidget *textField, const QString &text)
    {
        if (auto *line = qobject_cast<QLineEdit *>(textField))
            line->setText(text);
        else
            qobject_cast<QPlainTextEdit *>(textField)->setPlainText(text);
        QTest::keyClick(textField, Qt::Key_Return);
    }

    // Refers into the current document. Take a copy of the line if the old state is needed after
    // an edit.
    const MeasurementLine &line(int index) const { return document().lines.at(index); }
    // Counts recorded changes, not what can still be undone: an undo adds an entry of its own.
    qsizetype steps() const { return controller->changes().size(); }

    std::unique_ptr<ViewerSelectionInspector> inspector;
};

TEST_F(SelectionInspector, WithNothingSelectedOffersTheVisibleUnlockedLayersAsTheActiveLayer)
{
    build();
    EXPECT_NE(find<QLabel>(*inspector, QStringLiteral("editor-selection-hint")), nullptr);
    auto *active = field<QComboBox>(QStringLiteral("editor-active-layer-layer-dimensions"));
    // The sample document also has a locked layer, which is missing here because new elements
    // could not go on it.
    EXPECT_EQ(choices(active), (QStringList { QStringLiteral("Dimenzije"), QStringLiteral("Drugi") }));
    EXPECT_EQ(active->currentText(), QStringLiteral("Dimenzije"));

    choose(active, QStringLiteral("Drugi"));
    EXPECT_EQ(document().activeLayerId, kSecondLayerId);
    EXPECT_EQ(steps(), 1);
    // The active layer's id is part of the field's name, so the new name shows that the inspector
    // has followed the change.
    EXPECT_NE(find(*inspector, QStringLiteral("editor-active-layer-layer-second")), nullptr);
}

TEST_F(SelectionInspector, ListsAnActiveLayerThatCannotBeChosenAsTheDisabledCurrentEntry)
{
    MeasurementDocument document = sampleDocument();
    document.activeLayerId = kLockedLayerId;
    start(document);
    build();
    auto *active = field<QComboBox>(QStringLiteral("editor-active-layer-layer-locked"));
    // The locked layer is listed because it is the active one, at the end and disabled. Without
    // that entry the dropdown would have to show some other layer as current.
    EXPECT_EQ(choices(active),
        (QStringList { QStringLiteral("Dimenzije"), QStringLiteral("Drugi"), QStringLiteral("Zaklenjeni (off)") }));
    EXPECT_EQ(active->currentText(), QStringLiteral("Zaklenjeni"));
}

TEST_F(SelectionInspector, ShowsAMeasuredLinesFieldsKeyedByItsIdAndValues)
{
    build();
    selectElement(SketchElementKind::line, 0);
    EXPECT_EQ(field<QLabel>(QStringLiteral("editor-selection-title"))->text(), QStringLiteral("Merilna črta"));
    // The field shows a whole number with ".0", and its name ends in the same text. The checkbox
    // names further down end in their state, "false", in the same way.
    EXPECT_EQ(field<QLineEdit>(QStringLiteral("editor-line-value-line-a-1000.0"))->text(), QStringLiteral("1000.0"));
    auto *unit = field<QComboBox>(QStringLiteral("editor-line-unit-line-a-millimeter"));
    EXPECT_TRUE(unit->isEnabled());
    EXPECT_EQ(choices(unit),
        (QStringList {
            QStringLiteral("Milimetri · mm"), QStringLiteral("Centimetri · cm"), QStringLiteral("Metri · m") }));
    EXPECT_EQ(field<QComboBox>(QStringLiteral("editor-line-pattern-line-a-solid"))->currentText(),
        QStringLiteral("Polna črta"));
    auto *color = field<QComboBox>(QStringLiteral("editor-line-color-line-a-teal"));
    EXPECT_EQ(choices(color),
        (QStringList { QStringLiteral("Turkizna"), QStringLiteral("Sinje modra"), QStringLiteral("Zelena"),
            QStringLiteral("Jantarna"), QStringLiteral("Oranžna"), QStringLiteral("Rdeča"), QStringLiteral("Rožnata"),
            QStringLiteral("Vijolična"), QStringLiteral("Modra"), QStringLiteral("Bela"), QStringLiteral("Siva") }));
    auto *width = field<QComboBox>(QStringLiteral("editor-line-width-line-a-3"));
    EXPECT_EQ(choices(width),
        (QStringList { QStringLiteral("1 px"), QStringLiteral("2 px"), QStringLiteral("3 px"), QStringLiteral("4 px"),
            QStringLiteral("5 px"), QStringLiteral("6 px"), QStringLiteral("8 px") }));
    EXPECT_EQ(width->currentText(), QStringLiteral("3 px"));
    EXPECT_TRUE(field<QCheckBox>(QStringLiteral("editor-line-approximate-line-a-false"))->isEnabled());
    EXPECT_NE(find(*inspector, QStringLiteral("editor-line-locked-line-a-false")), nullptr);
    // An element can be moved to the same layers that can be made active, so the locked one is not
    // offered.
    EXPECT_EQ(choices(field<QComboBox>(QStringLiteral("editor-layer-layer-dimensions"))),
        (QStringList { QStringLiteral("Dimenzije"), QStringLiteral("Drugi") }));
}

TEST_F(SelectionInspector, APendingLineHasAnEmptyValueAndNoUnitOrApproximateChoice)
{
    build();
    selectElement(SketchElementKind::line, 1);
    // A pending line has no value, so the field's name ends right after the id's dash.
    auto *value = field<QLineEdit>(QStringLiteral("editor-line-value-line-b-"));
    EXPECT_EQ(value->text(), QString());
    EXPECT_EQ(value->placeholderText(), QStringLiteral("Prazno = čaka na meritev"));
    EXPECT_FALSE(field<QComboBox>(QStringLiteral("editor-line-unit-line-b-millimeter"))->isEnabled());
    EXPECT_FALSE(field<QCheckBox>(QStringLiteral("editor-line-approximate-line-b-false"))->isEnabled());

    // Spaces are trimmed and the decimal comma is accepted: " 12,5 " becomes 12.5 mm. The value
    // and its history entry together make a single step, and the field is renamed to end in
    // "12.5".
    submit(value, QStringLiteral(" 12,5 "));
    EXPECT_EQ(line(1).valueMm, 12.5);
    EXPECT_EQ(line(1).displayUnit, MeasurementUnit::millimeter);
    ASSERT_EQ(line(1).history.size(), 1);
    EXPECT_EQ(line(1).history.first().action, MeasurementAuditAction::assigned);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(field<QLineEdit>(QStringLiteral("editor-line-value-line-b-12.5"))->text(), QStringLiteral("12.5"));
}

TEST_F(SelectionInspector, ValuesThatAreNotAPositiveFiniteNumberChangeNothingAndAnEmptyValueRemovesIt)
{
    build();
    selectElement(SketchElementKind::line, 0);
    // "nan" and "inf" can be read as doubles and 1e999 exceeds their range, so checking that the
    // text is a number is not enough: the value has to be finite and above zero.
    for (const QString &typed : { QStringLiteral("0"), QStringLiteral("-5"), QStringLiteral("dvesto"),
             QStringLiteral("nan"), QStringLiteral("inf"), QStringLiteral("1e999") }) {
        // Finding the field under its old name in each pass also shows that a refused text has not
        // changed the value on display.
        submit(field(QStringLiteral("editor-line-value-line-a-1000.0")), typed);
        EXPECT_EQ(line(0).valueMm, 1000) << typed.toStdString();
    }
    EXPECT_EQ(steps(), 0);

    // Blank is not one of the refused texts: it takes the measurement away and makes the line
    // pending again, as one undoable step.
    submit(field(QStringLiteral("editor-line-value-line-a-1000.0")), QStringLiteral("  "));
    EXPECT_TRUE(line(0).isPending());
    EXPECT_EQ(steps(), 1);
    EXPECT_NE(find(*inspector, QStringLiteral("editor-line-value-line-a-")), nullptr);
}

TEST_F(SelectionInspector, LeavingTheValueFieldCommitsNothing)
{
    build();
    selectElement(SketchElementKind::line, 0);
    auto *value = field<QLineEdit>(QStringLiteral("editor-line-value-line-a-1000.0"));
    value->setText(QStringLiteral("250"));
    // QLineEdit emits this signal when it loses focus as well as on Return. Tying the commit to it
    // would turn a half-typed number into an edit as soon as the user clicks elsewhere.
    Q_EMIT value->editingFinished();
    EXPECT_EQ(line(0).valueMm, 1000);
    EXPECT_EQ(steps(), 0);
}

TEST_F(SelectionInspector, TheUnitChoiceKeepsTheValuesSourceAndLaserReference)
{
    MeasurementDocument document = sampleDocument();
    document.lines[0].source = MeasurementSource::bluetooth;
    document.lines[0].laserReference = MeasurementLaserReference::rear;
    start(document);
    build();
    selectElement(SketchElementKind::line, 0);

    // The unit affects display alone: 1000 mm stays 1000 mm. Had the choice gone through the same
    // path as a typed value, source and laser reference could be lost and the history would gain
    // an entry.
    choose(field<QComboBox>(QStringLiteral("editor-line-unit-line-a-millimeter")), QStringLiteral("Centimetri · cm"));
    EXPECT_EQ(line(0).displayUnit, MeasurementUnit::centimeter);
    EXPECT_EQ(line(0).valueMm, 1000);
    EXPECT_EQ(line(0).source, MeasurementSource::bluetooth);
    EXPECT_EQ(line(0).laserReference, MeasurementLaserReference::rear);
    EXPECT_TRUE(line(0).history.isEmpty());
    EXPECT_EQ(steps(), 1);
    EXPECT_NE(find(*inspector, QStringLiteral("editor-line-unit-line-a-centimeter")), nullptr);
}

TEST_F(SelectionInspector, EachLineStyleChoiceIsOneUndoStep)
{
    struct Case
    {
        const char16_t *key;
        const char16_t *choice;
        // Tells whether the choice has reached the line.
        std::function<bool(const MeasurementLine &)> applied;
    };
    // A colour choice must also switch useLayerColor off, or the line would go on taking its
    // colour from the layer. Each key holds the sample's initial value, which works because every
    // pass undoes its edit.
    const Case cases[] = {
        { u"editor-line-pattern-line-a-solid", u"Črtkana črta",
            [](const MeasurementLine &l) { return l.pattern == SketchLinePattern::dashed; } },
        { u"editor-line-color-line-a-teal", u"Rdeča",
            [](const MeasurementLine &l) { return l.color == SketchLineColor::red && !l.useLayerColor; } },
        { u"editor-line-width-line-a-3", u"8 px", [](const MeasurementLine &l) { return l.strokeWidth == 8; } },
    };
    build();
    selectElement(SketchElementKind::line, 0);
    for (const Case &c : cases) {
        // A copy, since the line itself changes with the edit. Comparing the JSON after the undo
        // covers the whole line, not just the property that was chosen.
        const MeasurementLine before = line(0);
        choose(field<QComboBox>(QString::fromUtf16(c.key)), QString::fromUtf16(c.choice));
        EXPECT_TRUE(c.applied(line(0))) << QString::fromUtf16(c.key).toStdString();
        // The newest change comes first in the list, so this is the edit just made and not the
        // undo of the previous pass.
        EXPECT_EQ(controller->changes().first().label, QStringLiteral("Urejena merilna črta"));
        controller->undo();
        EXPECT_EQ(line(0).toJson(), before.toJson());
        // The next pass needs the line's fields again, so the line is selected anew after the
        // undo.
        controller->select(SketchSelection { SketchElementKind::line, 0 });
    }

    field<QCheckBox>(QStringLiteral("editor-line-approximate-line-a-false"))->click();
    EXPECT_TRUE(line(0).isApproximate);
    field<QCheckBox>(QStringLiteral("editor-line-locked-line-a-false"))->click();
    EXPECT_TRUE(line(0).isLocked);
    // Three choices with one undo each make 3 * 2 = 6 entries, and the two checkboxes add 2, so 8
    // in all.
    EXPECT_EQ(controller->changes().size(), 3 * 2 + 2);
}

TEST_F(SelectionInspector, OffersTheLinesOwnWidthAmongTheStandardOnes)
{
    MeasurementDocument document = sampleDocument();
    // 7 is the gap in the standard widths, which run from 1 to 6 and then 8. The line's own width
    // is sorted in between them, not appended, and becomes the current entry.
    document.lines[0].strokeWidth = 7;
    start(document);
    build();
    selectElement(SketchElementKind::line, 0);
    auto *width = field<QComboBox>(QStringLiteral("editor-line-width-line-a-7"));
    EXPECT_EQ(choices(width),
        (QStringList { QStringLiteral("1 px"), QStringLiteral("2 px"), QStringLiteral("3 px"), QStringLiteral("4 px"),
            QStringLiteral("5 px"), QStringLiteral("6 px"), QStringLiteral("7 px"), QStringLiteral("8 px") }));
    EXPECT_EQ(width->currentText(), QStringLiteral("7 px"));
}

TEST_F(SelectionInspector, ATextCommittedAndUndoneShowsTheOldTextAgain)
{
    build();
    selectElement(SketchElementKind::text, 0);
    EXPECT_EQ(field<QLabel>(QStringLiteral("editor-selection-title"))->text(), QStringLiteral("Zapis"));
    auto *text = field<QPlainTextEdit>(QStringLiteral("editor-text-text-a-Staro besedilo"));
    text->setPlainText(QStringLiteral("Novo besedilo"));
    EXPECT_EQ(document().textNotes.first().text, QStringLiteral("Staro besedilo")); // typing commits nothing
    // Return commits in the multi-line field too, instead of starting a new line.
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(document().textNotes.first().text, QStringLiteral("Novo besedilo"));
    EXPECT_NE(find(*inspector, QStringLiteral("editor-text-text-a-Novo besedilo")), nullptr);

    // After the undo the note is selected again and must come up with the old text in both the
    // field's name and its contents. A field still holding the undone text would put it back on
    // the next Return.
    controller->undo();
    controller->select(SketchSelection { SketchElementKind::text, 0 });
    EXPECT_EQ(field<QPlainTextEdit>(QStringLiteral("editor-text-text-a-Staro besedilo"))->toPlainText(),
        QStringLiteral("Staro besedilo"));
}

TEST_F(SelectionInspector, ShiftEnterBreaksTheLineOfAMultiLineField)
{
    build();
    selectElement(SketchElementKind::text, 0);
    auto *text = field<QPlainTextEdit>(QStringLiteral("editor-text-text-a-Staro besedilo"));
    // setPlainText() and a new field leave the cursor at the start, so without this the break and
    // "dalje" would land before the old text.
    text->moveCursor(QTextCursor::End);
    QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(text, QStringLiteral("dalje"));
    // Neither the line break nor the typing has committed anything. The plain Return below does,
    // and the break arrives in the document as "\n".
    EXPECT_EQ(steps(), 0);
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(document().textNotes.first().text, QStringLiteral("Staro besedilo\ndalje"));
}

TEST_F(SelectionInspector, AnAreaLabelIsEditedAndABlankOneIsRefused)
{
    build();
    selectElement(SketchElementKind::area, 0);
    EXPECT_EQ(field<QLabel>(QStringLiteral("editor-selection-title"))->text(), QStringLiteral("Površina"));
    auto *label = field<QLineEdit>(QStringLiteral("editor-area-area-a-Kuhinja"));
    EXPECT_EQ(label->maxLength(), 80);
    // Unlike a line's value, a blank label is refused, not taken as a removal. The same field then
    // takes the second text, so the refusal must leave it in place.
    submit(label, QStringLiteral("   "));
    EXPECT_EQ(steps(), 0);
    submit(label, QStringLiteral("Dnevna soba"));
    EXPECT_EQ(document().areas.first().label, QStringLiteral("Dnevna soba"));
    EXPECT_EQ(steps(), 1);
}

TEST_F(SelectionInspector, MarkerFieldsEditTheMarkerOneStepEach)
{
    build();
    selectElement(SketchElementKind::marker, 0);
    EXPECT_EQ(field<QLabel>(QStringLiteral("editor-selection-title"))->text(), QStringLiteral("Oznaka"));
    EXPECT_EQ(field<QLineEdit>(QStringLiteral("editor-marker-label-marker-a-Vtičnica"))->maxLength(), 50);

    // The fields are looked up one at a time, after the edit before. Changing the label renames
    // the label field but not the note's, whose name still ends in an empty value.
    submit(field(QStringLiteral("editor-marker-label-marker-a-Vtičnica")), QStringLiteral("Luč"));
    submit(field(QStringLiteral("editor-marker-note-marker-a-")), QStringLiteral("Nad vrati"));
    choose(field<QComboBox>(QStringLiteral("editor-marker-kind-marker-a-point")), QStringLiteral("Opozorilo"));
    auto *symbol = field<QComboBox>(QStringLiteral("editor-marker-symbol-marker-a-pin"));
    EXPECT_EQ(symbol->count(), 18);
    // The linked-photo symbol cannot be picked for an ordinary marker, so it is absent and the
    // count stays at 18.
    EXPECT_EQ(symbol->findText(QStringLiteral("Povezana fotografija")), -1);
    choose(symbol, QStringLiteral("Stropna luč"));

    const SketchMarker &marker = document().markers.first();
    EXPECT_EQ(marker.label, QStringLiteral("Luč"));
    EXPECT_EQ(marker.note, QStringLiteral("Nad vrati"));
    EXPECT_EQ(marker.kind, SketchMarkerKind::warning);
    EXPECT_EQ(marker.symbol, SketchMarkerSymbol::ceilingLight);
    // Label, note, kind and symbol make one step each, so each can be undone without losing the
    // others.
    EXPECT_EQ(steps(), 4);
}

// Return on a field that still shows the element's value, the current entry chosen again, or the layer
// dialog saved as it opened: no edit, so no undo step, no new revision and nothing to publish.
TEST_F(SelectionInspector, AnEditThatChangesNothingIsNoEdit)
{
    // The two ways of confirming what is already there: Return in a text field, or picking the
    // current dropdown entry again.
    enum class Act { returnKey, chooseCurrent };
    const struct
    {
        std::optional<SketchSelection> selection;
        const char *focusKey;
        Act act;
    } rows[] = {
        { SketchSelection { SketchElementKind::line, 0 }, "editor-line-value-line-a-", Act::returnKey },
        { SketchSelection { SketchElementKind::line, 0 }, "editor-line-unit-line-a-", Act::chooseCurrent },
        { SketchSelection { SketchElementKind::line, 0 }, "editor-line-pattern-line-a-", Act::chooseCurrent },
        { SketchSelection { SketchElementKind::line, 0 }, "editor-line-color-line-a-", Act::chooseCurrent },
        { SketchSelection { SketchElementKind::line, 0 }, "editor-line-width-line-a-", Act::chooseCurrent },
        { SketchSelection { SketchElementKind::line, 0 }, "editor-layer", Act::chooseCurrent },
        { SketchSelection { SketchElementKind::line, 1 }, "editor-line-value-line-b-", Act::returnKey },
        { SketchSelection { SketchElementKind::area, 0 }, "editor-area-area-a-", Act::returnKey },
        { SketchSelection { SketchElementKind::area, 0 }, "editor-layer", Act::chooseCurrent },
        { SketchSelection { SketchElementKind::text, 0 }, "editor-text-text-a-", Act::returnKey },
        { SketchSelection { SketchElementKind::marker, 0 }, "editor-marker-label-marker-a-", Act::returnKey },
        { SketchSelection { SketchElementKind::marker, 0 }, "editor-marker-note-marker-a-", Act::returnKey },
        { SketchSelection { SketchElementKind::marker, 0 }, "editor-marker-kind-marker-a-", Act::chooseCurrent },
        { SketchSelection { SketchElementKind::marker, 0 }, "editor-marker-symbol-marker-a-", Act::chooseCurrent },
        { std::nullopt, "editor-active-layer", Act::chooseCurrent },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.focusKey);
        // Starting over for each row means that steps, revision and undo state are untouched
        // before the first press.
        start(sampleDocument());
        build();
        if (row.selection)
            selectElement(row.selection->kind, row.selection->index);
        const qint64 revision = document().revision;
        // Set up after the selection, so that signals sent by selecting are not counted. It goes
        // out of scope before the next row replaces the controller.
        QSignalSpy changed(controller.get(), &ViewerEditController::changed);
        // The second press catches a first one that left the field or the controller in a state
        // where repeating it becomes an edit.
        for (int press = 0; press < 2; ++press) {
            settle();
            QWidget *found = nullptr;
            // Searches by focus key, and among visible widgets, so that a hidden leftover of an
            // earlier set of fields is not the one pressed.
            for (QWidget *w : inspector->findChildren<QWidget *>())
                if (w->isVisible() && viewerFocusKey(w) == QString::fromLatin1(row.focusKey))
                    found = w;
            ASSERT_NE(found, nullptr);
            if (row.act == Act::returnKey) {
                QTest::keyClick(found, Qt::Key_Return);
            } else {
                auto *combo = qobject_cast<QComboBox *>(found);
                ASSERT_NE(combo, nullptr);
                // Without a current entry the index would be -1, and the signal would not stand
                // for choosing the same value again.
                ASSERT_GE(combo->currentIndex(), 0);
                Q_EMIT combo->activated(combo->currentIndex());
            }
        }
        // Lets pending work run first, so that an edit made with a delay would still be seen by
        // the checks below.
        settle();
        EXPECT_EQ(steps(), 0);
        EXPECT_FALSE(controller->canUndo());
        EXPECT_EQ(document().revision, revision);
        EXPECT_FALSE(controller->isDirty());
        EXPECT_EQ(changed.count(), 0);
    }

    // The layer dialog of an existing layer, saved by Return as it opened.
    start(sampleDocument());
    const SketchLayer layer = document().layers.at(1);
    ViewerLayerDialog dialog(layer, true);
    dialog.show();
    QTest::keyClick(dialog.findChild<QLineEdit *>(QStringLiteral("layer-dialog-name")), Qt::Key_Return);
    const std::optional<ViewerLayerDialogResult> result = dialog.layerResult();
    ASSERT_TRUE(result);
    // The dialog just returns the values; the test hands them to the controller itself. All three
    // equal the layer's own, so it is the controller that has to notice that nothing changed.
    controller->updateLayer(layer.id, { .name = result->name, .color = result->color, .opacity = result->opacity });
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(document().revision, sampleDocument().revision);
}

TEST_F(SelectionInspector, APhotoLinkMarkerShowsItsSymbolAsTheDisabledCurrentChoice)
{
    build();
    selectElement(SketchElementKind::marker, 1);
    auto *symbol = field<QComboBox>(QStringLiteral("editor-marker-symbol-marker-link-photoLink"));
    // The 18 ordinary symbols plus the marker's own. That one is shown as current but disabled, so
    // it cannot be chosen again once another entry is picked.
    EXPECT_EQ(symbol->count(), 19);
    EXPECT_EQ(symbol->currentText(), QStringLiteral("Povezana fotografija"));
    EXPECT_EQ(choices(symbol).last(), QStringLiteral("Povezana fotografija (off)"));

    // Another symbol fails the document's validation for a linked marker: nothing changes, nothing throws.
    choose(symbol, QStringLiteral("Ventil"));
    EXPECT_EQ(document().markers.at(1).symbol, SketchMarkerSymbol::photoLink);
    EXPECT_EQ(steps(), 0);
}

TEST_F(SelectionInspector, MovesTheElementToAnotherLayerAndDeletesIt)
{
    build();
    selectElement(SketchElementKind::area, 0);
    choose(field<QComboBox>(QStringLiteral("editor-layer-layer-dimensions")), QStringLiteral("Drugi"));
    EXPECT_EQ(document().areas.first().layerId, kSecondLayerId);
    EXPECT_NE(find(*inspector, QStringLiteral("editor-layer-layer-second")), nullptr);

    // Moving and deleting are separate steps, 2 in total. Once the area is gone nothing is
    // selected, so the hint takes the place of the fields.
    auto *remove = field<QToolButton>(QStringLiteral("editor-selection-delete"));
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Izbriši element"));
    remove->click();
    EXPECT_TRUE(document().areas.isEmpty());
    EXPECT_EQ(steps(), 2);
    EXPECT_NE(find(*inspector, QStringLiteral("editor-selection-hint")), nullptr);
}

TEST_F(SelectionInspector, KeepsATextBeingTypedWhenTheControllerChangesSomethingItDoesNotShow)
{
    build();
    selectElement(SketchElementKind::area, 0);
    auto *label = field<QLineEdit>(QStringLiteral("editor-area-area-a-Kuhinja"));
    label->setText(QStringLiteral("Kopal"));
    controller->setTool(ViewerEditorTool::select);
    controller->addAreaPoint({ 0.5, 0.5 }); // refused with the select tool
    controller->cancelDraft();
    // Same name and same pointer: the field was kept, not rebuilt with equal contents. The name
    // still says "Kuhinja" because typed text does not enter it before a commit, and a rebuild
    // would have thrown "Kopal" away.
    EXPECT_EQ(find<QLineEdit>(*inspector, QStringLiteral("editor-area-area-a-Kuhinja")), label);
    EXPECT_EQ(label->text(), QStringLiteral("Kopal"));
}

TEST_F(SelectionInspector, KeepsItsFieldsWhileTheSelectedElementIsDraggedAndShowsWhatTheDragChanged)
{
    build();
    // A line's value and a marker's label; the inspector shows neither position.
    for (const auto &[kind, key] : { std::pair { SketchElementKind::line, QStringLiteral("editor-line-value-line-a-1000.0") },
             std::pair { SketchElementKind::marker, QStringLiteral("editor-marker-label-marker-a-Vtičnica") } }) {
        SCOPED_TRACE(key.toStdString());
        selectElement(kind, 0);
        // A plain pointer could match a new field that happens to get the old one's address.
        // QPointer turns null when the field is deleted, so the check after the drag can tell the
        // two apart.
        const QPointer<QWidget> shown = field(key);
        ASSERT_TRUE(shown);
        // The complete list of child widgets, so that the comparison after the drag also notices a
        // rebuild of fields other than the one named by the key.
        const QList<QWidget *> before = inspector->findChildren<QWidget *>();
        ASSERT_TRUE(controller->beginDrag(ViewerEditDragTarget { .selection = { kind, 0 } }, { 0.4, 0.4 }));
        // Five moves of 0.01 take x from 0.41 to 0.45, while the drag was grabbed at 0.4. The
        // field is checked after each move, because a rebuild in the middle of a drag would be
        // just as disturbing as one at its end.
        for (int step = 1; step <= 5; ++step) {
            controller->updateDrag({ 0.4 + step * 0.01, 0.4 });
            EXPECT_EQ(find(*inspector, key), shown.data());
        }
        controller->endDrag();
        // Deferred deletions and updates get their chance to run before the fields are compared.
        settle();
        EXPECT_TRUE(shown);
        EXPECT_EQ(inspector->findChildren<QWidget *>(), before);
    }
    // The drag moved the marker; a change the fields show still makes new ones.
    EXPECT_NEAR(document().markers.at(0).position.x, 0.45, 1e-9);
    // The counterpart to the drag: the label is on display, so changing it through the controller
    // has to produce a field with the new name.
    controller->updateSelectedMarker(SketchMarkerKind::point, QStringLiteral("Luč"), {}, SketchMarkerSymbol::pin);
    EXPECT_NE(find(*inspector, QStringLiteral("editor-marker-label-marker-a-Luč")), nullptr);
}

TEST_F(SelectionInspector, FollowsTheControllerItIsGiven)
{
    build();
    selectElement(SketchElementKind::marker, 0);
    ASSERT_NE(find(*inspector, QStringLiteral("editor-marker-label-marker-a-Vtičnica")), nullptr);
    // Without a controller there is not even the hint, which belongs to a controller with nothing
    // selected.
    inspector->setController(nullptr);
    EXPECT_EQ(find(*inspector, QStringLiteral("editor-marker-label-marker-a-Vtičnica")), nullptr);
    EXPECT_EQ(find(*inspector, QStringLiteral("editor-selection-hint")), nullptr);

    // The selection is kept by the controller and not by the inspector, so the marker's fields
    // come back without selecting it again.
    inspector->setController(controller.get());
    EXPECT_NE(find(*inspector, QStringLiteral("editor-marker-label-marker-a-Vtičnica")), nullptr);
}

TEST(InspectorLineValueText, IsTheShortestTextWithAPointZeroForWholeNumbers)
{
    // The line-value names used above end in text of this form. No value gives an empty string,
    // whole numbers get ".0", and other values get as many digits as are needed to read the same
    // double back: 0.1 + 0.2 takes 17 digits, since "0.3" would be a different number.
    EXPECT_EQ(inspectorLineValueText(std::nullopt), QString());
    EXPECT_EQ(inspectorLineValueText(1250), QStringLiteral("1250.0"));
    EXPECT_EQ(inspectorLineValueText(12.5), QStringLiteral("12.5"));
    EXPECT_EQ(inspectorLineValueText(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
}

} // namespace
