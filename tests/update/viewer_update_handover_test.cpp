/*
 * Plays the update hand-over with real processes. launchVerifiedInstaller() starts a shell script,
 * which answers that it is ready, waits for the viewer process to end, runs the installer, judges
 * the result by the version marker and starts the viewer's executable again. The processes meet
 * through files: the installer writes `installLog` and `marker`, the restarted viewer writes
 * `record`, and ready, cancel and relaunch files pass through the update folder. A test therefore
 * starts the hand-over, closes the viewer or signals the script, polls with eventually() and reads
 * what is left. The viewer must be running when steps() copies its process id.
 */
#include "tests/update/update_site_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::ordered_json;

namespace {

// Runs the real hand-over script. A `sleep` process stands in for the viewer, a shell script that
// rewrites the version marker (in "share/zorvel-viewer" beside the program's folder, as installed)
// for the installer, and a shell script that records how it was started for the viewer's executable.
class ViewerUpdateHandOverTest : public UpdateSiteFixture
{
protected:
    static inline const QString kMarkerName = QStringLiteral("share/zorvel-viewer/zorvel-viewer.version");

    ViewerUpdateHandOverTest() = default;
    explicit ViewerUpdateHandOverTest(const QString &temporaryTemplate)
        : UpdateSiteFixture(temporaryTemplate)
    {
    }

    // `path` as one word of a shell command, whatever it holds.
    static QByteArray quoted(const QString &path)
    {
        QByteArray bytes = QFile::encodeName(path);
        // Ends the quoted part, adds an escaped quote and opens a new part: it's becomes
        // 'it'\''s'. Nothing else is special between single quotes in a shell, not even a
        // backslash or a line break.
        bytes.replace("'", "'\\''");
        return '\'' + bytes + '\'';
    }

    void SetUp() override
    {
        UpdateSiteFixture::SetUp();
        appFolder = temporary.filePath(QStringLiteral("app"));
        QDir().mkpath(appFolder);
        // The mode set next is needed because the service refuses a folder that others can write
        // to.
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        executable = QDir(appFolder).filePath(QStringLiteral("zorvel-viewer"));
        marker = temporary.filePath(kMarkerName);
        record = temporary.filePath(QStringLiteral("started.txt"));
        installLog = temporary.filePath(QStringLiteral("installed.txt"));
        // Writes three lines: the update session variable, the working directory and the ready
        // token, with `none` for a variable that is not set. They go to a .tmp file that is then
        // renamed, because tests wait for `record` to exist and read it at once; written in place,
        // it could be seen half full.
        writeFile(QStringLiteral("app/zorvel-viewer"),
            "#!/bin/sh\n{ printf '%s\\n' \"${ZORVEL_VIEWER_UPDATE_SESSION-none}\"; pwd;"
            " printf '%s\\n' \"${ZORVEL_UPDATE_READY_TOKEN-none}\"; } > "
                + quoted(record + QStringLiteral(".tmp")) + " && mv " + quoted(record + QStringLiteral(".tmp")) + ' '
                + quoted(record) + "\n");
        ::chmod(QFile::encodeName(executable).constData(), 0755);
        writeFile(kMarkerName, "0.9.31+66");
        // Ends by itself after 60 seconds, so a crashed test run does not leave it behind for
        // long.
        viewer.start(QStringLiteral("/bin/sleep"), { QStringLiteral("60") });
        ASSERT_TRUE(viewer.waitForStarted());
    }

    void TearDown() override
    {
        viewer.kill();
        viewer.waitForFinished();
    }

    // An installer that logs its argument, writes `version` into the marker (or `markerFile`) and
    // exits with `code`.
    QByteArray installerScript(const QByteArray &version, int code, const QString &markerFile = {}) const
    {
        // The log is appended to, so a second run would show as a second line. `version` goes
        // between single quotes as it is and must hold none itself. The marker gets no line end,
        // which lets it be compared with the bare version.
        return "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + quoted(installLog) + "\nprintf '%s' '" + version + "' > "
            + quoted(markerFile.isEmpty() ? marker : markerFile) + "\nexit " + QByteArray::number(code) + "\n";
    }

