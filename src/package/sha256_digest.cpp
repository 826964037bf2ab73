/*
 * Feeds bytes into a running SHA-256, returns its hexadecimal digits, and measures files with it.
 * The constructor picks one of two routes for the object: sha256_blocks where the processor
 * supports it, otherwise an OpenSSL context. On the first route, bytes that do not fill a 64-byte
 * block wait in the Context until later bytes or the padding of finishHex() complete it. The
 * digest does not depend on how the bytes were split between updates; finishHex() comes last.
 */
#include "src/package/sha256_digest.h"

#include "src/package/sha256_blocks.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <stdexcept>

struct Sha256Digest::Context
{
    // OpenSSL's digest, where the processor has no SHA instructions.
    EVP_MD_CTX *context = nullptr;
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Fewer than 64 bytes wait here between calls; a block that becomes full is compressed at
    // once.
    unsigned char pending[64];
    std::size_t pendingLength = 0;
    // Counts the bytes taken, pending ones included, for the padding in finishHex(). The OpenSSL
    // route leaves it at 0.
    std::uint64_t length = 0;
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256Digest::Sha256Digest() : m_context(std::make_unique<Context>())
{
    if (sha256_blocks::available())
        return;
    m_context->context = EVP_MD_CTX_new();
    if (!m_context->context || EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

// Defaulted here because unique_ptr needs the complete Context to delete it. A moved-from digest
// has no Context left and must not be updated or finished.
Sha256Digest::~Sha256Digest() = default;
Sha256Digest::Sha256Digest(Sha256Digest &&) noexcept = default;
Sha256Digest &Sha256Digest::operator=(Sha256Digest &&) noexcept = default;

namespace {

// Takes bytes into the pending block until it is full, then runs it; true when it is empty after.
bool fillPending(Sha256Digest::Context &c, const unsigned char *&bytes, std::size_t &size)
{
    if (c.pendingLength == 0)
        return true;
    // With 60 bytes pending and 10 given, 4 are taken and the block runs; the caller's pointer and
    // size then describe the 6 left.
    const std::size_t taken = std::min(size, sizeof c.pending - c.pendingLength);
    std::memcpy(c.pending + c.pendingLength, bytes, taken);
    c.pendingLength += taken;
    c.length += taken;
    bytes += taken;
    size -= taken;
    if (c.pendingLength < sizeof c.pending)
        return false;
    sha256_blocks::compress(c.state, c.pending, 1);
    c.pendingLength = 0;
    return true;
}

// Runs the whole blocks and keeps the rest pending; nothing is pending before.
void takeBlocks(Sha256Digest::Context &c, const unsigned char *bytes, std::size_t size)
{
    sha256_blocks::compress(c.state, bytes, size / 64);
    c.pendingLength = size % 64;
    // 150 bytes run as two blocks and leave 22 pending, copied from offset 128. A size of 0
    // changes nothing.
    std::memcpy(c.pending, bytes + size - c.pendingLength, c.pendingLength);
    c.length += size;
}

} // namespace

void Sha256Digest::update(const void *data, std::size_t size)
{
    if (size == 0)
        return;
    Context &c = *m_context;
    if (c.context) {
        if (EVP_DigestUpdate(c.context, data, size) != 1)
            throw std::runtime_error("SHA-256 update failed");
        return;
    }
    auto bytes = static_cast<const unsigned char *>(data);
    if (fillPending(c, bytes, size))
        takeBlocks(c, bytes, size);
}

void Sha256Digest::updateBoth(Sha256Digest &first, const void *firstData, std::size_t firstSize,
                              Sha256Digest &second, const void *secondData, std::size_t secondSize)
{
    // An empty message may come as a null pointer: the pending copies must not see it.
    if (firstSize == 0 || secondSize == 0) {
        first.update(firstData, firstSize);
        second.update(secondData, secondSize);
        return;
    }
    Context &a = *first.m_context;
    Context &b = *second.m_context;
    auto aBytes = static_cast<const unsigned char *>(firstData);
    auto bBytes = static_cast<const unsigned char *>(secondData);
    // fillPending() moves the pointers and sizes even when the condition as a whole fails, and the
    // updates below go on from there, so no byte is hashed twice. Once both are filled, remaining
    // sizes of 200 and 130 share two blocks and leave 72 and 2 to takeBlocks().
    if (!a.context && !b.context && fillPending(a, aBytes, firstSize) && fillPending(b, bBytes, secondSize)) {
        const std::size_t blocks = std::min(firstSize, secondSize) / 64;
        sha256_blocks::compressTwo(a.state, aBytes, b.state, bBytes, blocks);
        a.length += blocks * 64;
        b.length += blocks * 64;
        takeBlocks(a, aBytes + blocks * 64, firstSize - blocks * 64);
        takeBlocks(b, bBytes + blocks * 64, secondSize - blocks * 64);
        return;
    }
    first.update(aBytes, firstSize);
    second.update(bBytes, secondSize);
}

QString Sha256Digest::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    Context &c = *m_context;
    if (c.context) {
        if (EVP_DigestFinal_ex(c.context, digest, &length) != 1)
            throw std::runtime_error("SHA-256 final failed");
    } else {
        // The end: 0x80, zeros, then the length in bits, big-endian, closing a block.
        unsigned char tail[128] = {};
        std::memcpy(tail, c.pending, c.pendingLength);
        tail[c.pendingLength] = 0x80;
        // The 0x80 and the length need 9 bytes: 55 pending bytes still fit into one block, 56 need
        // a second.
        const std::size_t tailLength = c.pendingLength + 9 <= 64 ? 64 : 128;
        for (std::size_t i = 0; i < 8; ++i)
            tail[tailLength - 1 - i] = (unsigned char)((c.length * 8) >> (8 * i));
        sha256_blocks::compress(c.state, tail, tailLength / 64);
        for (std::size_t i = 0; i < 8; ++i) {
            for (std::size_t j = 0; j < 4; ++j)
                digest[4 * i + j] = (unsigned char)(c.state[i] >> (24 - 8 * j));
        }
        length = 32;
    }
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
        // A read error discards the partial digest, while 0 ends the file; an empty file thus
        // gives length 0 and the digest of no bytes.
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
