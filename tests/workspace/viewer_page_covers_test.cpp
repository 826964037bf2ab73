// Project covers on the home screen, with a fake gateway and the real cover store in the test's folder:
// which stored covers a refresh shows, the published card images that replace them, stale loads, and
// the owner's choice of a cover through the picker.

#include "src/workspace/viewer_page.h"

#include "src/errors/viewer_failures.h"
#include "src/home/cloud_project_cover_picker_dialog.h"
#include "src/settings/viewer_settings_store.h"
#include "tests/support/await_blocking.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_cloud_gateway.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screenshot_path.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

// The project id of the fixture builder's packages.
const QString kProject = QStringLiteral("project-1");

// Keeps the window up for a person to take a screenshot, when ZORVEL_TEST_SCREENSHOT_PAUSE_MS asks.
void holdForScreenshot()
{
    // An unset or non-numeric variable reads as 0, so ordinary runs skip the pause entirely.
    if (const int pause = qEnvironmentVariableIntValue("ZORVEL_TEST_SCREENSHOT_PAUSE_MS"); pause > 0)
        runFor(std::chrono::milliseconds(pause));
}

// Encodes in memory through a buffer that writes into the returned array. JPEG is lossy, so tests
// compare these pictures byte for byte with the same array, or by colour with a tolerance, but not
// pixel for pixel with the source.
QByteArray jpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

// A valid 720 x 405 cover of one colour.
QByteArray coverJpeg(QColor color)
{
    // The size matches the width and height that selecting() writes into the card image metadata,
    // so bytes and metadata agree.
    QImage image(720, 405, QImage::Format_RGB32);
    image.fill(color);
    return jpeg(image);
}

