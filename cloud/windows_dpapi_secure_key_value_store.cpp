/*
 * Stores each value as one encrypted file and reads it back. The public calls copy the paths and
 * arguments into a worker job and await it, while the blocking work sits in the free functions.
 * Writing and reading share two rules: the file name derived from the key is also the cipher's
 * associated data, and one size limit is checked on both sides. A failed write or removal surfaces
 * as an exception, but a failed read gives no value. Temporary names can be parsed again, which
 * traces a leftover to the process that made it.
 */
#include "cloud/windows_dpapi_secure_key_value_store.h"

#include "cloud/viewer_sealing_key.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/private_folder.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A buffer that held a value in the clear is overwritten before it goes.
struct ClearedBytes
{
    QByteArray bytes;
    ~ClearedBytes()
    {
        // OPENSSL_cleanse is not optimised away as a plain memset before destruction could be.
        // data() detaches a shared array first, so the wipe reaches the original only while this
        // object is its sole owner.
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    }
};

// Sealing and opening must pass the same bytes here, so a change to the magic or to the naming
// scheme makes existing files unreadable. The name is hex digits plus an ASCII suffix, which
// Latin-1 keeps intact.
QByteArray associatedData(const QString &fileName)
{
    return QByteArray(ViewerSealingKey::magic) + fileName.toLatin1();
}

QString temporaryPath(const QString &valuePath)
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        throw StateError(QStringLiteral("No random bytes for a temporary file name."));
    // The 16 random bytes become 32 hex digits. temporaryFileWriter() parses exactly this layout,
    // so the two must change together.
    return valuePath + u'.' + QString::number(QCoreApplication::applicationPid()) + u'.'
        + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex())
        + QStringLiteral(".partial");
}

// The whole file, or none when it is missing; other failures, and a file longer than
// kLargestSealedFile, throw before anything is read.
std::optional<QByteArray> readWholeFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link at the name, and O_NONBLOCK keeps the open from waiting
    // if a FIFO lies there.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw FileSystemException(QStringLiteral("Could not open a sealed file."), path, errno);
    }
    QFile file;
    // Once this succeeds the QFile owns the descriptor, so the throws below need no close of their
    // own.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileSystemException(QStringLiteral("Could not open a sealed file."), path);
    }
    struct stat status
    {
    };
    // Checked on the open descriptor rather than the path, so the answer concerns the very file
    // that is read even if the name is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw FileSystemException(QStringLiteral("A sealed file is not a regular file."), path);
    if (status.st_size > WindowsDpapiSecureKeyValueStore::kLargestSealedFile)
        throw FileSystemException(QStringLiteral("A sealed file is too large."), path);
    // One byte more than allowed tells a file that grew meanwhile.
    QByteArray bytes = file.read(WindowsDpapiSecureKeyValueStore::kLargestSealedFile + 1);
    if (bytes.size() > WindowsDpapiSecureKeyValueStore::kLargestSealedFile)
        throw FileSystemException(QStringLiteral("A sealed file is too large."), path);
    return bytes;
}

// Returns 0 or the errno of the failed write. A short write is continued: of 10 bytes with 6
// taken, the next round offers the last 4.
int writeSealedBytes(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= written;
    }
    return 0;
}

