/*
 * Loads or makes a key file and encrypts and authenticates byte arrays with the key in it. `load`
 * opens the file and judges the open descriptor, so the file it checks is the file it reads. When
 * the file is missing it calls `createKeyFile` and opens again, so a new key passes the same
 * checks as an old one. `seal` and `open` share only the key bytes and make a cipher context per
 * call. A failing system call ends in FileSystemException with its errno, a failing cipher in
 * StateError, while `open` answers none for a blob it cannot authenticate.
 */
#include "cloud/viewer_sealing_key.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/private_folder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One less than `sizeof magic`, whose fifth byte is the terminating zero that a blob does not
// carry.
constexpr int kMagicSize = 4;
constexpr int kCreateAttempts = 3;

// Frees the context on each way out. The allocation may give null, so `seal` and `open` test the
// pointer before its first use.
struct CipherContext
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

// Clears a buffer that held key material when it goes.
struct ClearedBuffer
{
    unsigned char bytes[ViewerSealingKey::keySize] {};
    // A plain memset of a buffer about to die may be optimized away; OPENSSL_cleanse is not.
    ~ClearedBuffer() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Owns a descriptor, so that a throw between opening and closing leaks nothing. Copying is off
// because two owners would close the same number twice, the second time perhaps a file opened
// meanwhile.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const noexcept { return m_fd; }
    // The error of closing, 0 when it went well.
    int close()
    {
        // Given up before closing, so that the destructor does not close the number again, even
        // when closing reports an error. Call it only while a descriptor is held.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

[[noreturn]] void throwCipherFailure(const char *what)
{
    // Takes the oldest error of this thread's OpenSSL queue and drops the rest, so that a later
    // failure does not report them. The code is 0 when the queue is empty.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    throw StateError(QStringLiteral("Sealed-store %1 failed (%2).").arg(QLatin1String(what)).arg(code));
}

[[noreturn]] void throwUnusableKeyFile(const QString &filePath, const char *why)
{
    // No system call failed here, so EPERM stands in. It also keeps a refused file apart from a
    // missing one, which callers tell by ENOENT.
    throw FileSystemException(
        QStringLiteral("The sealed store's key file may not be used: %1.").arg(QLatin1String(why)), filePath, EPERM);
}

// Returns the errno instead of throwing, so that the caller can remove its temporary file first. A
// short write goes on where it stopped: after 20 of 32 bytes, the next call writes 12 from offset
// 20.
int writeKeyBytes(int fd, const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= std::size_t(written);
    }
    return 0;
}

// Makes the new directory entry itself last through a crash. Errors are ignored, because the key
// is already in place by then.
void syncKeyFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes a new key to a private temporary file and links it into place, so that the key file
// appears complete or not at all and an existing one (also one made meanwhile) is never replaced.
void createKeyFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QByteArray folder = QFile::encodeName(info.path());
    if (const int error = ensurePrivateFolder(folder))
        throw FileSystemException(QStringLiteral("The sealed store's key folder may not be used."), info.path(), error);

    ClearedBuffer key;
    if (RAND_bytes(key.bytes, sizeof key.bytes) != 1)
        throwCipherFailure("key generation");
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        throwCipherFailure("key generation");
    const QByteArray target = QFile::encodeName(filePath);
    // Beside the target, since a hard link cannot cross file systems. The process id and 32 random
    // hex digits keep writers that run at once on separate names.
    const QByteArray temporary = target + '.' + QByteArray::number(QCoreApplication::applicationPid()) + '.'
        + QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex() + ".partial";