    ViewerUpdateService::Steps steps() const
    {
        ViewerUpdateService::Steps chosen;
        // Copied now, not read later: after closeViewer() processId() would give 0, while the
        // script needs the id of the viewer it waits for.
        chosen.processIdProvider = [pid = viewer.processId()] { return pid; };
        chosen.executablePathProvider = [path = executable] { return path; };
        return chosen;
    }

    // The steps, with the script started as the service starts it and its process id kept in `pid`.
    // The script's standard error goes into `errors` when one is given.
    ViewerUpdateService::Steps stepsKeepingScriptPid(qint64 &pid, const QString &errors = {}) const
    {
        ViewerUpdateService::Steps chosen = steps();
        // Keeps a reference to `pid`, which must outlive the returned steps; `errors` is a copy. A
        // failed start is reported by throwing.
        chosen.processStarter = [&pid, errors](QString program, QStringList arguments,
                                    QProcessEnvironment environment) -> QCoro::Task<> {
            QProcess process;
            process.setProgram(program);
            process.setArguments(arguments);
            process.setProcessEnvironment(environment);
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(errors.isEmpty() ? QProcess::nullDevice() : errors);
            process.setWorkingDirectory(QDir::rootPath());
            // The detached process outlives this QProcess object, and no QProcess signal will tell
            // when it ends. Tests therefore keep the id to signal it and watch the files to know
            // that it is done.
            if (!process.startDetached(&pid))
                throw std::runtime_error("not started");
            co_return;
        };
        return chosen;
    }

    void closeViewer()
    {
        viewer.kill();
        // Reaps the child. A killed process keeps its id until its parent has waited for it, so
        // without this the viewer could still seem to run.
        viewer.waitForFinished();
    }

    // Waits, within a generous bound, until `done` holds; lets events run meanwhile.
    static bool eventually(const std::function<bool()> &done)
    {
        // The condition is tested before the bound, so one that already holds returns at once;
        // otherwise it is asked again about every 20 ms for up to 30 seconds.
        const QDeadlineTimer bound(30000);
        while (!done()) {
            if (bound.hasExpired())
                return false;
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        return true;
    }

    // The whole hand-over: installed, and the viewer started again with the relaunch file.
    void handOverInstallsAndRestarts()
    {
        const QByteArray installer = installerScript("0.9.32+67", 0);
        const QString installerFile = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
        writeFile(QStringLiteral("updates/") + QString::fromLatin1(kInstallerName), installer);
        const ViewerUpdate update = updateFor(installer);
        // Just the first path comes back in the relaunch file below; the PDF is left out.
        const QStringList reopen { QStringLiteral("/data/a.zorvel"), QStringLiteral("/data/notes.pdf") };

        // True here means that the script has answered, not that anything is installed: the viewer
        // still runs, and the script waits for it to end.
        ASSERT_TRUE(awaitBlocking(service(steps()).launchVerifiedInstaller(installerFile, update, reopen)));
        const QStringList relaunch = folderEntries(QStringLiteral("relaunch-*.json"));
        ASSERT_EQ(relaunch.size(), 1);
        EXPECT_TRUE(relaunch[0].endsWith(QStringLiteral("-%1.json").arg(viewer.processId())));
        EXPECT_FALSE(QFileInfo::exists(installLog)) << "nothing is installed while the viewer runs";

        closeViewer();
        // Both conditions are needed: the record can appear before the script has removed its
        // files, and the folder's content is compared below.
        ASSERT_TRUE(eventually([&] { return QFileInfo::exists(record) && scriptsGone(); }));
        const QString relaunchFile = QDir(folder).filePath(relaunch[0]);
        // The session variable holds the relaunch file's path, the viewer starts in its own
        // folder, and `none` shows that the ready token was not passed on to it.
        EXPECT_EQ(readFile(record), (relaunchFile + u'\n' + appFolder + QStringLiteral("\nnone\n")).toUtf8());
        EXPECT_EQ(readFile(installLog), "--silent\n");
        EXPECT_EQ(readFile(marker), "0.9.32+67");
        EXPECT_FALSE(QFileInfo::exists(installerFile));
        EXPECT_EQ(ordered_json::parse(readFile(relaunchFile).toStdString()),
            (ordered_json { { "schemaVersion", 1 }, { "paths", { "/data/a.zorvel" } } }));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList { relaunch[0] })
            << "script, ready and cancel files are gone";
    }

