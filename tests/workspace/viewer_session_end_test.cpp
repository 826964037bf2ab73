// The desktop session's end with an unsaved edit: the edit is kept first; the user, when the session
// manager lets the viewer ask, may go on (the window then closes without a second question, the copy
// kept) or cancel the logout (the copy goes, and a later close asks as ever).

#include "src/workspace/viewer_recovery_store.h"
#include "src/workspace/viewer_session_end.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "tests/support/event_loop_wait.h"
#include "tests/workspace/viewer_page_fixture.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

namespace {

class ViewerSessionEndTest : public ViewerPageFixture
{
};

} // namespace

TEST_F(ViewerSessionEndTest, TheEditIsKeptAndTheUserMayGoOnOrCancelTheLogout)
{
    const struct
    {
        const char *name;
        bool mayInteract;
        bool goOn;
        bool cancelled;
        bool kept;
        // A file stands where the copies' folder belongs: nothing can be kept.
        bool storeBlocked = false;
    } cases[] = {
        {"nobody may be asked", false, false, false, true},
        {"the user goes on", true, true, false, true},
        {"the user cancels the logout", true, false, true, false},
        {"nothing could be kept and the user goes on", true, true, false, false, true},
    };
    const QString package = photoPackage(hues(1)).writeTo(files.path(), QStringLiteral("hisa.zorvel"));
    const ViewerRecoveryStore store(ViewerRecoveryStore::defaultFolder());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile blocker(store.folder());
        if (c.storeBlocked) {
            QDir(store.folder()).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(QFileInfo(store.folder()).path()));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            blocker.close();
        }
        ZorvelViewerApp app(ZorvelViewerApp::Values{.showLaunchIntro = false, .initialPaths = {package}});
        app.resize(1400, 900);
        app.show();
        auto *page = qobject_cast<ZorvelViewerPage *>(app.page());
        ZorvelViewerPageState &state = page->state();
        ASSERT_TRUE(waitUntil([&] { return !state.busy() && state.workingCopy().capture; }));
        const std::shared_ptr<ViewerEditController> editor = state.ensureEditorFor(*state.workingCopy().capture);
        editor->setTool(ViewerEditorTool::line);
        editor->beginLineDraft({0.1, 0.2});
        editor->updateLineDraft({0.9, 0.2});
        ASSERT_TRUE(editor->commitLineDraft());

        bool asked = false;
        const bool cancelled = viewerAnswerSessionEnd(
            &app, [&] { return c.mayInteract; },
            [&](QDialog &dialog) {
                asked = true;
                const auto *text = dialog.findChild<QLabel *>(QStringLiteral("viewer-discard-changes-text"));
                EXPECT_TRUE(text
                    && text->text().contains(c.storeBlocked ? QStringLiteral("ni bilo mogoče")
                                                            : QStringLiteral("ob naslednjem zagonu")));
                return c.goOn;
            });
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(asked, c.mayInteract);
        EXPECT_EQ(store.list().size(), c.kept ? 1 : 0);

        // The session's end closes the window: without a question while the copy holds the edit, or
        // once the user agreed to lose it.
        const bool closesAtOnce = c.kept || (c.storeBlocked && c.goOn);
        EXPECT_EQ(app.close(), closesAtOnce);
        EXPECT_EQ(store.list().size(), c.kept ? 1 : 0);
        if (!closesAtOnce) {
            QDialog *question = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                question = app.findChild<QDialog *>(QStringLiteral("viewer-discard-changes-dialog"));
                return question && question->isVisible();
            }));
            question->reject();
        }
        settle();
        for (const ViewerRecoveryEntry &entry : store.list())
            store.remove(entry.copy.id);
        if (c.storeBlocked)
            blocker.remove();
    }
}