    FileDescriptor fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw FileSystemException(QStringLiteral("Could not create the sealed store's key file."), filePath, errno);
    // From here on a failure is kept in `error` rather than thrown, so that each path reaches the
    // unlink below. The first error is the one reported.
    int error = writeKeyBytes(fd.get(), key.bytes, sizeof key.bytes);
    if (error == 0 && ::fsync(fd.get()) != 0)
        error = errno;
    // The close runs whatever happened before; only its result is ignored after an earlier error.
    if (const int closeError = fd.close(); error == 0)
        error = closeError;
    // Unlike a rename, a link fails when the target exists. EEXIST counts as success: another
    // process was faster, and `load` then reads that process's key.
    if (error == 0 && ::link(temporary.constData(), target.constData()) != 0 && errno != EEXIST)
        error = errno;
    ::unlink(temporary.constData());
    if (error != 0)
        throw FileSystemException(QStringLiteral("Could not create the sealed store's key file."), filePath, error);
    syncKeyFolder(folder);
}

} // namespace

ViewerSealingKey::~ViewerSealingKey()
{
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

ViewerSealingKey::ViewerSealingKey(ViewerSealingKey &&other) noexcept
    : m_bytes(other.m_bytes)
{
    // Moving an array copies it, so the source would keep a second copy of the key. A moved-from
    // object must not seal or open any more.
    OPENSSL_cleanse(other.m_bytes.data(), other.m_bytes.size());
}

QString ViewerSealingKey::defaultFilePath()
{
    // The generic location has no application name added, so the path does not change with the
    // names set on QCoreApplication.
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (configHome.isEmpty())
        return {};
    return configHome + QStringLiteral("/Merovan/ZorvelViewer/secure-store.key");
}

ViewerSealingKey ViewerSealingKey::load(const QString &filePath, bool createWhenMissing)
{
    if (filePath.isEmpty())
        throw StateError(QStringLiteral("No folder for the sealed store's key is known."));
    const QByteArray path = QFile::encodeName(filePath);
    // Usually one round, or two when the file is first created. A further round is for a file that
    // vanishes between its creation and the next open.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // Non-blocking, so that a FIFO planted at the name cannot stall the open.
        FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) {
            const int error = errno;
            // O_NOFOLLOW fails this way when the last path component is a link; links among the
            // parent folders are followed.
            if (error == ELOOP)
                throwUnusableKeyFile(filePath, "a symbolic link");
            if (error != ENOENT || !createWhenMissing)
                throw FileSystemException(
                    QStringLiteral("Could not open the sealed store's key file."), filePath, error);
            createKeyFile(filePath);
            continue;
        }
        struct stat status
        {
        };
        if (::fstat(fd.get(), &status) != 0)
            throw FileSystemException(QStringLiteral("Could not read the sealed store's key file."), filePath, errno);
        if (!S_ISREG(status.st_mode))
            throwUnusableKeyFile(filePath, "not a regular file");
        if (status.st_uid != ::geteuid())
            throwUnusableKeyFile(filePath, "owned by another user");
        // Modes 0600 and 0400 pass, 0640 does not.
        if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            throwUnusableKeyFile(filePath, "open to other users");
        if (status.st_size != keySize)
            throwUnusableKeyFile(filePath, "not 32 bytes long");

        ViewerSealingKey key;
        std::size_t filled = 0;
        while (filled < key.m_bytes.size()) {
            const ssize_t got = ::read(fd.get(), key.m_bytes.data() + filled, key.m_bytes.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw FileSystemException(
                    QStringLiteral("Could not read the sealed store's key file."), filePath, errno);
            // The file shrank after its size was checked. The partly filled key is cleared by its
            // destructor.
            if (got == 0)
                throwUnusableKeyFile(filePath, "not 32 bytes long");
            filled += std::size_t(got);
        }
        return key;
    }
    throw StateError(QStringLiteral("The sealed store's key file could not be created."));
}