// Bytes that don't decode give an invalid colour, whose channels read as 0. A comparison with
// kRed, kGreen or kBlue then fails, because each has a channel of 160 or more, far outside the
// tolerance.
QColor centreColor(const QByteArray &jpegBytes)
{
    const QImage image = QImage::fromData(jpegBytes);
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// Compares channel by channel, with the limit included. Against kGreen (40, 160, 60), a decoded
// (44, 157, 66) differs by 4, 3 and 6 and matches; kBlue (40, 60, 200) has the same red but is 100
// off in green and fails.
bool near(QColor a, QColor b, int tolerance = 20)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Builds a project with a single revision that is both the latest and the whole list, and with no
// card image selection, which is the "never chosen" state. Without an explicit digest the id is
// hashed, so each id gets its own; tests that download a package must pass the digest of the real
// file.
ViewerCloudProject coverProject(const QString &id, const QString &revisionSha = QString())
{
    ViewerCloudBackup revision;
    revision.id = id + QStringLiteral("-r");
    revision.userId = kOwner;
    revision.projectId = id;
    revision.projectName = QStringLiteral("Projekt ") + id;
    revision.revisionKey = QStringLiteral("key-") + id;
    revision.sha256 = revisionSha.isEmpty() ? sha(id.toUtf8()) : revisionSha;
    ViewerCloudProject project;
    project.projectId = id;
    project.projectName = revision.projectName;
    project.latest = revision;
    project.revisions = { revision };
    return project;
}

// The project with a selection of the picture `bytes` of `captureId`, or a tombstone without bytes.
ViewerCloudProject selecting(ViewerCloudProject project, const QString &captureId, const QByteArray &bytes,
    qint64 generation = 1, const QString &assetId = QStringLiteral("asset"))
{
    // The generation is set for a tombstone too, so a cleared choice still has a number that a
    // later one can be compared with.
    ViewerCloudProjectCardImageSelection selection;
    selection.userId = project.latest.userId;
    selection.projectId = project.projectId;
    selection.generation = generation;
    // Empty bytes leave the image unset. A selection without an image means the choice was
    // cleared, which is a different state from a project that has no selection at all.
    if (!bytes.isEmpty()) {
        ViewerCloudProjectCardImageMetadata image;
        // The project id is part of the asset id because the fake gateway's pictures are looked up
        // by asset id. Projects p0 and p1 get "asset-p0" and "asset-p1" and don't overwrite each
        // other.
        image.assetId = assetId + u'-' + project.projectId;
        image.userId = project.latest.userId;
        image.projectId = project.projectId;
        image.captureId = captureId;
        image.byteLength = bytes.size();
        // Length and digest come from the actual bytes. Two pictures of the same capture therefore
        // differ in digest, which is what decides whether a stored cover still matches.
        image.sha256 = sha(bytes);
        image.mediaType = QStringLiteral("image/jpeg");
        image.width = 720;
        image.height = 405;
        image.variantVersion = 1;
        image.generation = generation;
        image.selectedAt = Timestamp::now();
        selection.image = image;
    }
    project.cardImageSelection = selection;
    return project;
}

// Any two of these differ by at least 100 in some channel, well beyond the tolerances of 20 and 24
// used below, so JPEG noise can't turn one into another.
const QColor kRed(200, 40, 40);
const QColor kGreen(40, 160, 60);
const QColor kBlue(40, 60, 200);

// Gives each test its own data folder, fake gateway and cover store, and builds the page only on
// request, so a test can first seed the store and the gateway. Member order matters: the folders
// exist before the environment variables that name them, the variables are set before the store
// asks for its default root, and the page, declared last, is destroyed first while everything it
// uses still exists.
class ViewerPageCoversTest : public ::testing::Test
{
protected:
    ScopedTemporaryFolder data;
    // Holds the packages and screenshots a test writes, apart from the application data and
    // extraction folders below `data`.
    ScopedTemporaryFolder files;
    ScopedEnvironmentVariable localAppData { "LOCALAPPDATA", data.path().toUtf8() };
    // Packages the page opens extract below the test's own temporary folder.
    QString temporary = [this] {
        QDir(data.path()).mkpath(QStringLiteral("tmp"));
        return data.path() + QStringLiteral("/tmp");
    }();
    // Qt takes its temporary path from TMPDIR on Unix, so extractionFolders() counts only folders
    // made by this test and not those of other processes.
    ScopedEnvironmentVariable temporaryFolder { "TMPDIR", temporary.toUtf8() };
    std::shared_ptr<FakeCloudGateway> gateway = [] {
        auto fake = std::make_shared<FakeCloudGateway>();
        fake->realService = true;
        return fake;
    }();
    // Works on the same default root as the page, so a cover saved here is found by the page, and
    // one the page saves can be read back here.
    ViewerProjectCoverStore store { ViewerProjectCoverStore::defaultStorageRootPath() };
    std::unique_ptr<ZorvelViewerPage> page;

    ZorvelViewerPageState &state() { return page->state(); }
    const ZorvelViewerPageState::Account &cloud() { return Access::account(page->state()); }

    // Fills the gateway and signs the owner in before the page is built, so the page's first
    // refresh already sees the projects. Stored covers, held loads and gateway failures have to be
    // arranged before this call as well.
    void makeLoadedPage(const QList<ViewerCloudProject> &projects)
    {
        gateway->library = library(projects);
        gateway->setAccount(account(kOwner));
        ZorvelViewerPage::Values values;
        values.cloudService = gateway;
        page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, std::make_shared<SettingsEnvironment>(data.path()));
        page->resize(1440, 900);
        page->show();
        settle();
        // Archived projects are counted too, since the page keeps them in a separate list. A
        // failed assertion here leaves only this helper, not the calling test.
        ASSERT_EQ(cloud().cloudProjects.size() + cloud().archivedCloudProjects.size(), projects.size());
    }

    // Blocks until the cover is written, so a page created next can't start before it is there.
    void storeCover(const QString &projectId, const QString &captureId, const QByteArray &bytes, const QString &owner = kOwner)
    {
        awaitBlocking(store.save(captureId, bytes, owner, projectId));
    }
    // Reads the store itself and not the page's covers, so a test can tell a cover that is merely
    // shown from one that was saved. The result is empty when the owner has no cover for the
    // project.
    std::optional<ViewerProjectCover> storedCover(const QString &projectId, const QString &owner = kOwner)
    {
        return awaitBlocking(store.load(owner, projectId));
    }

    // A package of the fixture project with photos of these colours ("capture-1" …), or of HEIC
    // photos; the cloud project whose latest revision it is.
    ViewerCloudProject packageProject(const QList<QColor> &colors, bool heic = false)
    {
        QList<fixtures::PackageFixtureCapture> captures;
        for (int index = 0; index < colors.size(); ++index) {
            QImage image(160, 120, QImage::Format_RGB32);
            image.fill(colors[index]);
            // Ids count from 1 and sort order from 0, so "capture-1" is the project's first photo.
            // The HEIC variant carries bytes that no decoder can read, leaving the package without
            // a usable photo.
            captures.append({ .id = QStringLiteral("capture-%1").arg(index + 1),
                .image = heic ? QByteArray("ftypheic not decodable here") : jpeg(image),
                .extension = heic ? QStringLiteral("heic") : QStringLiteral("jpg"),
                .sortOrder = index });
        }
        fixtures::PackageFixtureBuilder builder(captures);
        // The gateway hands out this file for a download, so each call also changes what the next
        // download returns.
        gateway->downloadedFile = builder.writeTo(files.path(), QStringLiteral("revision.zorvel"));
        QFile file(gateway->downloadedFile);
        file.open(QIODevice::ReadOnly);
        // The digest is taken from the file as written, so a download of it passes as the
        // project's latest revision. A test that wants a mismatch changes the digest afterwards.
        return coverProject(kProject, sha(file.readAll()));
    }

    // A dialog that still exists but is hidden counts as no picker, so waiting for null means
    // waiting for it to close, not for its deletion.
    CloudProjectCoverPickerDialog *picker()
    {
        auto *dialog = page->findChild<CloudProjectCoverPickerDialog *>(QStringLiteral("cloud-project-cover-picker"));
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }
    // Call this only after waiting for the picker, because it is dereferenced without a check. A
    // missing button fails the test with its key.
    void click(const QString &key)
    {
        auto *button = picker()->findChild<QAbstractButton *>(key);
        ASSERT_TRUE(button) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Folders that packages opened by the page extracted to and still hold.
    int extractionFolders() const
    {
        return int(QDir(temporary).entryList({ QStringLiteral("zorvel-viewer-*") }, QDir::Dirs | QDir::NoDotAndDotDot).size());
    }
    // Both conditions are needed. The project is marked busy before the picker appears, so a
    // missing picker alone would also be true during the download, and the busy mark can outlast
    // the dialog while the choice is being published.
    bool choiceEnded() { return !cloud().busyCloudProjectId && !picker(); }
};

// Every project starts with the same stored cover, capture "c1" in red, so the cases differ only
// in what the server selects. Capture and digest must both match for the stored cover to be shown;
// a tombstone hides it without any load.
TEST_F(ViewerPageCoversTest, StoredCoversShowOnlyWhileTheServerSelectsNothingOrTheSamePicture)
{
    const QByteArray red = coverJpeg(kRed);
    const QByteArray blue = coverJpeg(kBlue);
    struct Case
    {
        QString id;
        ViewerCloudProject project;
        bool storedShown;
        bool loadsCardImage;
    };
    const QList<Case> cases {
        { QStringLiteral("never-chosen"), coverProject(QStringLiteral("never-chosen")), true, false },
        { QStringLiteral("same-picture"), selecting(coverProject(QStringLiteral("same-picture")), QStringLiteral("c1"), red),
            true, false },
        { QStringLiteral("cleared"), selecting(coverProject(QStringLiteral("cleared")), QString(), {}), false, false },
        { QStringLiteral("other-capture"),
            selecting(coverProject(QStringLiteral("other-capture")), QStringLiteral("c2"), red), false, true },
        { QStringLiteral("other-digest"), selecting(coverProject(QStringLiteral("other-digest")), QStringLiteral("c1"), blue),
            false, true },
    };
    QList<ViewerCloudProject> projects;
    for (const Case &c : cases) {
        storeCover(c.id, QStringLiteral("c1"), red);
        projects.append(c.project);
        // The served picture is blue in both cases, even where the selection was built from red,
        // so a replaced cover can be told from the stored one by its bytes.
        if (c.loadsCardImage)
            gateway->cardImages.insert(c.project.cardImageSelection->image->assetId,
                ViewerCloudProjectCardImage { *c.project.cardImageSelection->image, blue });
    }
    // Held loads stay unanswered until the test answers them, which opens a window for checking
    // what is shown before the server's pictures arrive. It must be set before the page starts its
    // first load.
    gateway->holdCardImageLoads = true;
    makeLoadedPage(projects);
    ASSERT_TRUE(waitUntil([&] { return gateway->cardImageCalls.size() == 2; }));
    settle();

    // Before the card images arrive: only the stored covers that still match.
    QStringList asked;
    for (const auto &call : gateway->cardImageCalls)
        asked << call->project.projectId;
    // The order in which the loads start isn't part of the rule being tested, so the ids are
    // sorted before comparing.
    asked.sort();
    EXPECT_EQ(asked, (QStringList { QStringLiteral("other-capture"), QStringLiteral("other-digest") }));
    for (const Case &c : cases) {
        EXPECT_EQ(cloud().projectCovers.contains(c.id), c.storedShown) << c.id.toStdString();
        if (c.storedShown) {
            EXPECT_EQ(cloud().projectCovers.value(c.id).jpegBytes, red) << c.id.toStdString();
        }
    }

    // The server's pictures replace the stale ones on the card and in the store.
    for (const auto &call : gateway->cardImageCalls)
        call->answer(gateway->cardImages.value(call->project.cardImageSelection->image->assetId));
    // Four of the five projects end with a cover: two kept from the store and two loaded. The
    // cleared one stays without.
    ASSERT_TRUE(waitUntil([&] { return cloud().projectCovers.size() == 4; }));
    for (const QString &id : { QStringLiteral("other-capture"), QStringLiteral("other-digest") }) {
        EXPECT_EQ(cloud().projectCovers.value(id).jpegBytes, blue) << id.toStdString();
        const std::optional<ViewerProjectCover> stored = storedCover(id);
        ASSERT_TRUE(stored) << id.toStdString();
        EXPECT_EQ(stored->sha256, sha(blue));
    }
    EXPECT_EQ(cloud().projectCovers.value(QStringLiteral("other-capture")).captureId, QStringLiteral("c2"));
    EXPECT_FALSE(cloud().projectCovers.contains(QStringLiteral("cleared")));
    // The section hands the cards the covers' pictures.
    EXPECT_EQ(state().cloudLibrarySectionValues().covers.value(QStringLiteral("other-digest")), blue);
}

// Each load's answers count only while that load is the latest one for the signed-in account. Both
// cases start a load, make it outdated, and only then answer it; nothing may appear on the card or
// in the store.
TEST_F(ViewerPageCoversTest, AnOlderLoadsCardImagesAreDroppedAfterANewerLoadOrAnAccountSwitch)
{
    enum class Then { newerLoad, accountSwitch };
    for (const Then then : { Then::newerLoad, Then::accountSwitch }) {
        SCOPED_TRACE(int(then));
        // The old page goes before the account and the store change, so it can't react to the
        // preparations for the next case.
        page.reset();
        gateway->cardImageCalls.clear();
        gateway->setAccount(std::nullopt);
        const QByteArray green = coverJpeg(kGreen);
        const ViewerCloudProject chosen = selecting(coverProject(QStringLiteral("p")), QStringLiteral("c1"), green);
        const ViewerCloudProjectCardImage image { *chosen.cardImageSelection->image, green };
        // The first case ends with this cover saved. Left in place, it would match the selection,
        // be shown at once, and no card image load would start.
        awaitBlocking(store.remove(kOwner, QStringLiteral("p")));
        gateway->holdCardImageLoads = true;
        makeLoadedPage({ chosen });
        ASSERT_TRUE(waitUntil([&] { return !gateway->cardImageCalls.isEmpty(); }));
        // The page's first refresh and the loaded page's own may each have started a load.
        runFor(std::chrono::milliseconds(100));
        // Counted rather than assumed to be one, since the number of loads started so far can
        // vary. Calls below this index are outdated, and the newer load's call lands exactly at
        // it.
        const qsizetype older = gateway->cardImageCalls.size();

        if (then == Then::newerLoad) {
            state().loadStoredProjectCovers({ chosen }, account(kOwner));
            ASSERT_TRUE(waitUntil([&] { return gateway->cardImageCalls.size() == older + 1; }));
        } else {
            gateway->setAccount(account(kOtherOwner));
            settle();
        }
        for (qsizetype index = 0; index < older; ++index)
            gateway->cardImageCalls[index]->answer(image);
        settle();
        EXPECT_TRUE(cloud().projectCovers.isEmpty());
        EXPECT_FALSE(storedCover(QStringLiteral("p")));
        // Checked for the second account as well, because a late answer could otherwise be saved
        // under whoever is signed in when it arrives.
        EXPECT_FALSE(storedCover(QStringLiteral("p"), kOtherOwner));

        if (then == Then::newerLoad) {
            // Shows that the earlier answers were dropped for their age and not for their content:
            // the same image is accepted from the newer load.
            gateway->cardImageCalls[older]->answer(image);
            ASSERT_TRUE(waitUntil([&] { return cloud().projectCovers.contains(QStringLiteral("p")); }));
            EXPECT_EQ(cloud().projectCovers.value(QStringLiteral("p")).jpegBytes, green);
            ASSERT_TRUE(storedCover(QStringLiteral("p")));
        }
    }
}

// Answers the held loads one by one to see that a finished load frees exactly one slot for the
// next.
TEST_F(ViewerPageCoversTest, TenCardImagesLoadFourAtATime)
{
    const QByteArray green = coverJpeg(kGreen);
    QList<ViewerCloudProject> projects;
    for (int index = 0; index < 10; ++index) {
        projects.append(selecting(coverProject(QStringLiteral("p%1").arg(index)), QStringLiteral("c1"), green));
        const auto &image = *projects.last().cardImageSelection->image;
        gateway->cardImages.insert(image.assetId, ViewerCloudProjectCardImage { image, green });
    }
    gateway->holdCardImageLoads = true;
    makeLoadedPage(projects);
    ASSERT_TRUE(waitUntil([&] { return gateway->cardImageCalls.size() == 4; }));
    settle();
    // Checked again after settling, since the wait above would also end at a moment when a fifth
    // call was just about to follow.
    EXPECT_EQ(gateway->cardImageCalls.size(), 4);
    for (int answered = 0; answered < 10; ++answered) {
        const auto call = gateway->cardImageCalls[answered];
        call->answer(gateway->cardImages.value(call->project.cardImageSelection->image->assetId));
        ASSERT_TRUE(waitUntil([&] { return cloud().projectCovers.size() == answered + 1; }));
        settle();
        // After the first answer (answered = 0) five calls have been made, one done and four
        // running. After the sixth (answered = 5) all ten are out, and the count stays at 10.
        EXPECT_EQ(gateway->cardImageCalls.size(), std::min(10, answered + 5));
    }
}

TEST_F(ViewerPageCoversTest, CancellingThePickerChangesNothingAndReleasesTheDownloadedPackage)
{
    const ViewerCloudProject target = packageProject({ kRed, kGreen });
    makeLoadedPage({ target });
    state().chooseCloudProjectCover(target);
    // The project is busy as soon as the call returns, before the download has finished or the
    // picker exists.
    EXPECT_EQ(cloud().busyCloudProjectId, kProject);
    ASSERT_TRUE(waitUntil([&] { return picker() != nullptr; }));
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Izberi eno fotografijo za projektno kartico."));
    EXPECT_EQ(gateway->downloads.size(), 1);
    EXPECT_EQ(cloud().busyCloudProjectId, kProject);
    // The extracted package must stay while the picker is open, because the picker takes its
    // photos from it.
    EXPECT_EQ(extractionFolders(), 1);

    click(QStringLiteral("cloud-project-cover-cancel"));
    // The folder is removed as part of ending the choice, possibly after the dialog closes, so
    // both are waited for.
    ASSERT_TRUE(waitUntil([&] { return choiceEnded() && extractionFolders() == 0; }));
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Izberi eno fotografijo za projektno kartico."));
    EXPECT_FALSE(state().statusIsError());
    EXPECT_TRUE(gateway->cardImageSelects.isEmpty());
    EXPECT_TRUE(gateway->cardImageClears.isEmpty());
    EXPECT_TRUE(cloud().projectCovers.isEmpty());
    EXPECT_FALSE(storedCover(kProject));
    // Compares the whole project, so a change to its selection or revisions would show up too.
    EXPECT_EQ(cloud().cloudProjects.value(0), target);
}

TEST_F(ViewerPageCoversTest, ChoosingAPhotoPublishesStoresAndShowsItsCover)
{
    const ViewerCloudProject target = packageProject({ kRed, kGreen, kBlue });
    makeLoadedPage({ target });
    state().chooseCloudProjectCover(target);
    ASSERT_TRUE(waitUntil([&] { return picker() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] {
        // Tiles load their photos separately, so the test waits for all three before taking the
        // picture.
        for (const char *id : { "capture-1", "capture-2", "capture-3" })
            if (picker()->tilePhoto(QString::fromLatin1(id)) != CloudProjectCoverPickerDialog::TilePhoto::shown)
                return false;
        return true;
    }));
    page->grab().save(screenshotPath(files.path(), QStringLiteral("cloud-project-cover-picker-over-page.png")));
    holdForScreenshot();
    click(QStringLiteral("cloud-project-cover-option-capture-2"));
    ASSERT_TRUE(waitUntil([&] { return choiceEnded() && extractionFolders() == 0; }));

    EXPECT_EQ(state().statusMessage(), QStringLiteral("Projektna slika za »Projekt project-1« je sinhronizirana."));
    EXPECT_FALSE(state().statusIsError());
    ASSERT_EQ(gateway->cardImageSelects.size(), 1);
    const auto &sent = gateway->cardImageSelects[0];
    EXPECT_EQ(sent.captureId, QStringLiteral("capture-2"));
    EXPECT_EQ(QImage::fromData(sent.jpegBytes).size(), QSize(720, 405));
    // The fixture photo is one solid green, so its centre stays green after scaling or cropping to
    // the card's size. Red or blue here would mean the wrong capture was sent.
    EXPECT_TRUE(near(centreColor(sent.jpegBytes), kGreen));

    const std::optional<ViewerProjectCover> stored = storedCover(kProject);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->captureId, QStringLiteral("capture-2"));
    EXPECT_EQ(stored->jpegBytes, sent.jpegBytes);
    // The card, the store and the request to the server must hold the same picture, so the shown
    // cover is compared as a whole with the stored one.
    EXPECT_EQ(cloud().projectCovers.value(kProject), *stored);
    const auto &selection = cloud().cloudProjects.value(0).cardImageSelection;
    ASSERT_TRUE(selection && selection->image);
    EXPECT_EQ(selection->image->captureId, QStringLiteral("capture-2"));
    EXPECT_EQ(selection->image->sha256, stored->sha256);
}