void writeSealed(const QString &folder, const QString &keyFilePath, const QString &key, const QString &value)
{
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (const int error = ensurePrivateFolder(nativeFolder))
        throw FileSystemException(QStringLiteral("Could not create the sealed store's folder."), folder, error);
    const QString fileName = WindowsDpapiSecureKeyValueStore::valueFileName(key);
    const QString valuePath = folder + u'/' + fileName;
    const QString partialPath = temporaryPath(valuePath);

    // Sealed before any file is made: a cipher or key failure changes nothing on disk.
    QByteArray sealed;
    {
        // The inner block ends the life of the clear text before any file is opened.
        const ClearedBytes plain { value.toUtf8() };
        // A value that could not be read back is refused before anything changes.
        if (plain.bytes.size() > WindowsDpapiSecureKeyValueStore::kLargestSealedFile - ViewerSealingKey::overheadSize)
            throw ArgumentError(QStringLiteral("A sealed value is too large."));
        const ViewerSealingKey sealingKey = ViewerSealingKey::load(keyFilePath, true);
        sealed = sealingKey.seal(plain.bytes, associatedData(fileName));
    }

    const QByteArray partial = QFile::encodeName(partialPath);
    // O_EXCL makes the call fail if the name exists, so the unlink further down can only concern a
    // file made here.
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileSystemException(QStringLiteral("Could not create a temporary sealed file."), partialPath, errno);
    int error = writeSealedBytes(fd, sealed);
    // Flushed before the rename; otherwise a crash could leave the value's name pointing at
    // contents that never reached the disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed whatever happened before, but an earlier error is the one reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // Both names lie in the same folder, so the rename stays within one file system and swaps the
    // value in one step: a reader sees the old file or the new one.
    if (error == 0 && ::rename(partial.constData(), QFile::encodeName(valuePath).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(partial.constData());
        throw FileSystemException(QStringLiteral("Could not write a sealed file."), valuePath, error);
    }
    // Flushing the folder makes the rename itself durable. The new value is already in place, so a
    // failure here is not reported.
    const int folderFd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

std::optional<QString> readSealed(const QString &folder, const QString &keyFilePath, const QString &key)
{
    const QString fileName = WindowsDpapiSecureKeyValueStore::valueFileName(key);
    try {
        const std::optional<QByteArray> blob = readWholeFile(folder + u'/' + fileName);
        if (!blob || blob->isEmpty())
            return std::nullopt;
        const ViewerSealingKey sealingKey = ViewerSealingKey::load(keyFilePath, false);
        std::optional<QByteArray> opened = sealingKey.open(*blob, associatedData(fileName));
        if (!opened)
            return std::nullopt;
        // Moved, not copied, so that the array wiped at the end of the scope is the one that was
        // decrypted.
        const ClearedBytes plain { std::move(*opened) };
        // Stateless makes a multi-byte sequence cut off at the end count as an error instead of
        // being held back for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(plain.bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    } catch (const std::exception &) {
        // Unreadable, foreign or damaged data, or no usable key: the value is unknown.
        return std::nullopt;
    }
}

void removeSealed(const QString &folder, const QString &key)
{
    const QString path = folder + u'/' + WindowsDpapiSecureKeyValueStore::valueFileName(key);
    // A file that is already gone counts as removed, so removing twice is harmless.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw FileSystemException(QStringLiteral("Could not delete a sealed file."), path, errno);
}

} // namespace

WindowsDpapiSecureKeyValueStore::WindowsDpapiSecureKeyValueStore(QString folder)
    : WindowsDpapiSecureKeyValueStore(std::move(folder), ViewerSealingKey::defaultFilePath())
{
}

WindowsDpapiSecureKeyValueStore::WindowsDpapiSecureKeyValueStore(QString folder, QString keyFilePath)
    : m_folder(std::move(folder))
    , m_keyFilePath(std::move(keyFilePath))
{
}

QString WindowsDpapiSecureKeyValueStore::valueFileName(const QString &key)
{
    // Hashing gives every key a name of fixed length that is valid in a folder, whatever the key
    // contains: a slash in it cannot lead to another folder.
    return Sha256Digest::ofBytes(key.toUtf8()) + QStringLiteral(".sealed");
}

std::optional<qint64> WindowsDpapiSecureKeyValueStore::temporaryFileWriter(const QString &name)
{
    // "<64 hex>.sealed.<pid>.<32 hex>.partial"
    const QStringList parts = name.split(u'.');
    // Five parts are required, so a finished value file such as "<64 hex>.sealed", with two, is
    // turned away here.
    if (parts.size() != 5 || parts[1] != u"sealed" || parts[4] != u"partial" || parts[0].size() != 64
        || parts[3].size() != 32)
        return std::nullopt;
    const auto isLowerHex = [](const QString &text) {
        return std::all_of(
            text.cbegin(), text.cend(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
    };
    if (!isLowerHex(parts[0]) || !isLowerHex(parts[3]))
        return std::nullopt;
    // all_of is true for an empty text, hence the separate test. Requiring digits also refuses a
    // sign, which toLongLong would accept.
    if (parts[2].isEmpty()
        || !std::all_of(parts[2].cbegin(), parts[2].cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = parts[2].toLongLong(&ok);
    // The id must fit a positive int. Without the upper bound 4294967297 would turn into 1 when
    // narrowed to 32 bits and name a different process.
    if (!ok || pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    return pid;
}

QCoro::Task<std::optional<QString>> WindowsDpapiSecureKeyValueStore::read(QString key)
{
    // Copies for the worker: the store may go while it runs.
    auto reading = runOnWorker([folder = m_folder, keyFile = m_keyFilePath, key = std::move(key)] {
        return readSealed(folder, keyFile, key);
    });
    co_return co_await reading;
}

QCoro::Task<> WindowsDpapiSecureKeyValueStore::write(QString key, QString value)
{
    auto writing = runOnWorker([folder = m_folder, keyFile = m_keyFilePath, key = std::move(key),
                                   value = std::move(value)] { writeSealed(folder, keyFile, key, value); });
    co_await writing;
}

QCoro::Task<> WindowsDpapiSecureKeyValueStore::remove(QString key)
{
    // No key file is involved, so a value can be removed even when its key is missing or unusable.
    auto removing = runOnWorker([folder = m_folder, key = std::move(key)] { removeSealed(folder, key); });
    co_await removing;
}
