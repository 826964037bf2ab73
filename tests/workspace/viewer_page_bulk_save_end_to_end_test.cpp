// Saving every cloud project locally through the real page against the loopback back end, with some
// of the projects' downloads failing: the status line and the result dialog say what was saved and
// what failed, with verbs that agree with their counts, and never that nothing-saved projects are
// ready for use.

#include "devcloud/dev_cloud_server.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/jpeg_photo_fixture.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

class ViewerPageBulkSaveEndToEndTest : public DevCloudDemoFixture
{
protected:
    // A small project of the demo account, "<id>" named `name`.
    void seedSmallProject(const QString &id, const QString &name)
    {
        fixtures::PackageFixtureBuilder builder(fixtures::colouredJpegPhotos(1, id + QStringLiteral("-foto-")));
        fixtures::replaceJsonText(builder.manifest, "project-1", id.toStdString());
        const QString file = builder.writeTo(root.path(), id + QStringLiteral(".zorvel"));
        server->seedRevision(demo.userId, id, name, file);
    }

    // Every download of `projectId`'s objects fails with a storage error from now on, read directly or
    // through a signed address.
    void failDownloadsOf(const QString &projectId)
    {
        const QString object
            = QStringLiteral("%1/%2/%3/*").arg(QString::fromLatin1(DevCloudServer::kBucket), demo.userId, projectId);
        const DevCloudFault fault
            = DevCloudFault::replyWith(500, R"({"statusCode":"500","error":"internal","message":"failed"})").forever();
        server->addFault(QStringLiteral("GET /storage/v1/object/") + object, fault);
        server->addFault(QStringLiteral("POST /storage/v1/object/sign/") + object, fault);
    }
};

// Five projects; each row lets the first `failed` of them fail. The rows run with ever fewer failures,
// so that a project whose download failed has never been saved before (a saved revision would come
// from the package cache).
TEST_F(ViewerPageBulkSaveEndToEndTest, TheResultSaysWhatWasSavedAndWhatFailedWithVerbsThatAgree)
{
    const QStringList failing { QStringLiteral("dodatni-a"), QStringLiteral("dodatni-b"), QStringLiteral("dodatni-c"),
        kHouse, QStringLiteral("neurejeno") };
    seedSmallProject(failing[0], QStringLiteral("Dodatni A"));
    seedSmallProject(failing[1], QStringLiteral("Dodatni B"));
    seedSmallProject(failing[2], QStringLiteral("Dodatni C"));
    const struct
    {
        int failed;
        const char *status; // %1: the folder
        const char *title;
        const char *summary;
    } cases[] = {
        { 5, "Noben projekt ni shranjen, 5 ni uspelo.", "Prenos ni uspel",
            "Noben projekt ni pripravljen za uporabo na tem računalniku, 5 ni uspelo." },
        { 4, "1 projekt je shranjen, 4 niso uspeli.", "Prenos je delno končan",
            "1 projekt je pripravljen za uporabo na tem računalniku, 4 niso uspeli." },
        { 3, "2 projekta sta shranjena, 3 niso uspeli.", "Prenos je delno končan",
            "2 projekta sta pripravljena za uporabo na tem računalniku, 3 niso uspeli." },
        { 2, "3 projekti so shranjeni, 2 nista uspela.", "Prenos je delno končan",
            "3 projekti so pripravljeni za uporabo na tem računalniku, 2 nista uspela." },
        { 1, "4 projekti so shranjeni, 1 ni uspel.", "Prenos je delno končan",
            "4 projekti so pripravljeni za uporabo na tem računalniku, 1 ni uspel." },
        { 0, "5 projektov je varno shranjenih v %1.", "Vsi projekti so varno shranjeni",
            "Projekti so pripravljeni za uporabo na tem računalniku." },
    };

    const std::unique_ptr<ZorvelViewerPage> page = showCloudPage(service, false);
    ZorvelViewerPageState &state = page->state();
    ASSERT_TRUE(waitUntil([&] {
        return Access::account(state).cloudLibraryLoaded && !state.busy()
            && Access::account(state).cloudProjects.size() == failing.size();
    }));
    QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    QString target;
    Access::setCloudFolderChooser(state, [&target]() -> QCoro::Task<std::optional<QString>> {
        const QString chosen = target;
        co_return chosen;
    });

    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        server->clearFaults();
        for (int i = 0; i < c.failed; ++i)
            failDownloadsOf(failing[i]);
        target = root.path() + QStringLiteral("/vse-%1").arg(c.failed);
        QDir().mkpath(target);

        QToolButton *saveAll = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            saveAll = nullptr;
            for (QToolButton *button : page->findChildren<QToolButton *>(QStringLiteral("home-cloud-download-all")))
                if (button->isVisible() && button->isEnabled())
                    saveAll = button;
            return saveAll && !state.busy() && !Access::account(state).bulkDownloadRunning;
        }));
        QTest::mouseClick(saveAll, Qt::LeftButton);
        QDialog *dialog = shownPageDialog(*page, QStringLiteral("cloud-download-all-result"));
        ASSERT_NE(dialog, nullptr);

        const QString status = QString::fromUtf8(c.status);
        EXPECT_EQ(state.statusMessage(), c.failed > 0 ? status : status.arg(target));
        EXPECT_EQ(state.statusIsError(), c.failed > 0);
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
        auto *summary = dialog->findChild<QLabel *>(QStringLiteral("cloud-download-all-summary"));
        ASSERT_NE(summary, nullptr);
        EXPECT_EQ(summary->text(), QString::fromUtf8(c.summary));
        if (c.failed > 0) {
            for (const QLabel *label : dialog->findChildren<QLabel *>())
                EXPECT_NE(label->text(), QStringLiteral("Projekti so pripravljeni za uporabo na tem računalniku."));
        }
        EXPECT_EQ(
            dialog->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^cloud-download-all-failed-"))).size(),
            c.failed);
        EXPECT_EQ(
            QDir(target).entryList({ QStringLiteral("*.zorvel") }, QDir::Files).size(), failing.size() - c.failed);
        if (c.failed == failing.size())
            page->grab().save(screenshotPath(root.path(), QStringLiteral("bulk-save-none-saved.png")));

        const QPointer<QDialog> shown = dialog;
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cloud-download-all-done")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return shown.isNull() || !shown->isVisible(); }));
    }
}

} // namespace
