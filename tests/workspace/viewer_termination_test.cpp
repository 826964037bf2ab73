// The real program, terminated by a signal while a project is open, ends through its normal
// release: nothing of the project stays in the temporary folder.

#include "tests/support/build_paths.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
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
    }
}
