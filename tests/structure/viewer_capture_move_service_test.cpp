/*
 * Runs a move of photos between two projects through ViewerCaptureMoveService, with real package
 * files in a temporary folder. The fixture writes and opens a source and a target package. Its
 * counting writer, and the readers built in the failure test, sit between the service and the real
 * package code, so a test can count writes or make one chosen step fail. One test follows a
 * successful move into the written files; another runs a table of failures and compares the
 * reported error with what remains on disk. TearDown disposes both inputs and then expects an
 * empty folder listing.
 */
#include "src/structure/viewer_capture_move_service.h"

#include "contract/model_errors.h"
#include "src/package/package_reader.h"
#include "tests/support/await_blocking.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Package = std::shared_ptr<const ViewerProjectPackage>;
using Artifact = std::shared_ptr<const ViewerCloudRevisionArtifact>;

// capture-1 and capture-2 share space-1; capture-3 is alone in space-2.
QString writeSourcePackage(const QString &directory)
{
    fixtures::PackageFixtureBuilder builder = fixtures::PackageFixtureBuilder::withPhotos(3);
    // Copied by value, because push_back may move the elements of the array it came from. The new
    // space keeps the other fields of the first one.
    nlohmann::ordered_json second = builder.manifest["spaces"][0];
    second["id"] = "space-2";
    builder.manifest["spaces"].push_back(second);
    // The index counts from zero, so 2 is capture-3.
    fixtures::captureEntry(builder.manifest, 2)["spaceId"] = "space-2";
    return builder.writeTo(directory, QStringLiteral("inbox.zorvel"));
}

