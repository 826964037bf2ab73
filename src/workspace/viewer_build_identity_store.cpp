/*
 * Writes a small JSON file that records which build is running and when it was written.
 * writeCurrent() fixes the folder and the time, then has writeBlocking() run on a worker; that
 * creates the folder and puts the text of identityJson() in place. Errors travel as
 * FileSystemException.
 */
#include "src/workspace/viewer_build_identity_store.h"

#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/private_folder.h"
#include "contract/text_rules.h"
#include "contract/viewer_build_info.h"
#include "contract/viewer_source_identity.h"
#include "src/package/run_on_worker.h"
#include "contract/viewer_path_policy.h"

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

namespace {

// Marked noreturn, so the checks that call it need no branch for going on.
[[noreturn]] void fail(const QString &message, const QString &path, int error)
{
    throw FileSystemException(message, path, error);
}

} // namespace

QString ViewerBuildIdentityStore::defaultDirectory()
{
    const QString root = viewerLocalAppDataRoot();
    // Without this check a blank root would give a relative path, and the file would land under
    // the working directory.
    if (isBlankText(root))
        throw FileSystemException(QStringLiteral("LOCALAPPDATA is unavailable."), QString(), std::nullopt);
    return QDir(root).filePath(QStringLiteral("Merovan/ZorvelViewer"));
}

QByteArray ViewerBuildIdentityStore::identityJson(Timestamp writtenAt)
{
    // ordered_json keeps the keys in the order written here, where the plain json type would sort
    // them.
    const nlohmann::ordered_json identity{
        {"schemaVersion", 1},
        {"appId", viewer_build_info::kApplicationId},
        {"displayName", "Zorvel Viewer"},
        {"channel", viewer_build_info::kReleaseChannel},
        {"version", viewer_build_info::kVersion},
        {"buildNumber", viewer_build_info::kBuildNumber},
        {"sourceCommit", viewer_build_info::sourceCommit()},
        {"releaseIdentity", viewer_build_info::releaseIdentity()},
        {"writtenAt", writtenAt.toIso8601Utc().toStdString()},
    };
    return QByteArray::fromStdString(identity.dump() + "\n");
}

void ViewerBuildIdentityStore::writeBlocking(const QString &directory, Timestamp writtenAt)
{
    // The folder comes first because the file is written into it. Zero means success; another
    // value is the error code passed on.
    if (const int error = ensurePrivateFolder(QFile::encodeName(QDir::cleanPath(directory))))
        fail(QStringLiteral("Cannot create the folder."), directory, error);
    const QString target = QDir(directory).filePath(QStringLiteral("build-identity.json"));
    if (const std::optional<FileWriteFailure> failure = writeFileAtomically(target, identityJson(writtenAt)))
        fail(QStringLiteral("Cannot write the build identity."), failure->path, failure->osErrorCode);
}

QCoro::Task<> ViewerBuildIdentityStore::writeCurrent()
{
    // Both values are settled before the worker starts and are captured by value, so the worker
    // shares nothing with this coroutine. An exception from defaultDirectory() reaches whoever
    // awaits the task.
    const QString directory = defaultDirectory();
    const Timestamp now = Timestamp::now();
    auto writing = runOnWorker([directory, now] { writeBlocking(directory, now); });
    co_await writing;
}
