// The real program, terminated by a signal while a project is open, ends through its normal
// release: nothing of the project stays in the temporary folder. Quit during a floor-plan import of a
// drawing that takes long, it ends without waiting for the drawing.

#include "tests/support/build_paths.h"
#include "tests/support/viewer_stderr_watch.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>

TEST(ViewerTermination, ATerminatedViewerLeavesNoExtractedProjectBehind)
{
    ScopedTemporaryFolder temporary;
    const QString project = QDir(temporary.path()).filePath(QStringLiteral("sample.zorvel"));
    ASSERT_TRUE(QFile::copy(builtSampleProject(), project));

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        environment.insert(QStringLiteral("LOCALAPPDATA"), QDir(temporary.path()).filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("ZORVEL_VIEWER_REDUCED_MOTION"), QStringLiteral("1"));
        QProcess viewer;
        viewer.setProcessEnvironment(environment);
        viewer.setProcessChannelMode(QProcess::ForwardedChannels);
        watchViewerStderr(viewer);
        viewer.start(builtViewerProgram(), {project});
        ASSERT_TRUE(viewer.waitForStarted());

        // Opened: the project's photos are extracted.
        const auto extracted = [&] {
            for (const QString &folder : temporary.folders(QStringLiteral("zorvel-viewer-*")))
                if (QFile::exists(QDir(temporary.path()).filePath(folder + QStringLiteral("/manifest.json"))))
                    return true;
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor(extracted, 60000));

        ::kill(pid_t(viewer.processId()), signal);
        ASSERT_TRUE(viewer.waitForFinished(60000));
        EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(viewer.exitCode(), 0);
        EXPECT_TRUE(temporary.folders(QStringLiteral("zorvel-viewer-*")).isEmpty());
        // Without unsaved edits nothing is kept for the next start.
        EXPECT_FALSE(QFileInfo::exists(
            QDir(temporary.path()).filePath(QStringLiteral("data/Merovan/ZorvelViewer/recovery"))));
    }
}

namespace {

// Many long crossing lines: within the drawing budget, but seconds of anti-aliased strokes.
QByteArray crossingLinesDxf(int lines)
{
    QByteArray dxf = "  0\nSECTION\n  2\nENTITIES\n";
    QRandomGenerator random(71);
    for (int i = 0; i < lines; ++i) {
        dxf += "  0\nLINE\n  8\n0\n 10\n0\n 20\n" + QByteArray::number(random.bounded(10000) / 1000.0, 'f', 3)
            + "\n 11\n10\n 21\n" + QByteArray::number(random.bounded(10000) / 1000.0, 'f', 3) + "\n";
    }
    return dxf + "  0\nENDSEC\n  0\nEOF\n";
}

} // namespace

TEST(ViewerTermination, AQuitDuringAFloorPlanImportEndsTheProcess)
{
    ScopedTemporaryFolder temporary;
    const QString drawing = QDir(temporary.path()).filePath(QStringLiteral("tloris.dxf"));
    {
        QFile out(drawing);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const QByteArray text = crossingLinesDxf(20000);
        ASSERT_EQ(out.write(text), text.size());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    environment.insert(QStringLiteral("LOCALAPPDATA"), QDir(temporary.path()).filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(temporary.path()).filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ZORVEL_VIEWER_REDUCED_MOTION"), QStringLiteral("1"));
    environment.insert(QStringLiteral("ZORVEL_FLOOR_PLAN_IMPORT_PROBE"), drawing);
    QProcess viewer;
    viewer.setProcessEnvironment(environment);
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watchViewerStderr(viewer);
    viewer.start(builtViewerProgram(), {});
    ASSERT_TRUE(viewer.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            output += viewer.readAllStandardOutput();
            return output.contains("importing\n") || viewer.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_TRUE(output.contains("importing\n"));

    // The user quits while the drawing is on a worker: the process ends without waiting for it.
    ::kill(pid_t(viewer.processId()), SIGTERM);
    ASSERT_TRUE(viewer.waitForFinished(120000));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
}

// A started program's stderr is passed on, and a line in which Qt warned of a fault fails the test.
TEST(ViewerStderrWatch, AFaultWarningInAChildsStderrFailsTheTest)
{
    const struct
    {
        const char *line;
        int failures;
    } cases[] = {
        { "QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once.", 1 },
        { "QObject::startTimer: Timers cannot be started from another thread", 1 },
        { "qt.qpa.xcb: could not connect to display", 0 },
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.line);
        ::testing::TestPartResultArray results;
        {
            const ::testing::ScopedFakeTestPartResultReporter capture(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            QProcess child;
            watchViewerStderr(child);
            child.start(QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"), QStringLiteral("printf 'first\\n%s\\n' \"$0\" >&2"), QString::fromLatin1(entry.line) });
            child.waitForFinished(60000);
        }
        EXPECT_EQ(results.size(), entry.failures);
    }
}