// Another project with one photo of its own.
QString writeTargetPackage(const QString &directory)
{
    fixtures::PackageFixtureBuilder builder({ fixtures::PackageFixtureCapture {
        .id = QStringLiteral("target-photo"), .image = fixtures::PackageFixtureBuilder::placeholderImage(77) } });
    // The ids are replaced in the serialized text so that each reference changes together with the
    // record it names. The quotes in the patterns limit a match to a whole string: "space-1" is
    // not found inside "space-10".
    std::string text = builder.manifest.dump();
    for (const auto &[from, to] : { std::pair<std::string, std::string> { "\"project-1\"", "\"project-2\"" },
             { "\"folder-root\"", "\"folder-target\"" }, { "\"space-1\"", "\"space-target\"" } }) {
        // The search goes on behind the inserted text, so a replacement is not scanned again even
        // where it is longer than the original, as with folder-target for folder-root.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    builder.manifest = nlohmann::ordered_json::parse(text);
    builder.manifest["project"]["name"] = "Hiša";
    return builder.writeTo(directory, QStringLiteral("target.zorvel"));
}

QStringList packageCaptureIdsOf(const ViewerProjectPackage &package)
{
    QStringList ids;
    for (const ViewerCapture &each : package.captures)
        ids.append(each.capture.id);
    return ids;
}

// Shared by the throwing writer and the failure table. The project id in the text lets a case tell
// which of two failed writes was reported.
QString writeRefusal(const QString &projectId)
{
    return QStringLiteral("Zapisana različica projekta %1 ne prestane preverjanja.").arg(projectId);
}

class CaptureMoveServiceTest : public ::testing::Test
{
protected:
    // Every temporary folder of the test (extractions, written revisions) is made in here.
    ScopedTemporaryFolder temporary;
    // Members are initialized in declaration order, so the temporary folder exists before the
    // packages are written into it, and it is destroyed after them.
    Package source = ZorvelViewerPackageReader::openBlocking(writeSourcePackage(temporary.path()));
    Package target = ZorvelViewerPackageReader::openBlocking(writeTargetPackage(temporary.path()));
    int writes = 0;
    QList<Artifact> written;

    void TearDown() override
    {
        // An open package has an extraction folder in the temporary folder, so both must be
        // disposed before the listing below.
        awaitBlocking(source->dispose());
        awaitBlocking(target->dispose());
        EXPECT_EQ(temporary.folders(QStringLiteral("*")), QStringList()) << "nothing may be left behind";
    }

    // The folders besides the two opened inputs.
    QStringList strayFolders() const
    {
        QStringList folders = temporary.folders(QStringLiteral("*"));
        folders.removeAll(QFileInfo(source->extractionDirectory).fileName());
        folders.removeAll(QFileInfo(target->extractionDirectory).fileName());
        return folders;
    }

    // The landed writer, counting its calls and keeping what it wrote; refuses the revisions of
    // `failing` projects, naming the project.
    ViewerCaptureMoveService::Writer countingWriter(QSet<QString> failing = {})
    {
        // The captures live in the lambda object, not in the coroutine frame, so that object must
        // outlive the task. Here the service given the writer is a local that stays until
        // awaitBlocking returns. The parameters are taken by value and live in the frame.
        return [this, failing](
                   Package package, QString focusId, ViewerEditedPackageOverrides overrides) -> QCoro::Task<Artifact> {
            // Counted before the refusal, so `writes` includes failed calls while `written` holds
            // just the finished artifacts.
            ++writes;
            if (failing.contains(package->project.id))
                throw FormatException(writeRefusal(package->project.id));
            Artifact artifact = co_await ViewerEditedPackageService().create(package, {}, focusId, overrides);
            written.append(artifact);
            co_return artifact;
        };
    }
};

// Only capture-1 is requested, but capture-2 shares its space and moves along. The source is left
// with capture-3, and the target lists its own photo first and then the two moved ones.
TEST_F(CaptureMoveServiceTest, PreparesBothRevisionsFromThePlanAndDisposesThemOnce)
{
    const ViewerCaptureMoveService service(ViewerCaptureMovePlanner(), countingWriter());
    const auto prepared = awaitBlocking(service.prepare({ QStringLiteral("capture-1") }, source, target));
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(prepared->plan.connectedCaptureIds,
        (QSet<QString> { QStringLiteral("capture-1"), QStringLiteral("capture-2") }));

    // Opening the files again checks what reached the disk. This must happen before
    // prepared->dispose(), after which both files are gone.
    const Package sourceRevision = ZorvelViewerPackageReader::openBlocking(prepared->sourceArtifact->file);
    const Package targetRevision = ZorvelViewerPackageReader::openBlocking(prepared->targetArtifact->file);
    EXPECT_EQ(sourceRevision->project.id, QStringLiteral("project-1"));
    EXPECT_EQ(packageCaptureIdsOf(*sourceRevision), QStringList { QStringLiteral("capture-3") });
    EXPECT_EQ(targetRevision->project.id, QStringLiteral("project-2"));
    EXPECT_EQ(packageCaptureIdsOf(*targetRevision),
        (QStringList { QStringLiteral("target-photo"), QStringLiteral("capture-1"), QStringLiteral("capture-2") }));
    // Index 1 is capture-1, behind the target's own photo. Its image hash stays the same, while
    // its placement changes to the target's folder and no floor level.
    EXPECT_EQ(targetRevision->captures.at(1).sha256, source->captures.at(0).sha256);
    EXPECT_EQ(targetRevision->captures.at(1).capture.floorLevelId, std::nullopt);
    EXPECT_EQ(targetRevision->captures.at(1).capture.folderId, QStringLiteral("folder-target"));
    awaitBlocking(sourceRevision->dispose());
    awaitBlocking(targetRevision->dispose());

    const ViewerCloudCaptureMoveRevision sent = prepared->sourceRevision();
    EXPECT_EQ(sent.file, prepared->sourceArtifact->file);
    EXPECT_EQ(sent.byteLength, QFileInfo(sent.file).size());
    EXPECT_EQ(sent.sha256, prepared->sourceArtifact->sha256);
    EXPECT_EQ(sent.projectUpdatedAt, prepared->sourceArtifact->projectUpdatedAt);
    EXPECT_EQ(prepared->targetRevision().sha256, prepared->targetArtifact->sha256);
    EXPECT_NE(prepared->targetRevision().sha256, target->sha256);

    // `prepared` still holds both artifacts here, so the files disappear through dispose() and not
    // because a last pointer was released.
    awaitBlocking(prepared->dispose());
    EXPECT_FALSE(QFileInfo::exists(prepared->sourceArtifact->file));
    EXPECT_FALSE(QFileInfo::exists(prepared->targetArtifact->file));
}

TEST_F(CaptureMoveServiceTest, AFailureLeavesNothingBehindAndPassesItsErrorOn)
{
    // Opens the written file and hands back a changed copy that owns a folder of its own.
    const auto tamperingReader
        = [](std::function<void(ZorvelProject &, QList<ViewerCapture> &)> change, QString tamperedProjectId) {
              return [change, tamperedProjectId](QString path) -> QCoro::Task<Package> {
                  const Package real = co_await ZorvelViewerPackageReader().open(path);
                  ZorvelProject project = real->project;
                  QList<ViewerCapture> captures = real->captures;
                  // Both written revisions can pass through this reader; the one whose project id
                  // does not match is copied unchanged.
                  if (project.id == tamperedProjectId)
                      change(project, captures);
                  // The copy needs its own folder because `real` is disposed right after. If the
                  // service failed to dispose the copy, that folder would show up in
                  // strayFolders().
                  auto copy = std::make_shared<const ViewerProjectPackage>(real->path, real->sha256,
                      OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-copy-")), project, real->folders,
                      real->spaces, captures);
                  co_await real->dispose();
                  co_return copy;
              };
          };
    const auto otherProject
        = [](ZorvelProject &project, QList<ViewerCapture> &) { project.id = QStringLiteral("project-9"); };
    // The target revision ends with capture-1 and capture-2, so this drops capture-2.
    const auto oneMovedMissing = [](ZorvelProject &, QList<ViewerCapture> &captures) { captures.removeLast(); };
    // The source revision holds just capture-3, so this lists it twice.
    const auto extraCapture
        = [](ZorvelProject &, QList<ViewerCapture> &captures) { captures.append(captures.first()); };
    // Refuses the revision of `refusedProjectId` after opening it, then hands the rest to `next`.
    const auto refusingReader = [](QString refusedProjectId, ViewerCaptureMoveService::Reader next) {
        return [refusedProjectId, next](QString path) -> QCoro::Task<Package> {
            // The path does not tell the project, so the file is opened once to learn its id and
            // disposed on either branch. `next` then opens the same path afresh.
            const Package real = co_await ZorvelViewerPackageReader().open(path);
            if (real->project.id == refusedProjectId) {
                co_await real->dispose();
                throw FormatException(QStringLiteral("Zorvel paketa ni bilo mogoče prebrati v celoti."));
            }
            co_await real->dispose();
            co_return co_await next(path);
        };
    };
    const ViewerCaptureMoveService::Reader plainReader
        = [](QString path) { return ZorvelViewerPackageReader().open(std::move(path)); };
    // These strings hide the fixture's packages of the same name, which is why those are reached
    // through this-> further down.
    const QString source = QStringLiteral("project-1");
    const QString target = QStringLiteral("project-2");
    // Both revisions are built at once; failures rank as if one came after the other: the
    // source's write, the target's, the source's check, the target's.
    struct Case
    {
        const char *title;
        bool sourceAsTarget;
        QSet<QString> failingWrites;
        ViewerCaptureMoveService::Reader reader;
        int expectedWrites;
        QString refusal;
    };
    // The cases with two failures pin down the ranking. A failing target write wins over a
    // tampered source revision, but a tampered source revision wins over a target revision that
    // cannot be read. A failed source write still expects 2 writes.
    const Case cases[] = {
        { "a refused plan writes nothing", true, {}, {}, 0, QStringLiteral("Izberi drug aktiven projekt.") },
        { "a failed target write", false, { target }, {}, 2, writeRefusal(target) },
        { "a failed source write while the target is written", false, { source }, {}, 2, writeRefusal(source) },
        { "both writes failed", false, { source, target }, {}, 2, writeRefusal(source) },
        { "a failed target write after a source revision of another project", false, { target },
            tamperingReader(otherProject, source), 2, writeRefusal(target) },
        { "a source revision of another project", false, {}, tamperingReader(otherProject, source), 2,
            QStringLiteral("Izvorna revizija premika ni veljavna.") },
        { "a source revision with a capture too many", false, {}, tamperingReader(extraCapture, source), 2,
            QStringLiteral("Izvorna revizija premika ni veljavna.") },
        { "a source revision the reader refuses", false, {}, refusingReader(source, plainReader), 2,
            QStringLiteral("Zorvel paketa ni bilo mogoče prebrati v celoti.") },
        { "a source revision of another project and a target revision the reader refuses", false, {},
            refusingReader(target, tamperingReader(otherProject, source)), 2,
            QStringLiteral("Izvorna revizija premika ni veljavna.") },
        { "a target revision of another project", false, {}, tamperingReader(otherProject, target), 2,
            QStringLiteral("Ciljna revizija premika ni veljavna.") },
        { "a target revision without a moved photo", false, {}, tamperingReader(oneMovedMissing, target), 2,
            QStringLiteral("Ciljna revizija premika ni veljavna.") },
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.title);
        // All cases share one fixture object, so the counters start over for each.
        writes = 0;
        written.clear();
        const ViewerCaptureMoveService service(
            ViewerCaptureMovePlanner(), countingWriter(each.failingWrites), each.reader);
        // Stays empty when prepare succeeds, so a failure that does not happen shows as a mismatch
        // too.
        std::optional<QString> refusal;
        try {
            awaitBlocking(service.prepare(
                { QStringLiteral("capture-1") }, this->source, each.sourceAsTarget ? this->source : this->target));
        } catch (const FormatException &error) {
            refusal = error.message();
        }
        EXPECT_EQ(refusal, each.refusal);
        EXPECT_EQ(writes, each.expectedWrites);
        // One revision may be finished although the other failed: with a refused target write, the
        // source's artifact is in this list and its file must be gone.
        for (const Artifact &artifact : written)
            EXPECT_FALSE(QFileInfo::exists(artifact.get()->file));
        // Both inputs must still be open here, since the next case uses them again.
        EXPECT_EQ(strayFolders(), QStringList());
    }
}

TEST(ViewerCaptureMoveService, EveryRequestIdIsANewVersion4Uuid)
{
    // The third group starts with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant bits of a random UUID. Capital letters do not match.
    const QRegularExpression shape(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-4[a-f0-9]{3}-[89ab][a-f0-9]{3}-[a-f0-9]{12}$"));
    const QString first = ViewerCaptureMoveService::createRequestId();
    const QString second = ViewerCaptureMoveService::createRequestId();
    EXPECT_TRUE(shape.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(shape.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
}

} // namespace
