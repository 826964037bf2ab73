// The real program, ended by a signal while a tab holds an unsaved edit: it ends without asking,
// leaves no extracted project behind and keeps the edit in a recovery copy, which the home screen of
// the next start offers and opens back into the project as an unsaved edit.

#include "src/workspace/viewer_page.h"
#include "src/workspace/viewer_page_recovery_section.h"
#include "src/workspace/viewer_recovery_store.h"
#include "tests/support/build_paths.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_stderr_watch.h"
#include "tests/workspace/page_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// One offer of a recovery copy on the home screen.
const QString kRecoveryOffer = QStringLiteral("viewer-recovery-offer");

struct RecoveryEndSignal
{
    const char *name;
    int signal;
};

void PrintTo(const RecoveryEndSignal &end, std::ostream *out)
{
    *out << end.name;
}

QString recoveryLabelText(QWidget *row, const char *key)
{
    const auto *label = row->findChild<QLabel *>(QString::fromLatin1(key));
    return label ? label->text() : QString();
}

class ViewerRecoveryEndTest : public ::testing::TestWithParam<RecoveryEndSignal>
{
};

} // namespace

TEST_P(ViewerRecoveryEndTest, AnEndSignalKeepsTheUnsavedEditWhichTheNextStartOffersAndOpens)
{
    ScopedTemporaryFolder temporary;
    const QString project = QDir(temporary.path()).filePath(QStringLiteral("sample.zorvel"));
    ASSERT_TRUE(QFile::copy(builtSampleProject(), project));
    const QString data = QDir(temporary.path()).filePath(QStringLiteral("data"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    environment.insert(QStringLiteral("LOCALAPPDATA"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(temporary.path()).filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ZORVEL_VIEWER_REDUCED_MOTION"), QStringLiteral("1"));
    environment.insert(QStringLiteral("ZORVEL_EDIT_PROBE"), QStringLiteral("1"));
    QProcess viewer;
    viewer.setProcessEnvironment(environment);
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watchViewerStderr(viewer);
    viewer.start(builtViewerProgram(), {project});
    ASSERT_TRUE(viewer.waitForStarted());

    // The project opens and a line is drawn on its first capture.
    QByteArray output;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            output += viewer.readAllStandardOutput();
            return output.contains('\n') || viewer.state() == QProcess::NotRunning;
        },
        120000));
    ASSERT_TRUE(output.startsWith("edited ")) << output.constData();
    const QString captureId = QString::fromUtf8(output.mid(7).trimmed());

    // Ended by the signal: no question holds it, and its extracted project goes with it.
    ::kill(pid_t(viewer.processId()), GetParam().signal);
    ASSERT_TRUE(viewer.waitForFinished(120000));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    EXPECT_TRUE(temporary.folders(QStringLiteral("zorvel-viewer-*")).isEmpty());

    const ViewerRecoveryStore store(QDir(data).filePath(QStringLiteral("Merovan/ZorvelViewer/recovery")));
    const QList<ViewerRecoveryEntry> kept = store.list();
    ASSERT_EQ(kept.size(), 1);
    const ViewerRecoveryCopy &copy = kept.first().copy;
    EXPECT_EQ(copy.sourcePath, QFileInfo(project).absoluteFilePath());
    EXPECT_EQ(copy.sourceSha256, fileSha256(project));
    EXPECT_FALSE(copy.cloud);
    ASSERT_EQ(copy.documents.size(), 1);
    EXPECT_EQ(copy.documents.first().captureId, captureId);
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(store.folder() + u'/' + ViewerRecoveryStore::fileName(copy.id)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The next start, on the same data folder: the home screen offers the copy by its project.
    const ScopedEnvironmentVariable localAppData("LOCALAPPDATA", QFile::encodeName(data));
    ZorvelViewerPage page(ZorvelViewerPage::Values{});
    page.resize(1400, 900);
    page.show();
    ZorvelViewerPageState &state = page.state();
    ASSERT_TRUE(waitUntil([&] { return shownWidgets(page, kRecoveryOffer).size() == 1; }));
    QWidget *offer = shownWidgets(page, kRecoveryOffer).first();
    EXPECT_EQ(recoveryLabelText(offer, "viewer-recovery-title"), copy.projectName);
    EXPECT_TRUE(recoveryLabelText(offer, "viewer-recovery-details").startsWith(QStringLiteral("Shranjeno ")));
    if (GetParam().signal == SIGTERM) {
        const QString shot = screenshotPath(temporary.path(), QStringLiteral("recovery-offer.png"));
        EXPECT_TRUE(page.grab().save(shot)) << shot.toStdString();
    }

    // Opened: the project with the line back as an unsaved edit over the same package.
    auto *open = offer->findChild<QPushButton *>(QStringLiteral("viewer-recovery-open"));
    ASSERT_TRUE(open && open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return !state.busy() && state.workingCopy().package && state.workingCopy().editors.contains(captureId);
    })) << state.statusMessage().toStdString();
    EXPECT_FALSE(state.statusIsError()) << state.statusMessage().toStdString();
    EXPECT_EQ(state.workingCopy().package->sha256, copy.sourceSha256);
    const std::shared_ptr<ViewerEditController> editor = state.workingCopy().editors.value(captureId);
    EXPECT_TRUE(editor->isDirty());
    // The line drawn before the signal, over the capture's stored sketch.
    for (const ViewerCapture &stored : state.workingCopy().package->captures) {
        if (stored.capture.id == captureId) {
            EXPECT_EQ(editor->document().lines.size(), stored.capture.document.lines.size() + 1);
        }
    }
    EXPECT_EQ(ViewerEditController::contentSignature(editor->document()),
        ViewerEditController::contentSignature(copy.documents.first()));
    EXPECT_TRUE(state.hasUnsavedTabs());
    // The copy has done its work: it is neither offered nor stored any longer.
    EXPECT_TRUE(waitUntil([&] { return store.list().isEmpty(); }));
    EXPECT_TRUE(state.offeredRecoveryCopies().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, ViewerRecoveryEndTest,
    ::testing::Values(RecoveryEndSignal{"SIGTERM", SIGTERM}, RecoveryEndSignal{"SIGINT", SIGINT}, RecoveryEndSignal{"SIGHUP", SIGHUP}),
    [](const ::testing::TestParamInfo<RecoveryEndSignal> &info) { return std::string(info.param.name); });