    QStringList folderEntries(const QString &pattern) const { return QDir(folder).entryList({ pattern }, QDir::Files); }
    bool scriptsGone() const { return folderEntries(QStringLiteral("apply-update-*.sh")).isEmpty(); }

    QString appFolder, executable, marker, record, installLog;
    QProcess viewer;
};

TEST_F(ViewerUpdateHandOverTest, HandsOverInstallsAndRestartsWithTheRelaunchFile)
{
    handOverInstallsAndRestarts();
}

TEST_F(ViewerUpdateHandOverTest, AFailedInstallationRestartsTheOldViewer)
{
    struct FailureCase
    {
        const char *name;
        QByteArray installer;
        bool changeAfterVerification;
        bool installerRuns;
    };
    // Exit code 0 is not enough: the marker must read 0.9.32+67 in its installed place. Build 68
    // fails, and so does the right text written beside the program, because the real marker still
    // says 0.9.31+66.
    const FailureCase cases[] = {
        { "installer fails", installerScript("0.9.32+67", 3), false, true },
        { "wrong marker", installerScript("0.9.32+68", 0), false, true },
        { "marker beside the program", installerScript("0.9.32+67", 0, appFolder + QStringLiteral("/zorvel-viewer.version")),
            false, true },
        { "changed after verification", installerScript("0.9.32+67", 0), true, false },
    };
    for (const FailureCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        // Left from the case before, these would satisfy the wait at once and show an old
        // installer run.
        QFile::remove(record);
        QFile::remove(installLog);
        writeFile(kMarkerName, "0.9.31+66");
        // The first case uses the process from SetUp(); each later one needs a new one, as the
        // case before closed it.
        if (viewer.state() == QProcess::NotRunning) {
            viewer.start(QStringLiteral("/bin/sleep"), { QStringLiteral("60") });
            ASSERT_TRUE(viewer.waitForStarted());
        }
        const QString installerFile = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
        writeFile(QStringLiteral("updates/") + QString::fromLatin1(kInstallerName), entry.installer);
        ASSERT_TRUE(awaitBlocking(service(steps()).launchVerifiedInstaller(installerFile, updateFor(entry.installer))));
        if (entry.changeAfterVerification) {
            QByteArray changed = entry.installer;
            // Same length, different content, so the size cannot give the change away. The
            // installer log must then be missing, since the script has to notice before it runs
            // the file.
            changed.replace("exit 0", "exit 1");
            writeFile(QStringLiteral("updates/") + QString::fromLatin1(kInstallerName), changed);
        }
        closeViewer();
        ASSERT_TRUE(eventually([&] { return QFileInfo::exists(record) && scriptsGone(); }));
        EXPECT_EQ(QFileInfo::exists(installLog), entry.installerRuns);
        EXPECT_TRUE(QFileInfo::exists(installerFile)) << "a failed installer stays";
        EXPECT_TRUE(folderEntries(QStringLiteral("ready-*")).isEmpty());
        EXPECT_EQ(folderEntries(QStringLiteral("relaunch-*.json")).size(), 1) << "left for the restarted viewer";
        if (!entry.installerRuns) {
            EXPECT_EQ(readFile(marker), "0.9.31+66");
        }
        // A newly started viewer has its own process id and so its own relaunch file name; old
        // files would add to the count of 1 in the next case.
        for (const QString &file : folderEntries(QStringLiteral("relaunch-*.json")))
            QFile::remove(QDir(folder).filePath(file));
    }
}

TEST_F(ViewerUpdateHandOverTest, AScriptThatNeverAnswersIsCancelled)
{
    const QByteArray installer = installerScript("0.9.32+67", 0);
    const QString installerFile = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
    writeFile(QStringLiteral("updates/") + QString::fromLatin1(kInstallerName), installer);
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
    ViewerUpdateService::Steps chosen = steps();
    // Returns as if the start had worked but starts nothing, and keeps the command so that the
    // test can run it later.
    chosen.processStarter = [&](QString started, QStringList values, QProcessEnvironment variables) -> QCoro::Task<> {
        program = started;
        arguments = values;
        environment = variables;
        co_return;
    };
    // Nothing will write the ready file, so the launch waits this limit out and then gives up.
    timings.readiness = std::chrono::milliseconds(300);

    EXPECT_FALSE(awaitBlocking(service(chosen).launchVerifiedInstaller(installerFile, updateFor(installer))));
    ASSERT_EQ(arguments.size(), 10);
    EXPECT_EQ(program, QStringLiteral("/bin/sh"));
    const QString token = environment.value(QString::fromLatin1(ViewerUpdateService::kReadyTokenVariable));
    // 44 characters with one `=` at the end is what Base64 gives for 32 bytes: the first 30 make
    // 40 characters, and the last 2 make 3 more and the padding.
    EXPECT_EQ(token.size(), 44);
    EXPECT_TRUE(token.endsWith(u'='));
    EXPECT_FALSE(arguments.join(u' ').contains(token)) << "the token never appears on the command line";
    // These indexes follow the order in which the service passes the script's arguments; a change
    // there must be followed here and in the cancel test, which also uses arguments[7].
    const QString scriptFile = arguments[0];
    const QString relaunchFile = arguments[5];
    const QString cancelFile = arguments[7];
    // The service cancels by writing the token into this file. The files stay in place, as a
    // script that starts late needs them to find the cancellation.
    EXPECT_EQ(readFile(cancelFile), token.toUtf8());
    EXPECT_EQ(readFile(scriptFile), ViewerUpdateService::handOverScript());
    EXPECT_TRUE(QFileInfo::exists(relaunchFile));

    // Started late, the script finds the cancellation and undoes the hand-over.
    closeViewer();
    QProcess late;
    late.setProcessEnvironment(environment);
    late.start(program, arguments);
    ASSERT_TRUE(late.waitForFinished(30000));
    // The viewer is already gone, so the script had nothing to wait for; it still ends with 1,
    // installs nothing and starts no viewer.
    EXPECT_EQ(late.exitCode(), 1);
    EXPECT_FALSE(QFileInfo::exists(relaunchFile));
    EXPECT_FALSE(QFileInfo::exists(installLog));
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_TRUE(QFileInfo::exists(installerFile));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList { QString::fromLatin1(kInstallerName) });
}

