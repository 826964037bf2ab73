/*
 * Opens the marker and text dialogs the way a click on the sketch does, fills them in and checks
 * what reaches the document. The placement functions return the dialog while it is still open, so
 * a test can type, choose and press buttons before an answer exists. Accepting passes the answer
 * to the harness's controller, which adds the element at the clicked point; cancelling leaves the
 * document alone. The tests look at both ends, the dialog's own result and the document, because
 * the two can differ, for example in trimming.
 */
#include "src/editor/viewer_inspector_fields.h"
#include "src/editor/viewer_marker_dialog.h"
#include "src/editor/viewer_text_note_dialog.h"

#include "tests/editor_widgets/editor_widget_harness.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using namespace editor_widget_test;

// The coordinates differ from each other, so swapped x and y would show up in the position checks.
const NormalizedPoint kClicked { 0.25, 0.75 };

class PlacementDialogs : public EditorWidgetTest
{
protected:
    // Every test starts from an empty document, so element counts can be compared with plain
    // numbers.
    void SetUp() override
    {
        start(fixtures::emptyDocument());
        controller->setTool(ViewerEditorTool::marker);
    }

    // The events are processed before returning, so that showing, layout and focus have taken
    // effect when a test inspects the dialog.
    ViewerMarkerDialog *openMarkerDialog()
    {
        ViewerMarkerDialog *dialog = placeMarkerWithDialog(nullptr, controller.get(), kClicked);
        dialog->resize(900, 700);
        QApplication::processEvents();
        return dialog;
    }

    ViewerTextNoteDialog *openTextDialog()
    {
        // SetUp chose the marker tool, and a placed element switches back to select, so the text
        // tool is set on each opening.
        controller->setTool(ViewerEditorTool::text);
        ViewerTextNoteDialog *dialog = placeTextWithDialog(nullptr, controller.get(), kClicked);
        dialog->resize(900, 700);
        QApplication::processEvents();
        return dialog;
    }

    // Looks up a descendant by object name and type. The key must be a terminated UTF-16 literal,
    // since its length is not passed on. A missing part is reported here with its name.
    template <typename T = QWidget> static T *part(QWidget *dialog, const char16_t *key)
    {
        T *found = dialog->findChild<T *>(QString::fromUtf16(key));
        EXPECT_NE(found, nullptr) << QString::fromUtf16(key).toStdString();
        return found;
    }

    static void choose(QComboBox *combo, const QString &text)
    {
        // findText() gives -1 for an unknown entry. The ASSERT then leaves this helper, not the
        // calling test.
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the
        // user, so the signal is sent by hand.
        Q_EMIT combo->activated(index);
    }
};

TEST_F(PlacementDialogs, TheMarkerDialogAsksForLabelNoteKindAndIcon)
{
    ViewerMarkerDialog *dialog = openMarkerDialog();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("viewer-marker-dialog"));
    EXPECT_TRUE(dialog->isVisible());
    auto *label = part<QLineEdit>(dialog, u"viewer-marker-label-field");
    // focusWidget() tells which child of the dialog holds its focus, even if the test window is
    // not the active one.
    EXPECT_EQ(dialog->focusWidget(), label);
    EXPECT_EQ(label->maxLength(), 50);
    auto *kind = part<QComboBox>(dialog, u"viewer-marker-kind-field");
    EXPECT_EQ(kind->currentText(), QStringLiteral("Točka"));
    EXPECT_EQ(kind->count(), 3);
    auto *symbol = part<QComboBox>(dialog, u"viewer-marker-symbol-field");
    EXPECT_EQ(symbol->currentText(), QStringLiteral("Označevalec"));
    EXPECT_EQ(symbol->count(), 18);
    // Index 17 is the last of the 18 symbols, so count and order are both pinned.
    EXPECT_EQ(symbol->itemText(17), QStringLiteral("Okno"));
    EXPECT_EQ(part<QPushButton>(dialog, u"viewer-marker-add")->text(), QStringLiteral("Dodaj"));
    EXPECT_EQ(part<QPushButton>(dialog, u"viewer-marker-cancel")->text(), QStringLiteral("Prekliči"));
    dialog->reject();
}

