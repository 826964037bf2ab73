#include "src/settings/viewer_settings_store.h"

#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "contract/model_errors.h"
#include "contract/private_folder.h"
#include "contract/regular_file_head.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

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
    return readRegularFileHead(path, kMaxFileBytes + 1);
}

ViewerSettings readSettingsFile(const QString &path)
{
    try {
        if (path.isEmpty())
            return ViewerSettings::defaults();
        // Only a folder private to the user is read, and cleared of what dead writers left there.
        const QString folder = QFileInfo(path).path();
        if (checkPrivateFolder(QFile::encodeName(folder)) != 0)
            return ViewerSettings::defaults();
        removeStaleAtomicWriteFiles(folder);
        const std::optional<QByteArray> bytes = readFileHead(path);
        if (!bytes)
            return ViewerSettings::defaults();
        return ViewerSettingsStore::parseFileContent(*bytes);
    } catch (...) {
        // A settings file that cannot be read in full is ignored; nothing is repaired or merged.
        return ViewerSettings::defaults();
    }
}

// Creates the folder (private to the user) and replaces the settings file in it whole.
std::optional<FileWriteFailure> writeSettingsFile(const QString &folder, const QByteArray &bytes)
{
    if (folder.isEmpty())
        return FileWriteFailure { QStringLiteral("No per-user data folder is known."), QString(), 0 };
    const QString cleanFolder = QDir::cleanPath(folder);
    if (const int error = ensurePrivateFolder(QFile::encodeName(cleanFolder)))
        return FileWriteFailure { QStringLiteral("Could not create the settings folder."), cleanFolder, error };
    return writeFileAtomically(cleanFolder + u'/' + kFileName, bytes);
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
    const std::optional<FileWriteFailure> failure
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