TEST_F(ViewerUpdateHandOverTest, RefusesBeforeWritingAnything)
{
    const QByteArray installer = installerScript("0.9.32+67", 0);
    const QString installerFile = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
    writeFile(QStringLiteral("updates/") + QString::fromLatin1(kInstallerName), installer);
    int started = 0;
    struct RefusalCase
    {
        const char *name;
        std::function<void(ViewerUpdateService::Steps &, ViewerUpdate &)> arrange;
    };
    const RefusalCase cases[] = {
        { "installer differs", [](auto &, ViewerUpdate &update) { update.length += 1; } },
        { "executable missing",
            [&](ViewerUpdateService::Steps &chosen, auto &) {
                chosen.executablePathProvider = [&] { return appFolder + QStringLiteral("/missing"); };
            } },
        { "no process id",
            [](ViewerUpdateService::Steps &chosen, auto &) { chosen.processIdProvider = [] { return qint64(0); }; } },
        { "folder writable by others", [&](auto &, auto &) { ::chmod(QFile::encodeName(folder).constData(), 0777); } },
    };
    for (const RefusalCase &entry : cases) {
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        ViewerUpdateService::Steps chosen = steps();
        chosen.processStarter = [&](QString, QStringList, QProcessEnvironment) -> QCoro::Task<> {
            ++started;
            co_return;
        };
        ViewerUpdate update = updateFor(installer);
        entry.arrange(chosen, update);
        EXPECT_FALSE(awaitBlocking(service(chosen).launchVerifiedInstaller(installerFile, update))) << entry.name;
        // The installer was put there by the test; a script or relaunch file beside it would show
        // that the hand-over had begun before the refusal.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList { QString::fromLatin1(kInstallerName) })
            << entry.name;
    }
    EXPECT_EQ(started, 0);
}