TEST_F(PlacementDialogs, DodajAddsTheEnteredMarkerAtTheClickedPointAndSelectsIt)
{
    ViewerMarkerDialog *dialog = openMarkerDialog();
    part<QLineEdit>(dialog, u"viewer-marker-label-field")->setText(QStringLiteral("  Omarica "));
    part<QPlainTextEdit>(dialog, u"viewer-marker-note-field")->setPlainText(QStringLiteral("Glavna varovalka"));
    choose(part<QComboBox>(dialog, u"viewer-marker-kind-field"), QStringLiteral("Podrobnost"));
    choose(part<QComboBox>(dialog, u"viewer-marker-symbol-field"), QStringLiteral("Električna omarica"));
    part<QPushButton>(dialog, u"viewer-marker-add")->click();

    // The dialog reports the label as typed, spaces included, while the document below holds
    // "Omarica": trimming happens on the way into the document. Reading the dialog here also
    // requires that it is not deleted during the click.
    EXPECT_EQ(dialog->marker(),
        (ViewerMarkerDialogResult { SketchMarkerKind::detail, QStringLiteral("  Omarica "),
            QStringLiteral("Glavna varovalka"), SketchMarkerSymbol::electricalPanel }));
    ASSERT_EQ(document().markers.size(), 1);
    const SketchMarker &marker = document().markers.first();
    EXPECT_EQ(marker.label, QStringLiteral("Omarica"));
    EXPECT_EQ(marker.note, QStringLiteral("Glavna varovalka"));
    EXPECT_EQ(marker.kind, SketchMarkerKind::detail);
    EXPECT_EQ(marker.symbol, SketchMarkerSymbol::electricalPanel);
    EXPECT_EQ(marker.position.x, kClicked.x);
    EXPECT_EQ(marker.position.y, kClicked.y);
    EXPECT_EQ(controller->selection(), (SketchSelection { SketchElementKind::marker, 0 }));
    // Placing ends the marker tool, so the next click on the sketch selects instead of adding
    // another marker.
    EXPECT_EQ(controller->tool(), ViewerEditorTool::select);
}

TEST_F(PlacementDialogs, ClosingTheMarkerDialogAnyOtherWayAddsNothing)
{
    for (const char16_t *way : { u"viewer-modal-close-button", u"viewer-marker-cancel" }) {
        ViewerMarkerDialog *dialog = openMarkerDialog();
        part<QLineEdit>(dialog, u"viewer-marker-label-field")->setText(QStringLiteral("Vtičnica"));
        // QAbstractButton as the common base lets one line press both buttons, whatever their
        // concrete classes.
        part<QAbstractButton>(dialog, way)->click();
        EXPECT_FALSE(dialog->marker());
        EXPECT_TRUE(document().markers.isEmpty());
    }
    ViewerMarkerDialog *dialog = openMarkerDialog();
    // Escape is the third way out. It has no button, so it is sent to the dialog itself.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(document().markers.isEmpty());
}

TEST_F(PlacementDialogs, ANoteMarkerWithoutANoteIsNotAddedButAnUnlabelledPinIs)
{
    ViewerMarkerDialog *dialog = openMarkerDialog();
    choose(part<QComboBox>(dialog, u"viewer-marker-symbol-field"), QStringLiteral("Opomba"));
    // Spaces count as no note. The dialog still closes on a click of "Dodaj", but the note marker
    // is refused and the document stays empty.
    part<QPlainTextEdit>(dialog, u"viewer-marker-note-field")->setPlainText(QStringLiteral("   "));
    part<QPushButton>(dialog, u"viewer-marker-add")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(document().markers.isEmpty());

    // Nothing is filled in this time: the preset pin symbol needs neither label nor note, so an
    // empty label is accepted.
    dialog = openMarkerDialog();
    part<QPushButton>(dialog, u"viewer-marker-add")->click();
    ASSERT_EQ(document().markers.size(), 1);
    EXPECT_EQ(document().markers.first().label, QString());
    EXPECT_EQ(document().markers.first().symbol, SketchMarkerSymbol::pin);
}

