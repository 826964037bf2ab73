// The whole update road against the loopback update site with the real hand-over script: the first
// frame's check finds the offer, the dialog downloads and verifies the installer, hands over, and
// ends the "viewer" (a `sleep` process stands in for it); the script runs the installer (a shell
// script that rewrites the version marker) and starts the stand-in executable, which records the
// relaunch file it was given.

#include "devcloud/dev_cloud_server.h"
#include "src/package/sha256_digest.h"
#include "src/update_dialogs/viewer_update_prompt_host.h"
#include "tests/support/event_loop_wait.h"
#include "tests/update_dialogs/update_dialog_test_support.h"
#include "update/viewer_update_service.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace {

// Quotes a path for use in a shell script. Inside single quotes only the quote itself is special,
// so each one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
QByteArray roadQuoted(const QString &path)
{
    QByteArray bytes = QFile::encodeName(path);
    bytes.replace("'", "'\\''");
    return '\'' + bytes + '\'';
}

// A file that cannot be opened reads as empty, so a comparison with the expected bytes fails
// instead of the helper stopping the test.
QByteArray roadRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent directories as needed and replaces any earlier content. The mode is set
// explicitly afterwards, so it does not depend on the umask; a script that must be run directly
// needs 0755. The helper returns void because ASSERT_TRUE requires it.
void roadWrite(const QString &path, const QByteArray &bytes, int mode = 0600)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // Closing flushes the buffered bytes, so whoever reads or runs the file next finds all of it.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

TEST(ViewerUpdateRoadTest, TheOfferIsInstalledAndTheViewerComesBackWithItsOpenFiles)
{
    applyLightUpdateTheme();
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // The site's address is part of the manifest and of the site policy, so the server has to be
    // running before either is built.
    DevCloudServer server;
    ASSERT_TRUE(server.start());

    const QString app = temporary.filePath(QStringLiteral("app"));
    const QString updates = temporary.filePath(QStringLiteral("updates"));
    QDir().mkpath(updates);
    ::chmod(QFile::encodeName(updates).constData(), 0700);
    // The executable, the version marker and the record all lie inside the temporary directory, so
    // the installer script touches nothing outside it.
    const QString executable = app + QStringLiteral("/zorvel-viewer");
    const QString marker = temporary.filePath(QStringLiteral("share/zorvel-viewer/zorvel-viewer.version"));
    const QString record = temporary.filePath(QStringLiteral("relaunched.json"));
    roadWrite(executable,
        "#!/bin/sh\ncat \"$ZORVEL_VIEWER_UPDATE_SESSION\" > " + roadQuoted(record + QStringLiteral(".tmp")) + " && mv "
            + roadQuoted(record + QStringLiteral(".tmp")) + ' ' + roadQuoted(record) + "\n",
        0755);
    // The marker starts with the old version, so the new one can only have come from the
    // installer.
    roadWrite(marker, "0.9.31+66");

    // printf writes no newline, which lets the test compare the marker byte for byte.
    const QByteArray installer = "#!/bin/sh\nprintf '%s' '0.9.32+67' > " + roadQuoted(marker) + "\n";
    const QString name = QStringLiteral("ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run");
    roadWrite(temporary.filePath(QStringLiteral("site/") + name), installer);
    server.setUpdateDownload(name, temporary.filePath(QStringLiteral("site/") + name));
    QUrl installerUrl = server.baseUrl();
    installerUrl.setPath(QStringLiteral("/downloads/") + name);
    // Build 67 is above the installed 66, so there is an offer, and the minimum of 60 is below 66.
    // Digest and length come from the real installer bytes, because a wrong value would stop the
    // install. The digest is in capitals here and as ofBytes returns it in the next test; both
    // spellings have to be accepted.
    const nlohmann::ordered_json manifest{ { "schemaVersion", 1 }, { "appId", "com.merovan.zorvel_viewer" },
        { "channel", "WORK" }, { "latestVersion", "0.9.32" }, { "latestBuild", 67 }, { "minimumBuild", 60 },
        { "installerUrl", installerUrl.toString().toStdString() },
        { "sha256", Sha256Digest::ofBytes(installer).toUpper().toStdString() }, { "length", installer.size() },
        { "message", "Nova različica." } };
    roadWrite(temporary.filePath(QStringLiteral("site/latest.json")), QByteArray::fromStdString(manifest.dump()));
    server.setUpdateManifest(QStringLiteral("work"), temporary.filePath(QStringLiteral("site/latest.json")));

    // A separate process plays the viewer, so that ending it does not end the test itself.
    QProcess viewer;
    viewer.start(QStringLiteral("/bin/sleep"), { QStringLiteral("120") });
    ASSERT_TRUE(viewer.waitForStarted());

    // Only the directory, the process id and the executable path are replaced. The step that
    // starts processes is left alone, so the hand-over script really runs.
    ViewerUpdateService::Steps steps;
    steps.downloadDirectoryProvider = [updates] { return updates; };
    // The id is read once, now, and kept by value; the process must therefore have started
    // already.
    steps.processIdProvider = [pid = viewer.processId()] { return pid; };
    steps.executablePathProvider = [executable] { return executable; };
    const ViewerUpdateService service(QStringLiteral("WORK"), { QStringLiteral("0.9.31"), 66 },
        ViewerUpdateSitePolicy::withLoopback(server.baseUrl()), steps);
    // The lambdas here and below each hold their own copy of the service, so none of them depends
    // on the local variable.
    ViewerUpdateController controller([service] { return service.checkDetailed(); }, service.manifestUri());

    int exits = 0;
    // These files are never created. Only their paths travel through the hand-over, and their
    // order is checked at the end.
    const QStringList open{ temporary.filePath(QStringLiteral("first.zorvel")),
        temporary.filePath(QStringLiteral("active.zorvel")) };
    ViewerUpdateOperations operations;
    operations.downloadUpdate = [service](ViewerUpdate update, std::function<void(ViewerUpdateDownloadProgress)> progress) {
        return service.downloadAndVerify(std::move(update), std::move(progress));
    };
    operations.launchInstaller = [service](QString file, ViewerUpdate update, QStringList paths) {
        return service.launchVerifiedInstaller(std::move(file), std::move(update), std::move(paths));
    };
    operations.openPaths = [open] { return open; };
    // Killing is not enough: waitForFinished also reaps the process. An unreaped one keeps its id
    // and would still look alive to a script that tests for that id.
    operations.exitApplication = [&] {
        ++exits;
        viewer.kill();
        viewer.waitForFinished();
    };

    // Declared after the controller, so it is destroyed before it and takes the host along.
    QWidget window;
    window.resize(1000, 720);
    auto *host = new ViewerUpdatePromptHost(&controller, operations, &window);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return host->dialog() != nullptr; }));
    EXPECT_EQ(host->dialog()->update().expectedVersion(), QStringLiteral("0.9.32+67"));
    host->dialog()->findChild<QPushButton *>(QStringLiteral("viewer-update-now"))->click();

    // The viewer ends first, and only then does the script install and relaunch. The record is the
    // last thing written, so once it exists the marker can be read as well.
    ASSERT_TRUE(waitUntil([&] { return exits > 0; }));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(record); }));
    // Checked after the relaunch rather than right after the first exit, so a late second exit
    // would be noticed too.
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(roadRead(marker), QByteArray("0.9.32+67"));
    const nlohmann::json relaunch = nlohmann::json::parse(roadRead(record).toStdString());
    EXPECT_EQ(relaunch["schemaVersion"], 1);
    ASSERT_EQ(relaunch["paths"].size(), 2u);
    EXPECT_EQ(QString::fromStdString(relaunch["paths"][0].get<std::string>()), open[0]);
    EXPECT_EQ(QString::fromStdString(relaunch["paths"][1].get<std::string>()), open[1]);
    // The host may have dropped its dialog by now, so its visibility is asked only if one is still
    // open.
    EXPECT_FALSE(host->isDialogOpen() && host->dialog()->isVisible());
}

