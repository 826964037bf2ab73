/*
 * Drives ViewerEditController through edits, undo, redo, saves and restores, and checks what can
 * be seen from outside: revision, dirty flag, undo and redo flags, selection, change log and
 * notification count. Tests that use edit() call start() with a document first. A commit, an undo
 * and a redo each raise the revision by one, so stepping back never brings an old number back. The
 * dirty flag follows content instead: it turns false again when an undo or redo lands on what was
 * last saved. Time comes from the inherited clock, which tests move by hand.
 */
#include "tests/editor/edit_controller_harness.h"

#include "contract/model_errors.h"

#include <QRegularExpression>

using editor_test::documentWithRevision;
using editor_test::EditControllerTest;
using editor_test::photoEdit;
using editor_test::PointAt;
using ::testing::ElementsAre;

namespace {

// The measured line has index 0, so a line drawn afterwards gets index 1. The controller counts
// its revisions on from the one given here.
MeasurementDocument documentWithLine(qint64 revision)
{
    MeasurementDocument document = documentWithRevision(revision);
    document.lines = { fixtures::measuredLine(QStringLiteral("line-a")) };
    return document;
}

QStringList labels(const QList<ViewerEditChange> &changes)
{
    QStringList result;
    for (const ViewerEditChange &change : changes)
        result.append(change.label);
    return result;
}

} // namespace

class ViewerEditControllerTest : public EditControllerTest
{
protected:
    // A failure is reported at a line in here, the same for every caller, which is why callers
    // open a SCOPED_TRACE first. The validate() call shows that the document still meets the
    // model's rules after each step, undo and redo included.
    void expectState(qint64 expectedRevision, bool dirty, bool canUndo, bool canRedo)
    {
        EXPECT_EQ(revision(), expectedRevision);
        EXPECT_EQ(edit().isDirty(), dirty);
        EXPECT_EQ(edit().canUndo(), canUndo);
        EXPECT_EQ(edit().canRedo(), canRedo);
        EXPECT_NO_THROW(document().validate());
    }

    // Renames the only layer: one commit with a distinct content each time.
    void renameLayer(int number)
    {
        edit().updateLayer(QString(kDefaultSketchLayerId), { .name = QStringLiteral("Sloj %1").arg(number) });
    }
};

TEST_F(ViewerEditControllerTest, AScriptedSessionRaisesTheRevisionOnEveryStepAndIsCleanAtTheSavedContent)
{
    start(documentWithLine(5));
    {
        SCOPED_TRACE("constructed");
        expectState(5, false, false, false);
        EXPECT_EQ(edit().tool(), ViewerEditorTool::pan);
    }

    // Choosing the tool and moving the draft leave the revision alone; only the commit counts, so
    // these four calls take it from 5 to 6.
    edit().setTool(ViewerEditorTool::line);
    edit().beginLineDraft({ 0.1, 0.8 });
    edit().updateLineDraft({ 0.6, 0.8 });
    ASSERT_TRUE(edit().commitLineDraft());
    const Timestamp lineAddedAt = now;
    {
        SCOPED_TRACE("line drawn");
        expectState(6, true, true, false);
        EXPECT_EQ(edit().selection(), (SketchSelection { SketchElementKind::line, 1 }));
        EXPECT_EQ(document().updatedAt, lineAddedAt);
    }

    // Saving neither raises the revision nor drops undo steps. The signature is kept to show later
    // that undo and redo land on exactly this content.
    edit().markSnapshotSaved(document());
    const std::string savedContent = ViewerEditController::contentSignature(document());
    {
        SCOPED_TRACE("saved");
        expectState(6, false, true, false);
    }

    // The clock moves so that the new updatedAt differs from lineAddedAt. The drawn line is still
    // selected, so the update reaches index 1.
    advanceSeconds(10);
    edit().setTool(ViewerEditorTool::select);
    ASSERT_TRUE(edit().updateSelectedLine({ .valueMm = 2500, .displayUnit = MeasurementUnit::centimeter }));
    {
        SCOPED_TRACE("value entered");
        expectState(7, true, true, false);
        EXPECT_EQ(document().updatedAt, now);
        EXPECT_EQ(document().lines.at(1).valueMm, 2500);
    }

    // The revision goes forward from 7 to 8 although the content goes back to that of revision 6,
    // so the document is clean with a step left to redo.
    edit().undo();
    {
        SCOPED_TRACE("undo back to the saved content");
        expectState(8, false, true, true);
        EXPECT_EQ(ViewerEditController::contentSignature(document()), savedContent);
        EXPECT_EQ(edit().selection(), std::nullopt);
    }

    // Stepping back past the save makes the document dirty: the starting content is no longer the
    // saved one, even though nothing is left to undo.
    edit().undo();
    {
        SCOPED_TRACE("undo to the content the controller began with");
        expectState(9, true, false, true);
        EXPECT_EQ(document().lines.size(), 1);
    }

    edit().redo();
    {
        SCOPED_TRACE("redo of the line");
        expectState(10, false, true, true);
        EXPECT_EQ(ViewerEditController::contentSignature(document()), savedContent);
    }

    edit().redo();
    {
        SCOPED_TRACE("redo of the value");
        expectState(11, true, true, false);
        EXPECT_EQ(document().lines.at(1).valueMm, 2500);
    }

    // The undo makes revision 12 and clears the selection, so the line has to be selected again.
    // The colour commit, 13, then discards the waiting redo step.
    edit().undo();
    edit().select(SketchSelection { SketchElementKind::line, 0 });
    ASSERT_TRUE(edit().updateSelectedLine({ .color = SketchLineColor::red }));
    {
        SCOPED_TRACE("a commit after an undo");
        expectState(13, true, true, false);
    }

    const QList<ViewerEditChange> changes = edit().changes();
    // Undo and redo get log entries of their own, with a prefix before the label of the change
    // they step over. Revisions 13 down to 6 therefore give eight entries, newest first.
    EXPECT_EQ(labels(changes),
        (QStringList { QStringLiteral("Urejena merilna črta"), QStringLiteral("Razveljavi: Urejena merilna črta"),
            QStringLiteral("Ponovi: Urejena merilna črta"), QStringLiteral("Ponovi: Dodana merilna črta"),
            QStringLiteral("Razveljavi: Dodana merilna črta"), QStringLiteral("Razveljavi: Urejena merilna črta"),
            QStringLiteral("Urejena merilna črta"), QStringLiteral("Dodana merilna črta") }));
    EXPECT_EQ(changes.first().revision, 13);
    EXPECT_EQ(changes.last(), (ViewerEditChange { QStringLiteral("Dodana merilna črta"), lineAddedAt, 6 }));
}

