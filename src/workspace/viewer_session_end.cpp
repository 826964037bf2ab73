#include "src/workspace/viewer_session_end.h"

#include "src/workspace/viewer_discard_changes_dialog.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/zorvel_viewer_app.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QSessionManager>

namespace {

QString viewerSessionEndQuestion(bool kept)
{
    return kept ? QStringLiteral("Odprti projekti vsebujejo neshranjene uredniške spremembe. Viewer jih ob odjavi "
                                 "shrani kot obnovitveno kopijo in jih ponudi ob naslednjem zagonu. Ali želiš "
                                 "nadaljevati z odjavo?")
                : QStringLiteral("Odprti projekti vsebujejo neshranjene uredniške spremembe, ki jih ni bilo mogoče "
                                 "shraniti kot obnovitveno kopijo. Ob odjavi bodo izgubljene. Ali želiš kljub temu "
                                 "nadaljevati z odjavo?");
}

} // namespace

bool viewerAnswerSessionEnd(ZorvelViewerApp *root, const std::function<bool()> &mayInteract,
    const std::function<bool(QDialog &)> &ask)
{
    static bool asking = false;
    QPointer<ZorvelViewerApp> guardRoot(root);
    auto *page = root ? qobject_cast<ZorvelViewerPage *>(root->builtPage()) : nullptr;
    if (asking || !page || !page->state().hasUnsavedTabs())
        return false;
    QPointer<ZorvelViewerPage> guard(page);
    // Kept first: whatever the answer or the session manager's patience, nothing is lost.
    const bool kept = page->state().keepRecoveryCopies();
    if (!mayInteract())
        return false;
    asking = true;
    ViewerDiscardChangesDialog dialog(root, viewerSessionEndQuestion(kept),
        kept ? QStringLiteral("Nadaljuj z odjavo") : QStringLiteral("Zavrzi in se odjavi"));
    dialog.setObjectName(QStringLiteral("viewer-session-end-dialog"));
    if (auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("viewer-discard-changes-cancel")))
        cancel->setText(QStringLiteral("Prekliči odjavo"));
    const bool goOn = ask(dialog);
    asking = false;
    if (!goOn) {
        // The viewer goes on with the edits in its tabs: the copies are not needed.
        if (guard)
            guard->state().dropKeptRecoveryCopies();
        return true;
    }
    if (!kept && guardRoot)
        guardRoot->acceptCloseWithoutQuestion();
    return false;
}

void installViewerSessionEnd(ZorvelViewerApp *root)
{
    QPointer<ZorvelViewerApp> guard(root);
    // Direct: the answer is due before Qt answers the session manager.
    QObject::connect(
        qApp, &QGuiApplication::commitDataRequest, root,
        [guard](QSessionManager &manager) {
            // The session protocol wants the answer before this handler returns (Qt already waits for
            // the session manager's leave to interact in a local loop of its own), so this one question
            // is asked modally; the page's own questions are awaited.
            const bool cancel = viewerAnswerSessionEnd(
                guard, [&manager] { return manager.allowsInteraction(); },
                [](QDialog &dialog) { return dialog.exec() == QDialog::Accepted; });
            if (cancel)
                manager.cancel();
            manager.release();
        },
        Qt::DirectConnection);
}