// The update folder and the viewer's folder lie under a folder of this name.
class ViewerUpdateHandOverInFolderTest
    : public ViewerUpdateHandOverTest
    , public ::testing::WithParamInterface<const char *>
{
protected:
    // GoogleTest sets the parameter before it builds the fixture, so GetParam() can be used here
    // to name the folder. The X's are the part that is replaced to make the name unique.
    ViewerUpdateHandOverInFolderTest()
        : ViewerUpdateHandOverTest(QDir::tempPath() + u'/' + QString::fromUtf8(GetParam()) + QStringLiteral("-XXXXXX"))
    {
    }
};

TEST_P(ViewerUpdateHandOverInFolderTest, HandsOverInstallsAndRestartsWithTheRelaunchFile)
{
    ASSERT_TRUE(temporary.path().contains(QString::fromUtf8(GetParam())));
    handOverInstallsAndRestarts();
}

// A backslash that could be read as an escape, a line break that could split a path, and spaces
// with both kinds of quotes that could end a shell word.
INSTANTIATE_TEST_SUITE_P(OddFolderNames, ViewerUpdateHandOverInFolderTest,
    ::testing::Values("zorvel back\\slash", "zorvel line\nbreak", "zorvel spaces 'single' \"double\" quotes"));

// Interrupted after its ready file, the script waits for the viewer, which ends by itself then, and
// starts it again with the relaunch file; nothing is installed.
class ViewerUpdateHandOverSignalTest : public ViewerUpdateHandOverTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(ViewerUpdateHandOverSignalTest, InterruptedAfterTheReadyFileItStartsTheViewerAgainWithoutInstalling)
{
    const QByteArray installer = installerScript("0.9.32+67", 0);
    const QString installerFile = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
    writeFile(QStringLiteral("updates/") + QString::fromLatin1(kInstallerName), installer);
    qint64 scriptPid = 0;
    const QString errors = temporary.filePath(QStringLiteral("errors.txt"));
    ASSERT_TRUE(awaitBlocking(service(stepsKeepingScriptPid(scriptPid, errors))
                                  .launchVerifiedInstaller(installerFile, updateFor(installer),
                                      { QStringLiteral("/data/a.zorvel") })));
    // Guards the kill() below: an id of 0 would send the signal to the test's own process group.
    ASSERT_GT(scriptPid, 0);
    const QStringList relaunch = folderEntries(QStringLiteral("relaunch-*.json"));
    ASSERT_EQ(relaunch.size(), 1);

    ASSERT_EQ(::kill(pid_t(scriptPid), GetParam()), 0);
    // The viewer ends once the script has taken the signal (as the real one ends after the ready file).
    ASSERT_TRUE(eventually([&] { return readFile(errors).contains("waiting for Zorvel Viewer to close"); }));
    // The message in `errors` shows that the signal was taken. Closing the viewer earlier could
    // let the script see it gone first and install. With the viewer still running, nothing may
    // have been started yet.
    EXPECT_FALSE(QFileInfo::exists(record));
    closeViewer();

    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(record) && scriptsGone(); }));
    const QString relaunchFile = QDir(folder).filePath(relaunch[0]);
    EXPECT_EQ(readFile(record), (relaunchFile + u'\n' + appFolder + QStringLiteral("\nnone\n")).toUtf8());
    EXPECT_FALSE(QFileInfo::exists(installLog)) << "nothing is installed";
    EXPECT_EQ(readFile(marker), "0.9.31+66");
    EXPECT_TRUE(QFileInfo::exists(installerFile));
    EXPECT_EQ(ordered_json::parse(readFile(relaunchFile).toStdString()),
        (ordered_json { { "schemaVersion", 1 }, { "paths", { "/data/a.zorvel" } } }))
        << "left for the restarted viewer";
    EXPECT_TRUE(folderEntries(QStringLiteral("ready-*")).isEmpty());
    EXPECT_TRUE(readFile(errors).contains("The update was interrupted")) << readFile(errors).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, ViewerUpdateHandOverSignalTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT));