// The stored cover is removed in all three cases, but the server is asked to clear only when it
// has an image selected. With nothing selected or an earlier tombstone, a request would raise the
// generation for no change.
TEST_F(ViewerPageCoversTest, GoingBackToTheFirstPhotoClearsOnlyASelectedImageAndAlwaysTheStoredCover)
{
    const QByteArray red = coverJpeg(kRed);
    struct Case
    {
        const char *name;
        bool imageSelected;
        bool tombstone;
    };
    for (const Case c : { Case { "never chosen", false, false }, Case { "earlier tombstone", false, true },
             Case { "image selected", true, false } }) {
        SCOPED_TRACE(c.name);
        page.reset();
        gateway->setAccount(std::nullopt);
        gateway->cardImageClears.clear();
        ViewerCloudProject target = packageProject({ kRed, kGreen });
        if (c.imageSelected)
            target = selecting(target, QStringLiteral("capture-1"), red, 4);
        if (c.tombstone)
            target = selecting(target, QString(), {}, 7);
        // Stored even in the tombstone case, where the page doesn't show it, so the check below
        // proves that the reset deletes it from disk and not just from the card.
        storeCover(kProject, QStringLiteral("capture-1"), red);
        makeLoadedPage({ target });
        state().chooseCloudProjectCover(target);
        ASSERT_TRUE(waitUntil([&] { return picker() != nullptr; }));
        if (c.imageSelected) {
            // The current cover is the marked tile.
            auto *current = picker()->findChild<QAbstractButton *>(QStringLiteral("cloud-project-cover-option-capture-1"));
            ASSERT_TRUE(current);
            EXPECT_TRUE(current->property("selectedCover").toBool());
            ASSERT_TRUE(waitUntil([&] {
                return picker()->tilePhoto(QStringLiteral("capture-2")) == CloudProjectCoverPickerDialog::TilePhoto::shown
                    && picker()->tilePhoto(QStringLiteral("capture-1")) == CloudProjectCoverPickerDialog::TilePhoto::shown;
            }));
            holdForScreenshot();
        }
        click(QStringLiteral("cloud-project-cover-reset"));
        ASSERT_TRUE(waitUntil([&] { return choiceEnded() && extractionFolders() == 0; }));

        EXPECT_EQ(state().statusMessage(),
            QStringLiteral("Projektna kartica ponovno uporablja prvo fotografijo projekta."));
        // The recorded calls are emptied at the start of each case, so this counts only the clear
        // made by this one.
        EXPECT_EQ(gateway->cardImageClears.size(), c.imageSelected ? 1 : 0);
        EXPECT_FALSE(storedCover(kProject));
        EXPECT_FALSE(cloud().projectCovers.contains(kProject));
        const auto &selection = cloud().cloudProjects.value(0).cardImageSelection;
        if (c.imageSelected) {
            ASSERT_TRUE(selection);
            EXPECT_FALSE(selection->image);
            // The selection started at generation 4, and clearing it gives a tombstone one
            // generation later, not a missing selection.
            EXPECT_EQ(selection->generation, 5);
        } else {
            // The untouched selection is still empty for "never chosen" and still a tombstone at
            // generation 7 for the other case.
            EXPECT_EQ(selection, target.cardImageSelection);
        }
    }
}

