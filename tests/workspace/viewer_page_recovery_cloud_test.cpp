// Recovery copies of cloud projects against the loopback back end: the copy names the account that
// kept it, the next start offers it only to that account (never another account's copy), and opening
// it downloads the same revision and puts the edit back as an unsaved edit.

#include "src/workspace/viewer_page.h"
#include "src/workspace/viewer_recovery_store.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

// One offer of a recovery copy on the home screen.
const QString kCloudRecoveryOffer = QStringLiteral("viewer-recovery-offer");

bool recoveryLibraryReady(ZorvelViewerPageState &state)
{
    return Access::account(state).cloudLibraryLoaded && !state.busy() && state.currentCloudProject(kHouse);
}

} // namespace

using ViewerPageRecoveryCloudTest = DevCloudDemoFixture;

TEST_F(ViewerPageRecoveryCloudTest, ACloudCopyIsOfferedOnlyToItsAccountAndOpensOverTheSameRevision)
{
    // A run with an unsaved line on the house, kept as it would be at an end signal.
    ViewerRecoveryCopy copy;
    {
        const auto window = showCloudPage(service, false);
        ZorvelViewerPageState &state = window->state();
        ASSERT_TRUE(waitUntil([&] { return recoveryLibraryReady(state); }));
        state.openCloudProject(*state.currentCloudProject(kHouse));
        ASSERT_TRUE(waitUntil([&] {
            return state.sessions().size() == 1 && !state.busy() && state.workingCopy().capture
                && !Access::account(state).openingCloudProjectId;
        })) << state.statusMessage().toStdString();
        const std::shared_ptr<ViewerEditController> editor = state.ensureEditorFor(*state.workingCopy().capture);
        editor->setTool(ViewerEditorTool::line);
        editor->beginLineDraft({0.25, 0.25});
        editor->updateLineDraft({0.75, 0.5});
        ASSERT_TRUE(editor->commitLineDraft());
        ASSERT_TRUE(state.keepRecoveryCopies());
        const QList<ViewerRecoveryEntry> kept = ViewerRecoveryStore(ViewerRecoveryStore::defaultFolder()).list();
        ASSERT_EQ(kept.size(), 1);
        copy = kept.first().copy;
        ASSERT_TRUE(copy.cloud);
        EXPECT_EQ(copy.cloud->projectId, kHouse);
        EXPECT_EQ(copy.cloud->accountId, demo.userId);
        EXPECT_EQ(copy.cloud->accountEmail, demo.email);
        EXPECT_EQ(copy.sourceSha256, state.currentCloudProject(kHouse)->latest.sha256);
        ASSERT_EQ(copy.documents.size(), 1);
        EXPECT_EQ(copy.documents.first().toJson(), editor->document().toJson());
    }

    // Beside it, another account's copy of a project of its own.
    const ViewerRecoveryStore store(ViewerRecoveryStore::defaultFolder());
    ViewerRecoveryCopy foreign = copy;
    foreign.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    foreign.projectName = QStringLiteral("Tuja hiša");
    foreign.cloud = ViewerRecoveryCloudSource{kHouse, kStranger, kStranger, QStringLiteral("drugi@primer.si")};
    ASSERT_EQ(store.write(foreign), std::nullopt);

    // The next start with the demo account signed in offers its own copy only.
    const auto window = showCloudPage(service, false);
    ZorvelViewerPage &page = *window;
    ZorvelViewerPageState &state = page.state();
    ASSERT_TRUE(waitUntil([&] { return recoveryLibraryReady(state) && !shownWidgets(page, kCloudRecoveryOffer).isEmpty(); }));
    ASSERT_EQ(shownWidgets(page, kCloudRecoveryOffer).size(), 1);
    ASSERT_EQ(state.offeredRecoveryCopies().size(), 1);
    EXPECT_EQ(state.offeredRecoveryCopies().first().copy.id, copy.id);
    QWidget *offer = shownWidgets(page, kCloudRecoveryOffer).first();
    const QString details = offer->findChild<QLabel *>(QStringLiteral("viewer-recovery-details"))->text();
    EXPECT_TRUE(details.contains(demo.email)) << details.toStdString();
    for (const QLabel *label : page.findChildren<QLabel *>())
        EXPECT_FALSE(label->isVisible() && (label->text().contains(QStringLiteral("drugi@primer.si"))
            || label->text() == foreign.projectName)) << label->text().toStdString();

    // Opened: the same revision in a tab of its own, with the line back as an unsaved edit.
    QTest::mouseClick(offer->findChild<QPushButton *>(QStringLiteral("viewer-recovery-open")), Qt::LeftButton);
    const QString captureId = copy.documents.first().captureId;
    ASSERT_TRUE(waitUntil([&] {
        return !state.busy() && !Access::account(state).openingCloudProjectId && state.workingCopy().package
            && state.workingCopy().editors.contains(captureId);
    })) << state.statusMessage().toStdString();
    EXPECT_FALSE(state.statusIsError()) << state.statusMessage().toStdString();
    EXPECT_EQ(state.workingCopy().cloudProjectId, kHouse);
    EXPECT_EQ(state.workingCopy().package->sha256, copy.sourceSha256);
    const std::shared_ptr<ViewerEditController> editor = state.workingCopy().editors.value(captureId);
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(ViewerEditController::contentSignature(editor->document()),
        ViewerEditController::contentSignature(copy.documents.first()));

    // Only the opened copy is gone; the other account's stays for that account.
    ASSERT_TRUE(waitUntil([&] { return store.list().size() == 1; }));
    EXPECT_EQ(store.list().first().copy.id, foreign.id);
}
