// Folders a killed process left while it uploaded to the cloud (a package cut into parts, a photo
// move's parts, an existing object read back for comparison) are removed by the next start of the
// real program.

#include "cloud/viewer_cloud_capture_move.h"
#include "cloud/viewer_cloud_publish.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_test_process.h"
#include "tests/support/dev_cloud_service_fixture.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/viewer_stderr_watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstdio>

namespace {

// The parent test hands this name to ChildTestProcess and the child reads its task back under the
// same name, so both sides must use this one constant.
const char *const kTaskVariable = "ZORVEL_KILLED_SCRATCH_TASK";
// Object path prefix on the back end. With a trailing '*' it is the pattern of the held fault, and
// as it stands it selects the requests the child waits for.
const QString kBackups = QStringLiteral("/storage/v1/object/zorvel-project-backups/");

// One byte more than a part: sent as parts with a manifest.
QByteArray partedBytes()
{
    // The buffer starts uninitialized, so the loop below has to write each of its bytes before it
    // is used.
    QByteArray bytes(viewer_cloud_publish::kPartSize + 1, Qt::Uninitialized);
    // The values run through 0 to 250 and repeat after 251 bytes; byte 20, for example, is 260 %
    // 251 = 9. The content is thus the same on each run but not uniform.
    for (qint64 i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 13) % 251);
    return bytes;
}

// Runs inside the child process only. It supplies the package files and the move request that the
// child's upload needs; the killing and the check for leftovers happen in the parent test below.
class ScratchHolderChild : public DevCloudServiceFixture
{
protected:
    // Writes the bytes to a new file under the fixture's root and describes it. The counter gives
    // each call its own name, revision-1.zorvel, then revision-2.zorvel, so a later revision does
    // not overwrite a file that an earlier one still refers to.
    ViewerCloudCaptureMoveRevision revision(const QByteArray &bytes)
    {
        return cloud_test::moveRevision(root.path() + QStringLiteral("/revision-%1.zorvel").arg(++files), bytes);
    }

    // A move of one photo from a project whose head is seeded into a new project.
    ViewerCloudCaptureMoveRequest move(const QString &userId, const QByteArray &sourceBytes)
    {
        // The head already on the server has other bytes (700 times 's') than the revision the
        // move will publish, so the source package is new content there unless the caller puts it
        // up first.
        const ViewerCloudCaptureMoveRevision seed = revision(QByteArray(700, 's'));
        ViewerCloudCaptureMoveRequest request;
        request.captureIds = { QStringLiteral("a") };
        request.requestId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        request.sourceProject.projectId = QStringLiteral("izvor");
        request.sourceProject.projectName = QStringLiteral("Izvor");
        // The head is built from the server's own answer to the seeding, so the request names the
        // revision the back end really holds.
        request.sourceProject.latest = ViewerCloudBackup::fromJson(
            server->seedRevision(userId, request.sourceProject.projectId, QStringLiteral("Izvor"), seed.file), userId);
        request.sourceProject.revisions = { request.sourceProject.latest };
        // The caller's bytes decide the route: more than kPartSize bytes go up in parts, while a
        // short package is one object.
        request.sourceRevision = revision(sourceBytes);
        request.targetProjectId = QStringLiteral("cilj");
        request.targetProjectName = QStringLiteral("Cilj");
        request.targetRevision = revision(QByteArray(800, 't'));
        return request;
    }

    int files = 0;
};

} // namespace

// Child: starts the upload of its task against its own loopback back end, which holds it; says
// "held" once the held request has arrived and waits to be killed.
TEST_F(ScratchHolderChild, UploadsUntilKilled)
{
    const QStringList task = ChildTestProcess::task(kTaskVariable);
    // In an ordinary run of the test program the variable gives no task, so this test skips itself
    // instead of holding an upload for minutes.
    if (task.size() != 1)
        GTEST_SKIP() << "runs only as a child of the killed scratch folder test";
    const QString userId = server->addUser(cloud_test::kEmail, cloud_test::kPassword);
    ViewerCloudService &cloud = startWithStoredSession(userId);
    awaitBlocking(cloud.transport().refreshViewerAccess());
    DevCloudFault held = DevCloudFault::of(DevCloudFault::Kind::delay);
    // Ten minutes, well beyond the two minutes the parent waits for "held", so the request is
    // still open when the kill comes.
    held.delayMs = 600000;
    held.always = true;
    QByteArray method = "POST";
    // Both tasks are declared outside the branches so that the one started stays alive through the
    // waits below.
    std::optional<QCoro::Task<QString>> uploading;
    std::optional<QCoro::Task<ViewerCloudCaptureMoveResult>> moving;
    if (task[0] == u"package") {
        // The fault has to be in place before the upload starts, or the first POST could pass
        // without being held.
        server->addFault(QStringLiteral("POST ") + kBackups + u'*', held);
        const ViewerCloudCaptureMoveRevision package = revision(partedBytes());
        uploading.emplace(cloud.uploadPackage(userId + QStringLiteral("/projekt/") + package.sha256,
            package.byteLength, package.file, package.sha256));
    } else if (task[0] == u"move") {
        server->addFault(QStringLiteral("POST ") + kBackups + u'*', held);
        // The source is one byte over a part, so the move is stopped while its parts are being
        // sent.
        moving.emplace(cloud.publishCaptureMove(move(userId, partedBytes())));
    } else {
        // The source object is there already: it is read back to be compared.
        const ViewerCloudCaptureMoveRequest request = move(userId, QByteArray(900, 'm'));
        QFile source(request.sourceRevision.file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        // The object's name holds the SHA-256 of the same bytes the request will publish, so the
        // move meets an object that already exists under its own key.
        server->putObject(userId + QStringLiteral("/izvor/") + request.sourceRevision.sha256 + QStringLiteral(".zorvel"),
            source.readAll());
        // Here the read is held instead of the upload: the move stays in the comparison with the
        // existing object.
        server->addFault(QStringLiteral("GET ") + kBackups + u'*', held);
        method = "GET";
        moving.emplace(cloud.publishCaptureMove(request));
    }
    // The method is checked too, because a request of another kind under the same prefix does not
    // show that the held step has been reached.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const DevCloudRequest &request : server->requestsTo(kBackups))
                if (request.method == method)
                    return true;
            return false;
        },
        120000));
    std::fputs("held\n", stdout);
    // Standard output is a pipe here and therefore buffered; without the flush the parent would
    // not see the line while the child sits in its wait.
    std::fflush(stdout);
    // qWait keeps the event loop running, so the upload stays in progress. The failure after it is
    // reached only if nobody kills the child within ten minutes.
    QTest::qWait(600000);
    FAIL() << "not killed";
}

