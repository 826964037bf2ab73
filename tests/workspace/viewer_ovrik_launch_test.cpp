// The real program started by Ovrik: a hidden launch answers its request and ends by itself, and a
// second launch hands its request to the viewer that already runs.

#include "src/ovrik/viewer_ovrik_bridge_store.h"
#include "src/ovrik/windows_ovrik_bridge.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace {

const QString kLaunchRequestId = QStringLiteral("6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b");

// A bridge folder and a channel folder of the test's own, and the program's surroundings.
struct OvrikLaunchFolders
{
    OvrikLaunchFolders()
    {
        QDir(temporary.path()).mkpath(QStringLiteral("data"));
        QDir(temporary.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        awaitBlocking(store().initialize());
    }

    QString data() const { return QFileInfo(temporary.path() + QStringLiteral("/data")).canonicalFilePath(); }
    QString runtime() const { return temporary.path() + QStringLiteral("/run"); }
    ViewerOvrikBridgeStore store() const { return ViewerOvrikBridgeStore(data()); }
    QString request(const QString &id) const { return store().requests() + u'/' + id + QStringLiteral(".json"); }
    QString receipt(const QString &id) const
    {
        return store().requests() + u'/' + id + QStringLiteral(".receipt.json");
    }

    nlohmann::ordered_json receiptOf(const QString &id) const
    {
        QFile file(receipt(id));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        environment.insert(QStringLiteral("LOCALAPPDATA"), data());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("ZORVEL_VIEWER_REDUCED_MOTION"), QStringLiteral("1"));
        return environment;
    }

    QTemporaryDir temporary;
};

void writeRequestFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST(ViewerOvrikLaunch, AHiddenLaunchWithABadRequestAnswersItAndEndsByItself)
{
    OvrikLaunchFolders folders;
    writeRequestFile(folders.request(kLaunchRequestId), "{not a request");

    QProcessEnvironment environment = folders.environment();
    // A window that is shown prints "first-frame" and quits.
    environment.insert(QStringLiteral("ZORVEL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    QProcess viewer;
    viewer.setProcessEnvironment(environment);
    viewer.start(builtViewerProgram(), {QStringLiteral("--ovrik-bridge-background"), folders.request(kLaunchRequestId)});
    ASSERT_TRUE(viewer.waitForStarted());
    ASSERT_TRUE(viewer.waitForFinished(120000));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    EXPECT_FALSE(viewer.readAllStandardOutput().contains("first-frame"));

    const auto receipt = folders.receiptOf(kLaunchRequestId);
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(receipt.value("status", ""), "error");
    EXPECT_EQ(receipt.value("code", ""), "invalid_request");
    // The channel's socket went with the process.
    EXPECT_FALSE(QFileInfo::exists(WindowsOvrikBridge::socketPath(folders.runtime())));
}

TEST(ViewerOvrikLaunch, ASecondLaunchHandsItsRequestToTheRunningViewer)
{
    OvrikLaunchFolders folders;
    QProcess running;
    running.setProcessEnvironment(folders.environment());
    running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    running.start(builtViewerProgram(), QStringList {});
    ASSERT_TRUE(running.waitForStarted());
    const QString socket = WindowsOvrikBridge::socketPath(folders.runtime());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 120000));

    nlohmann::ordered_json request {{"schemaVersion", 1}, {"requestId", kLaunchRequestId.toStdString()},
        {"action", "sync"}, {"companyId", "11111111-2222-4333-8444-555555555555"},
        {"sourceProjectId", "aaaaaaaa-bbbb-4ccc-9ddd-eeeeeeeeeeee"}, {"projectName", "Hiša Novak"},
        {"rooms", nlohmann::ordered_json::array({{{"id", "0a0a0a0a-0000-4000-a000-000000000001"},
                      {"name", "Kuhinja"}, {"sortOrder", 0}}})},
        {"connectionId", "c0c0c0c0-1111-4222-8333-444444444444"}};
    writeRequestFile(folders.request(kLaunchRequestId), QByteArray::fromStdString(request.dump()));

    // Started in the requests folder with the file's bare name: the path is made absolute.
    QProcess second;
    second.setProcessEnvironment(folders.environment());
    second.setWorkingDirectory(folders.store().requests());
    second.start(builtViewerProgram(), {QStringLiteral("--ovrik-bridge"), kLaunchRequestId + QStringLiteral(".json")});
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    // The running viewer took it: its receipt (the build has no signed-in account here).
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders.receiptOf(kLaunchRequestId).is_object(); }, 120000));
    EXPECT_EQ(folders.receiptOf(kLaunchRequestId).value("requestId", ""), kLaunchRequestId.toStdString());
    EXPECT_EQ(running.state(), QProcess::Running);

    ::kill(pid_t(running.processId()), SIGTERM);
    ASSERT_TRUE(running.waitForFinished(120000));
    EXPECT_EQ(running.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket));
}

TEST(ViewerOvrikLaunch, ASecondLaunchWhoseHandOverIsNotAnsweredInTimeRunsNothingAndTheViewerRunsItOnce)
{
    OvrikLaunchFolders folders;
    QProcess running;
    running.setProcessEnvironment(folders.environment());
    running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    running.start(builtViewerProgram(), QStringList {});
    ASSERT_TRUE(running.waitForStarted());
    const QString socket = WindowsOvrikBridge::socketPath(folders.runtime());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 120000));
    // Bad content: whoever runs it answers with an "error" receipt at once, without a cloud.
    writeRequestFile(folders.request(kLaunchRequestId), "{not a request");

    // The running viewer is held still: the second start's line reaches its socket but no answer
    // comes within the second start's wait.
    ASSERT_EQ(::kill(pid_t(running.processId()), SIGSTOP), 0);
    QProcess second;
    second.setProcessEnvironment(folders.environment());
    second.start(builtViewerProgram(), {QStringLiteral("--ovrik-bridge"), folders.request(kLaunchRequestId)});
    ASSERT_TRUE(second.waitForStarted());
    const bool secondEnded = second.waitForFinished(120000);
    const bool noReceiptMeanwhile = !QFileInfo::exists(folders.receipt(kLaunchRequestId));
    ASSERT_EQ(::kill(pid_t(running.processId()), SIGCONT), 0);
    ASSERT_TRUE(secondEnded);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(noReceiptMeanwhile) << "the second start ran the request itself";

    // Woken, the running viewer reads the line and answers the request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders.receiptOf(kLaunchRequestId).is_object(); }, 120000));
    EXPECT_EQ(folders.receiptOf(kLaunchRequestId).value("code", ""), "invalid_request");
    EXPECT_EQ(running.state(), QProcess::Running);

    ::kill(pid_t(running.processId()), SIGTERM);
    ASSERT_TRUE(running.waitForFinished(120000));
    EXPECT_EQ(running.exitCode(), 0);
}
