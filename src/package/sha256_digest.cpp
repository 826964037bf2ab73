#include "src/package/sha256_digest.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <stdexcept>

struct Sha256Digest::Context
{
    EVP_MD_CTX *context = nullptr;
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256Digest::Sha256Digest() : m_context(std::make_unique<Context>())
{
    m_context->context = EVP_MD_CTX_new();
    if (!m_context->context || EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256Digest::~Sha256Digest() = default;
Sha256Digest::Sha256Digest(Sha256Digest &&) noexcept = default;
Sha256Digest &Sha256Digest::operator=(Sha256Digest &&) noexcept = default;

void Sha256Digest::update(const void *data, std::size_t size)
{
    if (size > 0 && EVP_DigestUpdate(m_context->context, data, size) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

QString Sha256Digest::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->context, digest, &length) != 1)
        throw std::runtime_error("SHA-256 final failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString Sha256Digest::ofBytes(const QByteArray &bytes)
{
    Sha256Digest digest;
    digest.update(bytes);
    return digest.finishHex();
}

std::optional<FileFacts> measureFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Sha256Digest digest;
    FileFacts facts;
    QByteArray buffer(qsizetype(4) << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        digest.update(buffer.constData(), std::size_t(got));
        facts.length += got;
    }
    facts.sha256 = digest.finishHex();
    return facts;
}