// For each kind of upload, a child is killed in the middle of it, one folder is seen to remain,
// and a normal start of the viewer must then remove that folder.
TEST(ViewerKilledScratchFolders, TheNextStartRemovesTheFoldersOfAProcessKilledDuringAnUpload)
{
    // "check" has no branch of its own in the child: it takes the final else, the comparison with
    // an existing object.
    for (const char *kind : { "package", "move", "check" }) {
        SCOPED_TRACE(kind);
        ScopedTemporaryFolder temporary;
        const QString scratch = QDir(temporary.path()).filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(scratch));
        ASSERT_TRUE(QDir(temporary.path()).mkdir(QStringLiteral("run")));
        // This becomes XDG_RUNTIME_DIR below, which by convention must be accessible to its owner
        // alone.
        QFile::setPermissions(QDir(temporary.path()).filePath(QStringLiteral("run")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt takes its temporary folder from TMPDIR. The child and the later start share this
        // environment, so the second looks where the first left its folder, and folders of other
        // programs stay out of the count.
        environment.insert(QStringLiteral("TMPDIR"), scratch);
        const auto left = [&] {
            return QDir(scratch).entryList({ QStringLiteral("zorvel-*") }, QDir::Dirs | QDir::Hidden);
        };

        ChildTestProcess holder(kTaskVariable, "ScratchHolderChild.UploadsUntilKilled", { QString::fromLatin1(kind) },
            environment);
        QByteArray output;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Output is collected across polls since the line may arrive in pieces. A child
                // that ends early also ends the wait, and the check after it then prints what the
                // child said.
                output += holder.process.readAllStandardOutput();
                return output.contains("held\n") || holder.process.state() == QProcess::NotRunning;
            },
            120000));
        ASSERT_TRUE(output.contains("held\n")) << output.toStdString();
        // On Unix this is SIGKILL: no destructor or exit handler runs in the child, so its scratch
        // folder stays behind.
        holder.process.kill();
        ASSERT_TRUE(holder.process.waitForFinished(60000));
        const QStringList killedOnes = left();
        // Without this the final check would prove nothing, as a folder that was never there also
        // counts as removed.
        ASSERT_EQ(killedOnes.size(), 1) << killedOnes.join(u' ').toStdString();

        // The next start, once it has shown its window and ended.
        environment.insert(QStringLiteral("LOCALAPPDATA"), QDir(temporary.path()).filePath(QStringLiteral("data")));
        // Settings and runtime files go to this round's own folder, so the start neither reads nor
        // changes those of the user running the test.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(temporary.path()).filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(temporary.path()).filePath(QStringLiteral("run")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("ZORVEL_VIEWER_REDUCED_MOTION"), QStringLiteral("1"));
        environment.insert(QStringLiteral("ZORVEL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        QProcess next;
        next.setProcessEnvironment(environment);
        next.setProcessChannelMode(QProcess::ForwardedChannels);
        watchViewerStderr(next);
        next.start(builtViewerProgram(), {});
        ASSERT_TRUE(next.waitForStarted());
        ASSERT_TRUE(next.waitForFinished(120000));
        EXPECT_EQ(next.exitCode(), 0);
        // Looks for the very folder the killed child left, not for an empty scratch folder, as the
        // start may have made folders of its own.
        EXPECT_FALSE(QFileInfo::exists(QDir(scratch).filePath(killedOnes.first()))) << killedOnes.first().toStdString();
    }
}
