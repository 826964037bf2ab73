/*
 * Runs the update service's download against the fixture's server, then looks at the files left
 * behind, the progress reported and the requests the server saw. SetUp() fixes the expected
 * installer and the `update` that describes it; a test then serves matching or spoiled bytes, or
 * changes `update` itself. download() collects the progress of one attempt, and
 * failureOfDownload() wraps it and turns the outcome into text, so that a table of cases can
 * compare it.
 */
#include "tests/update/update_site_fixture.h"

#include "contract/file_system_exception.h"
#include "src/errors/viewer_failures.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace {

using Kind = DevCloudFault::Kind;

class ViewerUpdateDownloadTest : public UpdateSiteFixture
{
protected:
    void SetUp() override
    {
        UpdateSiteFixture::SetUp();
        // 10 + 307200 + 8 = 307218 bytes. Everything between the two script lines is the letter i,
        // which the wrong-digest case relies on.
        installer = QByteArray("#!/bin/sh\n") + QByteArray(300 * 1024, 'i') + QByteArray("\nexit 0\n");
        update = updateFor(installer);
        target = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
    }

    // Leaves `update` alone, so serving anything but `installer` gives a body that does not match
    // what `update` describes.
    void serveInstaller(const QByteArray &bytes)
    {
        server->setUpdateDownload(
            QString::fromLatin1(kInstallerName), writeFile(QStringLiteral("site/installer"), bytes));
    }

    // Downloads `update`, keeping every progress report.
    QString download()
    {
        progress.clear();
        return awaitBlocking(
            service().downloadAndVerify(update, [this](ViewerUpdateDownloadProgress step) { progress.append(step); }));
    }

    // Gives the message of an update failure, or a fixed word for a time-out or a file error.
    // Other exceptions pass through to the test.
    QString failureOfDownload()
    {
        try {
            download();
        } catch (const ViewerUpdateException &failure) {
            return failure.message();
        } catch (const ViewerTimeoutException &) {
            return QStringLiteral("time-out");
        } catch (const FileSystemException &) {
            return QStringLiteral("file system");
        }
        return QStringLiteral("no failure");
    }

    QList<DevCloudRequest> downloads() const { return server->requestsTo(QStringLiteral("/downloads/")); }
    QStringList partialFiles() const
    {
        // Without QDir::Hidden, entryList() would leave out names that start with a dot.
        return QDir(folder).entryList({ QStringLiteral("*.part") }, QDir::Files | QDir::Hidden);
    }

    QByteArray installer;
    ViewerUpdate update;
    QString target;
    QList<ViewerUpdateDownloadProgress> progress;
};

TEST_F(ViewerUpdateDownloadTest, StreamsTheInstallerIntoAPrivateFolder)
{
    serveInstaller(installer);
    EXPECT_EQ(download(), target);
    EXPECT_EQ(readFile(target), installer);
    EXPECT_TRUE(partialFiles().isEmpty());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().receivedBytes, installer.size());
    EXPECT_EQ(progress.last().fraction(), 1.0);
    // Strictly more each time, so a report that adds no bytes fails.
    for (qsizetype i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i].receivedBytes, progress[i - 1].receivedBytes);
    const auto requests = downloads();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("accept"), "application/octet-stream");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits; exactly 0700 means that the owner alone may list, enter
    // or change the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ViewerUpdateDownloadTest, AVerifiedInstallerIsNeverDownloadedTwice)
{
    // copy() does not create the folder, hence this step. The bytes then sit under the target's
    // name, so the single progress report stands for the file already there.
    QDir().mkpath(folder);
    QFile::copy(writeFile(QStringLiteral("ready.run"), installer), target);
    EXPECT_EQ(download(), target);
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(progress[0].receivedBytes, installer.size());
    EXPECT_EQ(progress[0].totalBytes, installer.size());
    EXPECT_TRUE(downloads().isEmpty());
}

