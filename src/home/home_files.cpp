/*
 * Gives the home stores one set of rules for reading, parsing and replacing their files. A file
 * that is too long to read comes back as no value, while a folder that cannot be prepared or a
 * file that cannot be replaced throws FileSystemException. No state is kept, so the helpers can be
 * called in any order.
 */
#include "src/home/home_files.h"

#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "contract/private_folder.h"
#include "contract/regular_file_head.h"

#include <QFile>

namespace home_files {

namespace {

constexpr int kMaxJsonDepth = 32;

[[noreturn]] void fail(const char *message, const QString &path, int error)
{
    throw FileSystemException(QString::fromLatin1(message), path, error);
}

} // namespace

std::optional<QByteArray> readSmallFile(const QString &path, qint64 maxBytes)
{
    // One byte more than the limit tells a file that is too long (or grew past it while it was read).
    std::optional<QByteArray> bytes = readRegularFileHead(path, maxBytes + 1);
    // With a limit of 100, 101 bytes are asked for: a file of 100 passes, and one that yields 101
    // is refused instead of being returned cut off.
    if (bytes && bytes->size() > maxBytes)
        return std::nullopt;
    return bytes;
}

nlohmann::ordered_json parseJson(const QByteArray &bytes)
{
    return json_reading::parseBoundedJson(bytes, kMaxJsonDepth);
}

void ensureFolder(const QString &folder)
{
    // Zero means success; any other value becomes the exception's error code.
    if (const int error = ensurePrivateFolder(QFile::encodeName(folder)))
        fail("Could not create the folder.", folder, error);
}

bool isPrivateFolder(const QString &folder)
{
    return checkPrivateFolder(QFile::encodeName(folder)) == 0;
}

void replaceFile(const QString &path, const QByteArray &bytes)
{
    // A code of 0 means there is no system error to report, so the exception gets none.
    if (const std::optional<FileWriteFailure> failure = writeFileAtomically(path, bytes))
        throw FileSystemException(failure->message, failure->path,
            failure->osErrorCode != 0 ? std::optional<int>(failure->osErrorCode) : std::nullopt);
}

} // namespace home_files