// A failed install says what failed, against the loopback update site: an installer other than the one
// the manifest names (another digest, another length) is not installed, without advice to wait for a
// stable connection; a site that went away keeps that advice; an installer that arrived whole but
// cannot be handed over says so. Nothing ends, and no hand-over is started.
TEST(ViewerUpdateRoadTest, AFailedInstallSaysWhatFailed)
{
    applyLightUpdateTheme();
    // Each fault breaks one point of the road and leaves the steps before it intact, so the text
    // shown can be tied to that point.
    enum class Fault { otherDigest, otherLength, siteGone, noHandOver };
    const QString notTheInstaller = QStringLiteral(
        "Prenesena posodobitev se ne ujema z objavljeno, zato ni bila nameščena. Poskusi znova pozneje; če se "
        "ponovi, obvesti skrbnika.");
    const struct
    {
        const char *name;
        Fault fault;
        QString text;
    } cases[] = {
        { "another digest", Fault::otherDigest, notTheInstaller },
        { "another length", Fault::otherLength, notTheInstaller },
        { "the site went away", Fault::siteGone, ViewerUpdateDialog::kFailureText },
        { "no hand-over", Fault::noHandOver,
            QStringLiteral("Prenesene posodobitve ni bilo mogoče varno zagnati. Poskusi znova.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Directory, server and service are new for each case. A file left by one case or a
        // stopped server cannot affect the next.
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        DevCloudServer server;
        ASSERT_TRUE(server.start());
        const QString updates = temporary.filePath(QStringLiteral("updates"));
        QDir().mkpath(updates);
        ::chmod(QFile::encodeName(updates).constData(), 0700);

        const QByteArray installer = "#!/bin/sh\nexit 0\n";
        const QString name = QStringLiteral("ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run");
        roadWrite(temporary.filePath(QStringLiteral("site/") + name), installer);
        server.setUpdateDownload(name, temporary.filePath(QStringLiteral("site/") + name));
        QUrl installerUrl = server.baseUrl();
        installerUrl.setPath(QStringLiteral("/downloads/") + name);
        // The other script differs only in its exit code and has the same 17 bytes, so the length
        // still matches and the digest alone is wrong.
        const QByteArray named = c.fault == Fault::otherDigest ? QByteArray("#!/bin/sh\nexit 1\n") : installer;
        // The opposite case: the digest is right, but the manifest names 18 bytes where the site
        // sends 17.
        const qint64 length = installer.size() + (c.fault == Fault::otherLength ? 1 : 0);
        // There is no "message" entry here, and the offer must still come up without it.
        const nlohmann::ordered_json manifest { { "schemaVersion", 1 }, { "appId", "com.merovan.zorvel_viewer" },
            { "channel", "WORK" }, { "latestVersion", "0.9.32" }, { "latestBuild", 67 }, { "minimumBuild", 60 },
            { "installerUrl", installerUrl.toString().toStdString() },
            { "sha256", Sha256Digest::ofBytes(named).toStdString() }, { "length", length } };
        roadWrite(temporary.filePath(QStringLiteral("site/latest.json")), QByteArray::fromStdString(manifest.dump()));
        server.setUpdateManifest(QStringLiteral("work"), temporary.filePath(QStringLiteral("site/latest.json")));

        int starts = 0;
        ViewerUpdateService::Steps steps;
        steps.downloadDirectoryProvider = [updates] { return updates; };
        // Without the executable beside it the hand-over is refused before anything starts.
        const QString executable = temporary.filePath(QStringLiteral("app/zorvel-viewer"));
        steps.executablePathProvider = [executable] { return executable; };
        // Replaces the real start of a process with a counter, so no script can run, and any
        // attempt at a hand-over shows in starts.
        steps.processStarter = [&starts](QString, QStringList, QProcessEnvironment) -> QCoro::Task<> {
            ++starts;
            co_return;
        };
        const ViewerUpdateService service(QStringLiteral("WORK"), { QStringLiteral("0.9.31"), 66 },
            ViewerUpdateSitePolicy::withLoopback(server.baseUrl()), steps);
        ViewerUpdateController controller([service] { return service.checkDetailed(); }, service.manifestUri());
        int exits = 0;
        ViewerUpdateOperations operations;
        operations.downloadUpdate = [service](ViewerUpdate update, std::function<void(ViewerUpdateDownloadProgress)> progress) {
            return service.downloadAndVerify(std::move(update), std::move(progress));
        };
        operations.launchInstaller = [service](QString file, ViewerUpdate update, QStringList paths) {
            return service.launchVerifiedInstaller(std::move(file), std::move(update), std::move(paths));
        };
        operations.exitApplication = [&exits] { ++exits; };

        QWidget window;
        window.resize(1000, 720);
        auto *host = new ViewerUpdatePromptHost(&controller, operations, &window);
        window.show();
        ASSERT_TRUE(waitUntil([&] { return host->dialog() != nullptr; }));
        // Held by QPointer because the install may delete the dialog while the test waits.
        QPointer<ViewerUpdateDialog> dialog = host->dialog();
        // The site stops only after the dialog is up. The offer itself comes from the site, so
        // stopping it earlier would make the check fail instead of the download.
        if (c.fault == Fault::siteGone)
            server.stop();
        dialog->findChild<QPushButton *>(QStringLiteral("viewer-update-now"))->click();
        // The wait also ends when the dialog has gone, so the assertion below reports that plainly
        // instead of the test reading a null pointer or waiting for the time limit.
        ASSERT_TRUE(waitUntil([&] { return !dialog || dialog->errorText().has_value(); }));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(*dialog->errorText(), c.text);
        QLabel *error = dialog->findChild<QLabel *>(QStringLiteral("viewer-update-error"));
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->isVisible());
        // The stored text and the visible label are compared separately, since a correct
        // errorText() alone does not show that the user sees it.
        EXPECT_EQ(error->text(), c.text);
        EXPECT_FALSE(dialog->isInstalling());
        EXPECT_EQ(exits, 0);
        // This holds for "no hand-over" as well: the launch is refused before the process starter
        // is reached.
        EXPECT_EQ(starts, 0);
        // No partial download is left behind; only an installer that passed its check stays.
        QStringList left = QDir(updates).entryList(QDir::Files);
        EXPECT_FALSE(left.join(u' ').contains(QStringLiteral(".part"))) << left.join(u' ').toStdString();
        // In that one case the download passed both checks and the file has its published name. In
        // the other three, nothing under that name may remain, or an unverified file could be
        // taken for a good one.
        EXPECT_EQ(left.contains(name), c.fault == Fault::noHandOver) << left.join(u' ').toStdString();
    }
}

} // namespace
