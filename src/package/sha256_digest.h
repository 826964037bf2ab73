#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// A running SHA-256 (OpenSSL EVP) that finishes as 64 lower-case hexadecimal digits.
class Sha256Digest
{
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(Sha256Digest &&) noexcept;
    Sha256Digest &operator=(Sha256Digest &&) noexcept;

    void update(const void *data, std::size_t size);
    void update(const QByteArray &bytes) { update(bytes.constData(), std::size_t(bytes.size())); }
    // Finishes the digest; the object cannot be updated afterwards.
    QString finishHex();

    static QString ofBytes(const QByteArray &bytes);

private:
    struct Context;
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