QByteArray ViewerSealingKey::seal(const QByteArray &plain, const QByteArray &associatedData) const
{
    if (plain.size() > largestPlainSize || associatedData.size() > largestPlainSize)
        throw ArgumentError(QStringLiteral("The value is too large to seal."));
    // Fresh for each call, because GCM loses its protection when a nonce repeats under one key.
    // Equal values therefore seal to different blobs.
    unsigned char nonce[nonceSize];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        throwCipherFailure("encryption");
    CipherContext cipher;
    const qsizetype plainSize = plain.size();
    // A 5-byte value gives 4 + 12 + 5 + 16 = 37 bytes, with the ciphertext at offset 16 and the
    // tag at 21.
    QByteArray blob(overheadSize + plainSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(blob.data());
    std::memcpy(out, magic, kMagicSize);
    std::memcpy(out + kMagicSize, nonce, nonceSize);
    unsigned char *cipherText = out + kMagicSize + nonceSize;
    int length = 0;
    int finalLength = 0;
    // The order is fixed: cipher, nonce length, key and nonce, associated data (the call with no
    // output buffer), plain bytes, and the tag only after the final step. The size limit above
    // keeps the int casts exact.
    if (!cipher.context || EVP_EncryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(cipher.context, nullptr, nullptr, m_bytes.data(), nonce) != 1
        || EVP_EncryptUpdate(cipher.context, nullptr, &length,
               reinterpret_cast<const unsigned char *>(associatedData.constData()), int(associatedData.size()))
            != 1
        || EVP_EncryptUpdate(cipher.context, cipherText, &length,
               reinterpret_cast<const unsigned char *>(plain.constData()), int(plainSize))
            != 1
        || EVP_EncryptFinal_ex(cipher.context, cipherText + length, &finalLength) != 1
        || qsizetype(length) + finalLength != plainSize
        || EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_GET_TAG, tagSize, cipherText + plainSize) != 1)
        throwCipherFailure("encryption");
    return blob;
}

std::optional<QByteArray> ViewerSealingKey::open(const QByteArray &blob, const QByteArray &associatedData) const
{
    // Sizes stay qsizetype: a blob of 2 GiB or more must not turn negative in an int.
    const qsizetype blobSize = blob.size();
    // The size test comes first, as the offsets below rely on it. A blob of exactly 32 bytes holds
    // an empty value.
    if (blobSize < overheadSize || blobSize - overheadSize > largestPlainSize
        || associatedData.size() > largestPlainSize || !blob.startsWith(QByteArrayView(magic, kMagicSize)))
        return std::nullopt;
    const auto *in = reinterpret_cast<const unsigned char *>(blob.constData());
    const unsigned char *nonce = in + kMagicSize;
    const unsigned char *cipherText = nonce + nonceSize;
    const qsizetype cipherSize = blobSize - overheadSize;
    unsigned char tag[tagSize];
    std::memcpy(tag, cipherText + cipherSize, tagSize);

    CipherContext cipher;
    QByteArray plain(cipherSize, Qt::Uninitialized);
    int length = 0;
    int finalLength = 0;
    // The plain bytes are written before the tag is compared, which happens in the final step.
    // Until that succeeds they are unproven.
    const bool opened = cipher.context
        && EVP_DecryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(cipher.context, nullptr, nullptr, m_bytes.data(), nonce) == 1
        && EVP_DecryptUpdate(cipher.context, nullptr, &length,
               reinterpret_cast<const unsigned char *>(associatedData.constData()), int(associatedData.size()))
            == 1
        && EVP_DecryptUpdate(
               cipher.context, reinterpret_cast<unsigned char *>(plain.data()), &length, cipherText, int(cipherSize))
            == 1
        && EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_TAG, tagSize, tag) == 1
        && EVP_DecryptFinal_ex(cipher.context, reinterpret_cast<unsigned char *>(plain.data()) + length, &finalLength)
            == 1
        && qsizetype(length) + finalLength == cipherSize;
    // A tag that does not match is an ordinary outcome here; errors left queued would show up in a
    // later `throwCipherFailure`.
    ERR_clear_error();
    if (!opened) {
        // Wipes output that was decrypted but not authenticated.
        OPENSSL_cleanse(plain.data(), std::size_t(plain.size()));
        return std::nullopt;
    }
    return plain;
}