TEST_F(ViewerEditControllerTest, UndoAndRedoLeaveTheToolAndTheDraftsAlone)
{
    start(documentWithLine(0));
    edit().setTool(ViewerEditorTool::select);
    edit().select(SketchSelection { SketchElementKind::line, 0 });
    ASSERT_TRUE(edit().removeSelected());
    // Tool and draft point are set after the commit, so they would be lost if undo restored more
    // than the document. The line count at the end shows that the undo really ran.
    edit().setTool(ViewerEditorTool::area);
    edit().addAreaPoint({ 0.1, 0.1 });

    edit().undo();

    EXPECT_EQ(edit().tool(), ViewerEditorTool::area);
    EXPECT_THAT(edit().draftAreaPoints(), ElementsAre(PointAt(0.1, 0.1)));
    EXPECT_EQ(document().lines.size(), 1);
}

TEST_F(ViewerEditControllerTest, TheUndoHistoryKeepsTheLastTwoHundredChanges)
{
    start(documentWithRevision(0));
    for (int i = 1; i <= 201; ++i)
        renameLayer(i);
    ASSERT_EQ(revision(), 201);

    // The oldest of the 201 steps has been dropped, so undoing all the others ends at the first
    // rename, not at the original name. The revision reaches 201 + 200 = 401.
    int undone = 0;
    while (edit().canUndo()) {
        edit().undo();
        ++undone;
    }

    EXPECT_EQ(undone, 200);
    EXPECT_EQ(document().layers.first().name, QStringLiteral("Sloj 1"));
    EXPECT_EQ(revision(), 401);
}

TEST_F(ViewerEditControllerTest, TheChangeLogKeepsFiveHundredCommitsAndUndoStepsGoBeyond)
{
    start(documentWithRevision(0));
    for (int i = 1; i <= 501; ++i)
        renameLayer(i);
    // Revisions 1 to 501 were committed and 500 entries are kept, so the entry for revision 1 is
    // gone and the oldest is 2.
    ASSERT_EQ(edit().changes().size(), 500);
    EXPECT_EQ(edit().changes().last().revision, 2);

    // These two steps add entries without trimming, 500 + 2 = 502, so 500 is no upper bound for
    // the length of the list.
    edit().undo();
    edit().redo();

    const QList<ViewerEditChange> changes = edit().changes();
    EXPECT_EQ(changes.size(), 502);
    EXPECT_EQ(changes.first().label, QStringLiteral("Ponovi: Urejen sloj"));
}