// Enter in the label or the note adds as "Dodaj" does, as in the text and layer dialogs; a note marker
// without its note stays in the dialog.
TEST_F(PlacementDialogs, EnterInTheMarkerDialogsTextsAddsTheMarkerWhenItCanBeAdded)
{
    const struct
    {
        const char16_t *field;
        const char *symbol;
        const char *note;
        // Expected both ways: true means the dialog closes with one marker added, false means it
        // stays open with none. The last two rows differ from the third by a blank or empty note
        // alone.
        bool added;
    } rows[] = {
        { u"viewer-marker-label-field", "Označevalec", "", true },
        { u"viewer-marker-note-field", "Označevalec", "Pod oknom", true },
        { u"viewer-marker-label-field", "Opomba", "Zamakanje", true },
        { u"viewer-marker-label-field", "Opomba", "  ", false },
        { u"viewer-marker-note-field", "Opomba", "", false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.field).toStdString() + " " + row.symbol + " '" + row.note + "'");
        // A new document for each row keeps the expected count at 0 or 1 instead of adding up over
        // the rows. The tool is set again to go with the fresh start.
        start(fixtures::emptyDocument());
        controller->setTool(ViewerEditorTool::marker);
        ViewerMarkerDialog *dialog = openMarkerDialog();
        part<QLineEdit>(dialog, u"viewer-marker-label-field")->setText(QStringLiteral("Vlaga"));
        part<QPlainTextEdit>(dialog, u"viewer-marker-note-field")->setPlainText(QString::fromUtf8(row.note));
        choose(part<QComboBox>(dialog, u"viewer-marker-symbol-field"), QString::fromUtf8(row.symbol));
        // Taken as a plain QWidget because the key names a single-line field in some rows and a
        // multi-line one in others.
        QWidget *field = part(dialog, row.field);
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(dialog->isVisible(), !row.added);
        EXPECT_EQ(document().markers.size(), row.added ? 1 : 0);
        // EXPECT does not stop the test, so the list is checked again before first() is called on
        // it.
        if (row.added && !document().markers.isEmpty()) {
            EXPECT_EQ(document().markers.first().label, QStringLiteral("Vlaga"));
        }
        // Refused rows leave their dialog open. It is closed before the next row starts over.
        if (dialog->isVisible())
            dialog->reject();
    }
}

TEST_F(PlacementDialogs, AMarkerForAControllerThatHasGoneIsDropped)
{
    ViewerMarkerDialog *dialog = openMarkerDialog();
    // The controller dies while the dialog is open. The click must then neither reach it nor
    // crash, though the dialog still reports the entered marker.
    controller.reset();
    part<QPushButton>(dialog, u"viewer-marker-add")->click();
    EXPECT_TRUE(dialog->marker());
}

TEST_F(PlacementDialogs, TheTextDialogAddsTheTextOnEnterOrDodaj)
{
    for (bool byEnter : { true, false }) {
        ViewerTextNoteDialog *dialog = openTextDialog();
        EXPECT_EQ(dialog->objectName(), QStringLiteral("viewer-text-note-dialog"));
        auto *field = part<QLineEdit>(dialog, u"viewer-text-note-field");
        EXPECT_EQ(dialog->focusWidget(), field);
        EXPECT_EQ(field->maxLength(), 120);
        // The two passes use different texts, so last() cannot match the note left by the first
        // pass. Both notes stay in the document, hence the count of 2 after the loop.
        field->setText(byEnter ? QStringLiteral("Nosilni zid") : QStringLiteral("Okno odpira navzven"));
        if (byEnter)
            QTest::keyClick(field, Qt::Key_Return);
        else
            part<QPushButton>(dialog, u"viewer-text-note-add")->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->enteredText(), field->text());
        EXPECT_EQ(document().textNotes.last().text, field->text());
        EXPECT_EQ(controller->tool(), ViewerEditorTool::select);
    }
    EXPECT_EQ(document().textNotes.size(), 2);
}

TEST_F(PlacementDialogs, TheTextDialogAddsNothingForBlankTextOrWhenCancelled)
{
    ViewerTextNoteDialog *dialog = openTextDialog();
    part<QLineEdit>(dialog, u"viewer-text-note-field")->setText(QStringLiteral("    "));
    part<QPushButton>(dialog, u"viewer-text-note-add")->click();
    // Blank text is still an answer from the dialog: enteredText() holds the four spaces, and the
    // note is refused after that. Cancelling gives no answer at all, so the optional is empty. The
    // single check at the end covers both passes.
    EXPECT_EQ(dialog->enteredText(), QStringLiteral("    "));

    dialog = openTextDialog();
    part<QLineEdit>(dialog, u"viewer-text-note-field")->setText(QStringLiteral("Zapis"));
    part<QPushButton>(dialog, u"viewer-text-note-cancel")->click();
    EXPECT_FALSE(dialog->enteredText());
    EXPECT_TRUE(document().textNotes.isEmpty());
}

} // namespace
