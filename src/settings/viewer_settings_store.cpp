#include "src/settings/viewer_settings_store.h"

#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "contract/model_errors.h"
#include "contract/private_folder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

const QString kFolderName = QStringLiteral("Zorvel Viewer");
const QString kFileName = QStringLiteral("settings-v1.json");
// The settings object is flat; anything nested deeper is not a settings file.
constexpr int kMaxJsonDepth = 16;
// A UTF-8 byte never yields less than a third of a UTF-16 code unit, so a longer file is too large
// without decoding it.
constexpr qsizetype kMaxFileBytes = 3 * ViewerSettingsStore::kMaxFileCharacters;

[[noreturn]] void failTooLarge()
{
    throw FormatException(QStringLiteral("Viewer settings are too large."));
}

[[noreturn]] void failInvalid()
{
    throw FormatException(QStringLiteral("Viewer settings are invalid."));
}

// The file's bytes, at most kMaxFileBytes + 1 of them; none when it is missing, is not a regular
// file or cannot be read.
std::optional<QByteArray> readFileHead(const QString &path)
{
    // Non-blocking, so that a FIFO in the file's place cannot stall the worker.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat status
    {
    };
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        QByteArray bytes(kMaxFileBytes + 1, Qt::Uninitialized);
        qsizetype filled = 0;
        bool failed = false;
        while (filled < bytes.size()) {
            const ssize_t count = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                failed = true;
            if (count <= 0)
                break;
            filled += count;
        }
        if (!failed) {
            bytes.truncate(filled);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

ViewerSettings readSettingsFile(const QString &path)
{
    try {
        if (path.isEmpty())
            return ViewerSettings::defaults();
        const std::optional<QByteArray> bytes = readFileHead(path);
        if (!bytes)
            return ViewerSettings::defaults();
        return ViewerSettingsStore::parseFileContent(*bytes);
    } catch (...) {
        // A settings file that cannot be read in full is ignored; nothing is repaired or merged.
        return ViewerSettings::defaults();
    }
}

struct WriteFailure
{
    QString message;
    QString path;
    int osErrorCode = 0;
};

WriteFailure failureAt(const char *message, const QByteArray &path, int osErrorCode)
{
    return WriteFailure { QString::fromLatin1(message), QFile::decodeName(path), osErrorCode };
}

int writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        written += count;
    }
    return 0;
}

QByteArray uniqueTemporaryPath(const QByteArray &filePath)
{
    return filePath + ".tmp-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}

// Writes `bytes` to a new temporary file next to the settings file, flushes it to disk and renames
// it over the settings file. The temporary file is removed when any step fails.
std::optional<WriteFailure> writeSettingsFile(const QString &folder, const QByteArray &bytes)
{
    if (folder.isEmpty())
        return WriteFailure { QStringLiteral("No per-user data folder is known."), QString(), 0 };
    const QByteArray folderPath = QFile::encodeName(QDir::cleanPath(folder));
    const QByteArray filePath = folderPath + '/' + QFile::encodeName(kFileName);

    if (const int error = ensurePrivateFolder(folderPath))
        return failureAt("Could not create the settings folder.", folderPath, error);

    QByteArray temporaryPath;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporaryPath = uniqueTemporaryPath(filePath);
        fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return failureAt("Could not create a temporary settings file.", temporaryPath, errno);

    int error = writeAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporaryPath.constData());
        return failureAt("Could not write the settings file.", temporaryPath, error);
    }
    if (::rename(temporaryPath.constData(), filePath.constData()) != 0) {
        error = errno;
        ::unlink(temporaryPath.constData());
        return failureAt("Could not replace the settings file.", filePath, error);
    }
    // Make the rename itself durable; the new file is already in place, so a failure here is ignored.
    const int folderFd = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return std::nullopt;
}

} // namespace

ViewerSettingsStore::ViewerSettingsStore()
{
    m_writeQueue.setMaxThreadCount(1);
}

ViewerSettingsStore::ViewerSettingsStore(QString folder)
    : m_folderOverride(std::move(folder))
{
    m_writeQueue.setMaxThreadCount(1);
}

ViewerSettingsStore::~ViewerSettingsStore()
{
    m_writeQueue.waitForDone();
}

QString ViewerSettingsStore::folderPath() const
{
    if (m_folderOverride)
        return *m_folderOverride;
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return dataHome.isEmpty() ? QString() : dataHome + u'/' + kFolderName;
}

QString ViewerSettingsStore::filePath() const
{
    const QString folder = folderPath();
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder) + u'/' + kFileName;
}

QCoro::Task<ViewerSettings> ViewerSettingsStore::load() const
{
    co_return co_await QtConcurrent::run(readSettingsFile, filePath());
}

QCoro::Task<> ViewerSettingsStore::save(ViewerSettings settings)
{
    // Everything this write needs is taken now; the queue keeps the order of the calls.
    const QByteArray bytes = QByteArray::fromStdString(settings.toJson().dump());
    const std::optional<WriteFailure> failure
        = co_await QtConcurrent::run(&m_writeQueue, writeSettingsFile, folderPath(), bytes);
    if (failure) {
        throw FileSystemException(failure->message, failure->path,
            failure->osErrorCode != 0 ? std::optional<int>(failure->osErrorCode) : std::nullopt);
    }
}

ViewerSettings ViewerSettingsStore::parseFileContent(const QByteArray &bytes)
{
    if (bytes.size() > kMaxFileBytes)
        failTooLarge();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        failInvalid();
    if (text.size() > kMaxFileCharacters)
        failTooLarge();

    Json json;
    try {
        json = json_reading::parseBoundedJson(bytes, kMaxJsonDepth);
    } catch (const Json::exception &) {
        failInvalid();
    } catch (const FormatException &) {
        failInvalid();
    }
    if (!json.is_object())
        failInvalid();
    return ViewerSettings::fromJson(json);
}
