#pragma once

// The surroundings of the real program started by Ovrik in tests: a bridge folder and a channel
// folder of the test's own, request files, and a raw peer of the channel.

#include "src/ovrik/viewer_ovrik_bridge_store.h"
#include "src/ovrik/windows_ovrik_bridge.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/viewer_stderr_watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ovrik_launch {

inline const QString kLaunchRequestId = QStringLiteral("6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b");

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

    QString claim(const QString &id) const { return store().folder() + QStringLiteral("/request-") + id + QStringLiteral(".lock"); }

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

    // Starts a viewer without arguments; whether it came to own the channel.
    bool startOwner(QProcess &viewer, const std::optional<QProcessEnvironment> &ownEnvironment = std::nullopt) const
    {
        viewer.setProcessEnvironment(ownEnvironment.value_or(environment()));
        viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watchViewerStderr(viewer);
        viewer.start(builtViewerProgram(), QStringList {});
        const QString socket = WindowsOvrikBridge::socketPath(runtime());
        return viewer.waitForStarted() && QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 120000);
    }

    // A second start hands the request over to `running`, held still so that the line reaches its
    // socket but no answer comes within the second start's wait; `running` stays stopped. Whether
    // the second start ended with exit code 0.
    bool handOverToAStoppedViewer(QProcess &running, const QString &requestId) const
    {
        if (::kill(pid_t(running.processId()), SIGSTOP) != 0)
            return false;
        QProcess second;
        second.setProcessEnvironment(environment());
        watchViewerStderr(second);
        second.start(builtViewerProgram(), {QStringLiteral("--ovrik-bridge"), request(requestId)});
        return second.waitForStarted() && second.waitForFinished(120000) && second.exitStatus() == QProcess::NormalExit
            && second.exitCode() == 0;
    }

    QTemporaryDir temporary;
};

inline void writeRequestFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A sync request that ends, without a signed-in account, with a "needs_sign_in" receipt.
inline QByteArray syncRequestBytes(const QString &requestId = kLaunchRequestId)
{
    const nlohmann::ordered_json request {{"schemaVersion", 1}, {"requestId", requestId.toStdString()},
        {"action", "sync"}, {"companyId", "11111111-2222-4333-8444-555555555555"},
        {"sourceProjectId", "aaaaaaaa-bbbb-4ccc-9ddd-eeeeeeeeeeee"}, {"projectName", "Hiša Novak"},
        {"rooms", nlohmann::ordered_json::array({{{"id", "0a0a0a0a-0000-4000-a000-000000000001"},
                      {"name", "Kuhinja"}, {"sortOrder", 0}}})},
        {"connectionId", "c0c0c0c0-1111-4222-8333-444444444444"}};
    return QByteArray::fromStdString(request.dump());
}

// A raw connection to the channel that sends nothing unless told to.
struct IdlePeer
{
    explicit IdlePeer(const QString &socketPath)
        : descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        connected = ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~IdlePeer() { ::close(descriptor); }

    // A line that is no request; nothing when the channel has closed the connection.
    void sendLine() const { static_cast<void>(::send(descriptor, "{}\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT)); }

    // Whether the channel closes the connection (after what it answered) within a generous bound.
    bool closedByTheChannel()
    {
        char buffer[256];
        for (;;) {
            pollfd entry {descriptor, POLLIN, 0};
            if (::poll(&entry, 1, 120000) != 1)
                return false;
            const ssize_t received = ::recv(descriptor, buffer, sizeof(buffer), 0);
            if (received <= 0)
                return received == 0 || errno == ECONNRESET;
        }
    }

    int descriptor;
    bool connected = false;
};

// The single-letter state of process `id` ('T' stopped, '?' gone).
inline char processState(qint64 id)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() ? line[end + 2] : '?';
}

} // namespace ovrik_launch