TEST_F(ViewerUpdateHandOverTest, InterruptedAndThenCancelledItUndoesTheHandOverAndTheViewerRuns)
{
    const QByteArray installer = installerScript("0.9.32+67", 0);
    const QString installerFile = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
    writeFile(QStringLiteral("updates/") + QString::fromLatin1(kInstallerName), installer);
    qint64 scriptPid = 0;
    QStringList arguments;
    QString token;
    ViewerUpdateService::Steps chosen = stepsKeepingScriptPid(scriptPid);
    // A copy, since the wrapper replaces this very member; calling chosen.processStarter from
    // inside it would call itself without end.
    const auto starter = chosen.processStarter;
    chosen.processStarter = [&, starter](QString program, QStringList values, QProcessEnvironment environment) {
        arguments = values;
        token = environment.value(QString::fromLatin1(ViewerUpdateService::kReadyTokenVariable));
        return starter(std::move(program), std::move(values), std::move(environment));
    };
    ASSERT_TRUE(awaitBlocking(service(chosen).launchVerifiedInstaller(
        installerFile, updateFor(installer), { QStringLiteral("/data/a.zorvel") })));
    ASSERT_GT(scriptPid, 0);
    ASSERT_EQ(arguments.size(), 10);
    ASSERT_EQ(folderEntries(QStringLiteral("relaunch-*.json")).size(), 1);

    // The viewer does not end: it takes the update back with the cancel file.
    ASSERT_EQ(::kill(pid_t(scriptPid), SIGTERM), 0);
    // arguments[7] is a full path, while writeFile() takes one relative to the temporary folder.
    // The token is the same content that the service writes to cancel.
    writeFile(QDir(temporary.path()).relativeFilePath(arguments[7]), token.toUtf8());
    ASSERT_TRUE(eventually([&] { return scriptsGone() && folderEntries(QStringLiteral("relaunch-*.json")).isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(installLog));
    EXPECT_FALSE(QFileInfo::exists(record)) << "the viewer never closed";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList { QString::fromLatin1(kInstallerName) });
    EXPECT_EQ(viewer.state(), QProcess::Running);
}

TEST_F(ViewerUpdateHandOverTest, TerminatedWhileTheInstallerRunsItRestartsTheViewerOnceTheInstallerEnds)
{
    const QString running = temporary.filePath(QStringLiteral("installer-running"));
    // The installer looks for this file up to 1200 times, 0.05 seconds apart, so it goes on after
    // about 60 seconds if the test never creates it.
    const QString go = temporary.filePath(QStringLiteral("installer-go"));
    // Logs its argument, says that it runs, and waits (within a bound) for the test to let it finish.
    const QByteArray installer = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + quoted(installLog) + "\n: > " + quoted(running)
        + "\ni=0\nwhile [ ! -e " + quoted(go) + " ] && [ \"$i\" -lt 1200 ]; do /bin/sleep 0.05; i=$((i + 1)); done\n"
          "printf '%s' '0.9.32+67' > "
        + quoted(marker) + "\nexit 0\n";
    const QString installerFile = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
    writeFile(QStringLiteral("updates/") + QString::fromLatin1(kInstallerName), installer);
    qint64 scriptPid = 0;
    ASSERT_TRUE(awaitBlocking(service(stepsKeepingScriptPid(scriptPid))
                                  .launchVerifiedInstaller(installerFile, updateFor(installer),
                                      { QStringLiteral("/data/a.zorvel") })));
    ASSERT_GT(scriptPid, 0);
    const QStringList relaunch = folderEntries(QStringLiteral("relaunch-*.json"));
    ASSERT_EQ(relaunch.size(), 1);

    closeViewer();
    // The flag file, not a delay, tells that the installer is really running when the signal is
    // sent.
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(running); }));
    ASSERT_EQ(::kill(pid_t(scriptPid), SIGTERM), 0);
    writeFile(QStringLiteral("installer-go"), {});
    // The script has to hold back until the installer has ended and then start the viewer; the
    // single line in the log shows that the installer ran once.
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(record) && scriptsGone(); }));
    const QString relaunchFile = QDir(folder).filePath(relaunch[0]);
    EXPECT_EQ(readFile(record), (relaunchFile + u'\n' + appFolder + QStringLiteral("\nnone\n")).toUtf8());
    EXPECT_EQ(readFile(installLog), "--silent\n");
    EXPECT_TRUE(QFileInfo::exists(relaunchFile)) << "left for the restarted viewer";
    EXPECT_TRUE(folderEntries(QStringLiteral("ready-*")).isEmpty());
}