TEST_F(ViewerPageCoversTest, AProjectOpenAtItsLatestRevisionOffersTheOpenPackageWithoutADownload)
{
    const ViewerCloudProject target = packageProject({ kRed, kGreen, kBlue });
    makeLoadedPage({ target });
    ZorvelViewerPageState::OpenOptions options;
    // Owner and project id tie the opened file to the cloud project. Its digest equals that of the
    // latest revision, so the picker can use the open package.
    options.cloudOwnerId = kOwner;
    options.cloudProjectId = kProject;
    awaitBlocking(state().openPath(gateway->downloadedFile, options));
    ASSERT_TRUE(state().workingCopy().package);
    // The tab's own extraction is the baseline. The choice may neither add a folder nor remove
    // this one.
    const int openFolders = extractionFolders();

    state().chooseCloudProjectCover(target);
    ASSERT_TRUE(waitUntil([&] { return picker() != nullptr; }));
    EXPECT_TRUE(gateway->downloads.isEmpty());
    EXPECT_EQ(extractionFolders(), openFolders);
    for (const char *id : { "capture-1", "capture-2", "capture-3" })
        EXPECT_TRUE(picker()->findChild<QAbstractButton *>(QStringLiteral("cloud-project-cover-option-") + QString::fromLatin1(id)));
    click(QStringLiteral("cloud-project-cover-option-capture-3"));
    // Unlike the other tests, this one doesn't wait for the folders to reach zero, because the tab
    // still holds its package.
    ASSERT_TRUE(waitUntil([&] { return choiceEnded(); }));
    ASSERT_EQ(gateway->cardImageSelects.size(), 1);
    EXPECT_TRUE(near(centreColor(gateway->cardImageSelects[0].jpegBytes), kBlue));
    // The tab's package is still the tab's: its folder and photos stay.
    EXPECT_EQ(extractionFolders(), openFolders);
    ASSERT_TRUE(state().workingCopy().package);
    EXPECT_TRUE(QFile::exists(state().workingCopy().package->captures.value(0).sourcePath));
}