TEST_F(ViewerEditControllerTest, UndoingAPhotoCorrectionMakesThePendingPhotoDirtyAgain)
{
    start(documentWithLine(0));
    edit().applyPhotoCorrection(documentWithLine(0), "original", photoEdit(QStringLiteral("sha-1")));
    EXPECT_TRUE(edit().isDirty());

    // The second argument is the same text given to photoEdit, which marks that photo as saved
    // too. Undo leaves this saved state and redo returns to it.
    edit().markSnapshotSaved(document(), QStringLiteral("sha-1"));
    EXPECT_FALSE(edit().isDirty());

    edit().undo();
    EXPECT_TRUE(edit().isDirty());
    edit().redo();
    EXPECT_FALSE(edit().isDirty());
}

TEST_F(ViewerEditControllerTest, SavingAnotherCapturesDocumentFailsAndKeepsTheSavedState)
{
    start(documentWithLine(0));
    edit().setTool(ViewerEditorTool::select);
    edit().select(SketchSelection { SketchElementKind::line, 0 });
    ASSERT_TRUE(edit().removeSelected());
    const int before = notifications;

    // Only captureId differs from the current document, so the refusal rests on it alone. The try
    // block lets the message be checked as well, and FAIL() catches a call that throws nothing.
    MeasurementDocument foreign = document();
    foreign.captureId = QStringLiteral("capture-2");
    try {
        edit().markSnapshotSaved(foreign);
        FAIL() << "expected a format error";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Shranjeni dokument ne pripada fotografiji."));
    }
    EXPECT_TRUE(edit().isDirty());
    EXPECT_EQ(notifications, before);
}

TEST_F(ViewerEditControllerTest, ARestoredDocumentIsOneUnsavedUndoableChange)
{
    start(documentWithLine(0));
    const MeasurementDocument saved = document();
    MeasurementDocument kept = documentWithLine(0);
    kept.lines.append(fixtures::measuredLine(QStringLiteral("line-kept"), {0.2, 0.6}, {0.8, 0.6}));
    // This number is not taken over: the restore counts on from the controller's own revision, 0 +
    // 1 = 1.
    kept.revision = 9;

    ASSERT_TRUE(edit().restoreDocument(kept, QStringLiteral("Obnovljene spremembe")));
    EXPECT_TRUE(edit().isDirty());
    EXPECT_EQ(ViewerEditController::contentSignature(document()), ViewerEditController::contentSignature(kept));
    EXPECT_EQ(revision(), saved.revision + 1);
    EXPECT_EQ(edit().changes().first().label, QStringLiteral("Obnovljene spremembe"));
    EXPECT_EQ(notifications, 1);
    // The same content again is no change.
    EXPECT_FALSE(edit().restoreDocument(kept, QStringLiteral("Obnovljene spremembe")));
    edit().undo();
    EXPECT_FALSE(edit().isDirty());

    // Another capture's document is refused and changes nothing.
    MeasurementDocument foreign = kept;
    // After the undo, kept differs from the current document again, so restoring it would be a
    // real change. It is the other captureId that makes the call throw.
    foreign.captureId = QStringLiteral("capture-2");
    EXPECT_THROW(edit().restoreDocument(foreign, QStringLiteral("Obnovljene spremembe")), FormatException);
    EXPECT_FALSE(edit().isDirty());
}

TEST_F(ViewerEditControllerTest, MarkingTheSameSnapshotSavedAgainStillNotifies)
{
    start(documentWithLine(0));
    // The controller starts clean, so neither call changes the dirty flag, yet each one notifies.
    edit().markSnapshotSaved(document());
    edit().markSnapshotSaved(document());
    EXPECT_EQ(notifications, 2);
    EXPECT_FALSE(edit().isDirty());
}

TEST_F(ViewerEditControllerTest, AnInvalidDocumentIsRefusedAtConstruction)
{
    MeasurementDocument document = documentWithLine(0);
    document.lines.first().layerId = QStringLiteral("layer-missing");
    try {
        start(document);
        FAIL() << "expected a format error";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("A line references an unknown layer."));
    }
}

TEST_F(ViewerEditControllerTest, TheContentSignatureIgnoresOnlyRevisionAndTime)
{
    const MeasurementDocument document = documentWithLine(3);
    // Revision and time both change here, and the signature stays equal. That is what lets an undo
    // reach a clean state under a higher revision and a later time.
    MeasurementDocument later = document.copyWith({ .revision = 9, .updatedAt = fixtures::fixedTime(60) });
    EXPECT_EQ(ViewerEditController::contentSignature(document), ViewerEditController::contentSignature(later));

    later.lines.first().isLocked = true;
    EXPECT_NE(ViewerEditController::contentSignature(document), ViewerEditController::contentSignature(later));
}