// A terminal's Ctrl+C or a session that ends signals the script's whole process group while the
// installer runs: the installer finishes untouched, the viewer starts again, and the installer that
// ran is not left in the update folder.
class ViewerUpdateHandOverGroupSignalTest : public ViewerUpdateHandOverTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(ViewerUpdateHandOverGroupSignalTest, ASignalToTheScriptsGroupLetsTheInstallerFinishAndRemovesIt)
{
    const QString running = temporary.filePath(QStringLiteral("installer-running"));
    const QString go = temporary.filePath(QStringLiteral("installer-go"));
    // Says that it runs, waits (within a bound) for the test to let it go on, then writes the new
    // version and logs that it got to its end.
    const QByteArray installer = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + quoted(installLog) + "\n: > " + quoted(running)
        + "\ni=0\nwhile [ ! -e " + quoted(go) + " ] && [ \"$i\" -lt 1200 ]; do /bin/sleep 0.05; i=$((i + 1)); done\n"
          "printf '%s' '0.9.32+67' > "
        + quoted(marker) + "\nprintf '%s\\n' done >> " + quoted(installLog) + "\nexit 0\n";
    const QString installerFile = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
    writeFile(QStringLiteral("updates/") + QString::fromLatin1(kInstallerName), installer);
    qint64 scriptPid = 0;
    ASSERT_TRUE(awaitBlocking(service(stepsKeepingScriptPid(scriptPid))
                                  .launchVerifiedInstaller(installerFile, updateFor(installer),
                                      { QStringLiteral("/data/a.zorvel") })));
    ASSERT_GT(scriptPid, 0);
    // Started detached, the script leads no group of the test's own.
    const pid_t group = ::getpgid(pid_t(scriptPid));
    ASSERT_GT(group, 0);
    // kill() with a negative id reaches the whole group; were it the test's own, the test itself
    // would get the signal too.
    ASSERT_NE(group, ::getpgrp());
    const QStringList relaunch = folderEntries(QStringLiteral("relaunch-*.json"));
    ASSERT_EQ(relaunch.size(), 1);

    closeViewer();
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(running); }));
    ASSERT_EQ(::kill(-group, GetParam()), 0);
    writeFile(QStringLiteral("installer-go"), {});
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(record) && scriptsGone(); }));
    // `done` is the installer's last write before it exits, so finding it shows that the signal
    // did not cut the run short.
    EXPECT_EQ(readFile(installLog), "--silent\ndone\n") << "the installer ran to its end";
    EXPECT_EQ(readFile(marker), "0.9.32+67");
    const QString relaunchFile = QDir(folder).filePath(relaunch[0]);
    EXPECT_EQ(readFile(record), (relaunchFile + u'\n' + appFolder + QStringLiteral("\nnone\n")).toUtf8());
    // Here the installer is removed, as it ran to its end; in the test that interrupts the script
    // before the installation, it stays.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList { relaunch[0] })
        << "the installer that ran, the script, ready and cancel files are gone";
}

INSTANTIATE_TEST_SUITE_P(Signals, ViewerUpdateHandOverGroupSignalTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT));

} // namespace