TEST_F(ViewerUpdateDownloadTest, EveryFailureLeavesNoPartialFileAndTheEarlierInstallerAlone)
{
    const QByteArray earlier = "an earlier verified installer";
    const QString earlierFile
        = QDir(folder).filePath(QStringLiteral("ZorvelViewer-WORK-0.9.31.66-x86_64-Setup-unsigned.run"));
    const QByteArray oneTooMany = installer + 'x';
    QByteArray wrongDigest = installer;
    // Byte 20 lies in the filler, so the length stays 307218 and the digest alone can tell the
    // difference.
    wrongDigest[20] = 'j';
    const QString route = QStringLiteral("GET /downloads/") + QString::fromLatin1(kInstallerName);
    struct FailureCase
    {
        const char *name;
        std::function<void()> arrange;
        QString message;
        bool anyWritten; // whether progress may have been reported
    };
    // noContentLength hides the body's size. With it, a body of 307219 bytes is caught only as it
    // arrives; without it, the same body is refused from its declared length before any progress.
    // A body one byte short ends with the same message as a wrong digest.
    const FailureCase cases[] = {
        { "one byte too many",
            [&] {
                serveInstaller(oneTooMany);
                server->addFault(route, DevCloudFault::of(Kind::noContentLength));
            },
            QStringLiteral("Posodobitev presega pričakovano velikost."), true },
        { "wrong declared length", [&] { serveInstaller(oneTooMany); },
            QStringLiteral("Velikost posodobitve se ne ujema z manifestom."), false },
        { "short body",
            [&] {
                serveInstaller(installer.chopped(1));
                server->addFault(route, DevCloudFault::of(Kind::noContentLength));
            },
            QStringLiteral("Prenesena posodobitev ni prestala varnostnega preverjanja."), true },
        { "wrong digest", [&] { serveInstaller(wrongDigest); },
            QStringLiteral("Prenesena posodobitev ni prestala varnostnega preverjanja."), true },
        { "not found", [&] {}, QStringLiteral("Strežnik je vrnil 404."), false },
        { "redirect",
            [&] {
                serveInstaller(installer);
                DevCloudFault redirect = DevCloudFault::of(Kind::redirect);
                // Points to the real, served installer, so following it would succeed; the 302
                // shows that it is not followed.
                redirect.location = installerUrl().toString().toLatin1();
                server->addFault(route, redirect);
            },
            QStringLiteral("Strežnik je vrnil 302."), false },
        { "stall",
            [&] {
                serveInstaller(installer);
                server->addFault(route, DevCloudFault::of(Kind::stallAfter, 1000));
            },
            QStringLiteral("time-out"), true },
        { "other host",
            [&] {
                update.installerUrl = QUrl(
                    QStringLiteral("https://elsewhere.example/downloads/") + QString::fromLatin1(kInstallerName));
            },
            QStringLiteral("Posodobitev nima dovoljenega izvora."), false },
        { "other channel", [&] { update.channel = QStringLiteral("DEV"); },
            QStringLiteral("Posodobitev nima dovoljenega izvora."), false },
    };
    for (const FailureCase &entry : cases) {
        // Each case starts from the earlier installer alone. Route, faults and `update` are put
        // back too, because cases change them, and "not found" arranges nothing and depends on
        // this to get its 404.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        writeFile(QStringLiteral("earlier"), earlier);
        QFile::copy(temporary.filePath(QStringLiteral("earlier")), earlierFile);
        server->setUpdateDownload(QString::fromLatin1(kInstallerName), QString());
        server->clearFaults();
        update = updateFor(installer);
        entry.arrange();
        EXPECT_EQ(failureOfDownload(), entry.message) << entry.name;
        EXPECT_TRUE(partialFiles().isEmpty()) << entry.name;
        EXPECT_FALSE(QFileInfo::exists(target)) << entry.name;
        EXPECT_EQ(readFile(earlierFile), earlier) << entry.name;
        if (!entry.anyWritten) {
            EXPECT_TRUE(progress.isEmpty()) << entry.name;
        }
        // Holds even when 307219 bytes are sent: no report goes past 307218.
        for (const auto &step : std::as_const(progress))
            EXPECT_LE(step.receivedBytes, installer.size()) << entry.name << ": more than the length was written";
    }
}

TEST_F(ViewerUpdateDownloadTest, RefusesAnUpdateFolderOthersCanReach)
{
    serveInstaller(installer);
    const QString elsewhere = temporary.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    struct FolderCase
    {
        const char *name;
        std::function<void()> arrange;
    };
    const FolderCase cases[] = {
        { "a link", [&] { QFile::link(elsewhere, folder); } },
        { "writable by others",
            [&] {
                // The mode is set in a separate step because the umask limits what mkpath()
                // creates.
                QDir().mkpath(folder);
                ::chmod(QFile::encodeName(folder).constData(), 0777);
            } },
    };
    for (const FolderCase &entry : cases) {
        // A link is removed as a file before the recursive removal, which would otherwise work on
        // the folder behind it.
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        entry.arrange();
        EXPECT_EQ(failureOfDownload(), QStringLiteral("file system")) << entry.name;
        // The refusal comes before any request, and the next line shows that nothing was written
        // through the link.
        EXPECT_TRUE(downloads().isEmpty()) << entry.name;
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << entry.name;
    }
}

} // namespace