// The cases fail at different stages. An unusable or foreign package ends the choice before a
// picker opens, while the two conflicts come from the server after a photo is clicked. All end
// with the same prefix, an error status and no cover.
TEST_F(ViewerPageCoversTest, FailuresEndInTheErrorStatusWithTheMappersText)
{
    enum class Failure { onlyHeic, conflict, headMoved, foreignPackage };
    const struct
    {
        Failure failure;
        const char *text;
    } cases[] = {
        { Failure::onlyHeic, "Projekt nima fotografije JPEG, PNG ali WebP, ki jo Viewer lahko uporabi." },
        { Failure::conflict, "Slika projekta se je spremenila na drugi napravi. Osveži projekt in ponovno izberi sliko." },
        { Failure::headMoved, "Projekt je bil posodobljen na drugi napravi. Osveži projekt in ponovno izberi sliko." },
        { Failure::foreignPackage, "Preverjena revizija ne pripada izbranemu projektu." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        page.reset();
        gateway->setAccount(std::nullopt);
        // The gateway is shared by all cases, so the exception of the previous one has to be taken
        // out first.
        gateway->cardImageFailure = nullptr;
        ViewerCloudProject target = packageProject({ kRed, kGreen }, c.failure == Failure::onlyHeic);
        // The file that will be downloaded stays as it is; only the expected digest changes, so
        // the two no longer agree.
        if (c.failure == Failure::foreignPackage)
            target.latest.sha256 = sha("another revision");
        // The exception's flag picks the text: true means the project's latest revision moved on,
        // false that only its picture was changed elsewhere.
        if (c.failure == Failure::conflict || c.failure == Failure::headMoved)
            gateway->cardImageFailure = std::make_exception_ptr(
                ViewerCloudProjectCardImageConflictException(c.failure == Failure::headMoved));
        makeLoadedPage({ target });
        state().chooseCloudProjectCover(target);
        if (c.failure == Failure::conflict || c.failure == Failure::headMoved) {
            ASSERT_TRUE(waitUntil([&] { return picker() != nullptr; }));
            click(QStringLiteral("cloud-project-cover-option-capture-1"));
        }
        ASSERT_TRUE(waitUntil([&] { return choiceEnded() && extractionFolders() == 0; }));
        EXPECT_EQ(state().statusMessage(),
            QStringLiteral("Projektne slike ni bilo mogoče nastaviti: ") + QString::fromUtf8(c.text));
        EXPECT_TRUE(state().statusIsError());
        EXPECT_FALSE(storedCover(kProject));
        EXPECT_FALSE(cloud().projectCovers.contains(kProject));
    }
    gateway->cardImageFailure = nullptr;
}

// The picker stays open after the sign-out, so a photo can still be clicked. The choice then ends
// quietly: nothing is sent or saved, the package is released, and no error is reported.
TEST_F(ViewerPageCoversTest, SigningOutWhileThePickerIsOpenAppliesNothing)
{
    const ViewerCloudProject target = packageProject({ kRed, kGreen });
    makeLoadedPage({ target });
    state().chooseCloudProjectCover(target);
    ASSERT_TRUE(waitUntil([&] { return picker() != nullptr; }));
    gateway->setAccount(std::nullopt);
    settle();
    ASSERT_TRUE(picker());
    click(QStringLiteral("cloud-project-cover-option-capture-2"));
    ASSERT_TRUE(waitUntil([&] { return choiceEnded() && extractionFolders() == 0; }));
    EXPECT_TRUE(gateway->cardImageSelects.isEmpty());
    EXPECT_FALSE(storedCover(kProject));
    EXPECT_TRUE(cloud().projectCovers.isEmpty());
    EXPECT_FALSE(state().statusIsError());
}

// The cover and the preview come from different places, so the card must combine them: the picture
// from the stored cover and the photo count from the preview.
TEST_F(ViewerPageCoversTest, ACardShowsItsCoverWithThePreviewsPhotoCount)
{
    const QByteArray green = coverJpeg(kGreen);
    const ViewerCloudProject target = coverProject(QStringLiteral("hisa"));
    storeCover(target.projectId, QStringLiteral("c1"), green);
    // A contact sheet of three photos whose first tile is red.
    QImage sheet(720, 405, QImage::Format_RGB32);
    // Solid red, a colour the cover doesn't contain, so any red pixel in the strip would come from
    // the preview.
    sheet.fill(kRed);
    gateway->previews.insert(target.latest.sha256, ViewerCloudProjectPreview { target.latest.sha256, 3, jpeg(sheet) });
    makeLoadedPage({ target });
    // Waits for the preview as well as the cover. Without it, the card could look right only
    // because the red sheet hadn't arrived yet.
    ASSERT_TRUE(waitUntil([&] {
        return cloud().projectCovers.contains(target.projectId) && cloud().cloudPreviews.contains(target.projectId);
    }));
    QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")), Qt::LeftButton);
    QWidget *strip = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        strip = page->findChild<QWidget *>(QStringLiteral("cloud-preview-hisa"));
        return strip && strip->isVisible();
    }));
    QWidget *count = page->findChild<QWidget *>(QStringLiteral("cloud-preview-count-semantics-hisa"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->accessibleName(), QStringLiteral("3 fotografije"));
    settle();
    const QImage shot = page->grab().toImage();
    shot.save(screenshotPath(files.path(), QStringLiteral("cloud-card-with-cover.png")));
    holdForScreenshot();
    const QRect area = drawnRect(shot, *page, *strip);
    ASSERT_FALSE(area.isEmpty());
    // A 60 x 40 block around the strip's centre, 2400 pixels, of which more than 2160 must be
    // green. The block keeps the strip's edges and whatever is drawn there out of the count.
    const QRect middle(area.center() - QPoint(30, 20), QSize(60, 40));
    EXPECT_GT(pixelsNear(shot, middle, kGreen, 24), middle.width() * middle.height() * 9 / 10);
    // Searches the whole strip and not only the middle, so a preview tile showing at an edge would
    // be found too.
    EXPECT_EQ(pixelsNear(shot, area, kRed, 24), 0);
}

} // namespace