TEST_F(ViewerEditControllerTest, SelectionsThatAreNotVisibleOrOutOfRangeAreIgnoredSilently)
{
    MeasurementDocument document = documentWithLine(0);
    SketchLayer hidden = fixtures::layer(QStringLiteral("layer-hidden"), QStringLiteral("Skrito"));
    hidden.isVisible = false;
    document.layers.append(hidden);
    MeasurementLine onHiddenLayer = fixtures::pendingLine(QStringLiteral("line-b"));
    onHiddenLayer.layerId = hidden.id;
    MeasurementLine hiddenLine = fixtures::pendingLine(QStringLiteral("line-c"));
    hiddenLine.isVisible = false;
    document.lines << onHiddenLayer << hiddenLine;
    start(document);

    const struct
    {
        const char *name;
        SketchSelection selection;
    } ignored[] = {
        { "a line on a hidden layer", { SketchElementKind::line, 1 } },
        { "a hidden line", { SketchElementKind::line, 2 } },
        { "an index past the end", { SketchElementKind::line, 3 } },
        { "a negative index", { SketchElementKind::marker, -1 } },
        { "a kind without elements", { SketchElementKind::area, 0 } },
    };
    for (const auto &row : ignored) {
        SCOPED_TRACE(row.name);
        edit().select(row.selection);
        EXPECT_EQ(edit().selection(), std::nullopt);
        EXPECT_EQ(notifications, 0);
    }

    // Selecting the current line again is no change, so two calls give one notification; clearing
    // the selection gives the second.
    edit().select(SketchSelection { SketchElementKind::line, 0 });
    edit().select(SketchSelection { SketchElementKind::line, 0 });
    EXPECT_EQ(notifications, 1);
    edit().select(std::nullopt);
    EXPECT_EQ(edit().selection(), std::nullopt);
    EXPECT_EQ(notifications, 2);
}

TEST_F(ViewerEditControllerTest, ChangingTheToolKeepsOnlyWhatTheNewToolUses)
{
    const struct
    {
        ViewerEditorTool tool;
        bool keepsAreaPoints;
        bool keepsSelection;
    } rows[] = {
        { ViewerEditorTool::area, true, true },
        { ViewerEditorTool::select, false, true },
        { ViewerEditorTool::line, false, false },
        { ViewerEditorTool::pan, false, false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(enumNameView(row.tool));
        start(documentWithLine(0));
        edit().setTool(ViewerEditorTool::select);
        edit().select(SketchSelection { SketchElementKind::line, 0 });
        edit().setTool(ViewerEditorTool::area);
        edit().addAreaPoint({ 0.2, 0.2 });
        // Selecting the line once more after adding the point, and asserting it, makes sure each
        // row has both a draft point and a selection to lose.
        edit().select(SketchSelection { SketchElementKind::line, 0 });
        ASSERT_TRUE(edit().selection().has_value());
        const int before = notifications;

        edit().setTool(row.tool);

        EXPECT_EQ(edit().draftAreaPoints().size(), row.keepsAreaPoints ? 1 : 0);
        EXPECT_EQ(edit().selection().has_value(), row.keepsSelection);
        // Choosing area while it is already active sends nothing. A switch to another tool sends
        // one notification, even when it clears both the draft and the selection.
        EXPECT_EQ(notifications, before + (row.tool == ViewerEditorTool::area ? 0 : 1));
    }
}

TEST_F(ViewerEditControllerTest, CancellingWithoutADraftDoesNothing)
{
    start(documentWithLine(0));
    edit().cancelDraft();
    EXPECT_EQ(notifications, 0);

    edit().setTool(ViewerEditorTool::line);
    edit().beginLineDraft({ 0.1, 0.1 });
    edit().cancelDraft();
    EXPECT_EQ(edit().draftLineStart(), std::nullopt);
    EXPECT_EQ(edit().draftLineEnd(), std::nullopt);
    // The first cancel added nothing; setting the tool, beginning the draft and cancelling it make
    // three.
    EXPECT_EQ(notifications, 3);
}

TEST_F(ViewerEditControllerTest, NewIdsCarryThePrefixTheTimeInMicrosecondsAndARandomNumber)
{
    start(documentWithRevision(0));
    // Fixing the clock before createLayer makes the middle of the id predictable, so only the
    // random suffix is left open.
    now = Timestamp::fromMicrosecondsSinceEpoch(1'709'622'489'123'456);
    ASSERT_TRUE(edit().createLayer(QStringLiteral("Elektrika"), SketchLineColor::red));

    const QRegularExpression pattern(QStringLiteral("^layer-1709622489123456-(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(edit().activeLayer().id);
    ASSERT_TRUE(match.hasMatch()) << edit().activeLayer().id.toStdString();
    // The limit is the largest signed 32-bit number, itself excluded. Reading the digits as 64
    // bits lets a slightly larger number fail the check instead of overflowing.
    EXPECT_LT(match.captured(1).toLongLong(), 2147483647LL);
}
