#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// A running SHA-256 that finishes as 64 lower-case hexadecimal digits: the processor's SHA
// instructions where it has them, else OpenSSL EVP.
class Sha256Digest
{
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(Sha256Digest &&) noexcept;
    Sha256Digest &operator=(Sha256Digest &&) noexcept;

    void update(const void *data, std::size_t size);
    void update(const QByteArray &bytes) { update(bytes.constData(), std::size_t(bytes.size())); }
    // Updates two digests at once, faster than one after the other where the processor has SHA
    // instructions; the same as `first.update(…)`, `second.update(…)`. An empty message may be a null
    // pointer.
    static void updateBoth(Sha256Digest &first, const void *firstData, std::size_t firstSize, Sha256Digest &second,
                           const void *secondData, std::size_t secondSize);
    // Finishes the digest; the object cannot be updated afterwards.
    QString finishHex();

    static QString ofBytes(const QByteArray &bytes);

    struct Context;

private:
    std::unique_ptr<Context> m_context;
};

// Length and SHA-256 of a file.
struct FileFacts
{
    qint64 length = 0;
    QString sha256;
};

// Measures a regular file, read as a stream in 4 MiB blocks; none when it cannot be read.
std::optional<FileFacts> measureFile(const QString &path);
