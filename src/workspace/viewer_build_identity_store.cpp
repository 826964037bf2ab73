#include "src/workspace/viewer_build_identity_store.h"

#include "contract/file_system_exception.h"
#include "contract/private_folder.h"
#include "contract/text_rules.h"
#include "contract/viewer_build_info.h"
#include "src/package/run_on_worker.h"
#include "src/workspace/viewer_path_policy.h"

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZORVEL_SOURCE_COMMIT
#define ZORVEL_SOURCE_COMMIT "0000000000000000000000000000000000000000"
#endif

namespace {

[[noreturn]] void fail(const QString &message, const QString &path, int error)
{
    throw FileSystemException(message, path, error);
}

} // namespace

QString ViewerBuildIdentityStore::defaultDirectory()
{
    const QString root = viewerLocalAppDataRoot();
    if (isBlankText(root))
        throw FileSystemException(QStringLiteral("LOCALAPPDATA is unavailable."), QString(), std::nullopt);
    return QDir(root).filePath(QStringLiteral("Merovan/ZorvelViewer"));
}

QByteArray ViewerBuildIdentityStore::identityJson(Timestamp writtenAt)
{
    const nlohmann::ordered_json identity{
        {"schemaVersion", 1},
        {"appId", viewer_build_info::kApplicationId},
        {"displayName", "Zorvel Viewer"},
        {"channel", viewer_build_info::kReleaseChannel},
        {"version", viewer_build_info::kVersion},
        {"buildNumber", viewer_build_info::kBuildNumber},
        {"sourceCommit", ZORVEL_SOURCE_COMMIT},
        {"releaseIdentity", true},
        {"writtenAt", writtenAt.toIso8601Utc().toStdString()},
    };
    return QByteArray::fromStdString(identity.dump() + "\n");
}

void ViewerBuildIdentityStore::writeBlocking(const QString &directory, Timestamp writtenAt)
{
    if (const int error = ensurePrivateFolder(QFile::encodeName(QDir::cleanPath(directory))))
        fail(QStringLiteral("Cannot create the folder."), directory, error);
    const QString target = QDir(directory).filePath(QStringLiteral("build-identity.json"));
    const QString temporary = target + QStringLiteral(".tmp");
    const QByteArray content = identityJson(writtenAt);

    const int fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail(QStringLiteral("Cannot write the build identity."), temporary, errno);
    const bool written = ::write(fd, content.constData(), std::size_t(content.size())) == content.size() && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written)
        fail(QStringLiteral("Cannot write the build identity."), temporary, error);
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
        fail(QStringLiteral("Cannot replace the build identity."), target, errno);
}

QCoro::Task<> ViewerBuildIdentityStore::writeCurrent()
{
    const QString directory = defaultDirectory();
    const Timestamp now = Timestamp::now();
    auto writing = runOnWorker([directory, now] { writeBlocking(directory, now); });
    co_await writing;
}
