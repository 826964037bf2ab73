/*
 * Turns 16 random bytes into UUID text, throwing before any text is built if the generator fails.
 */
#include "src/structure/viewer_uuid.h"

#include "contract/model_errors.h"

#include <openssl/rand.h>

#include <array>

QString viewerUuidV4()
{
    std::array<unsigned char, 16> bytes {};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw StateError(QStringLiteral("The secure random generator failed."));
    // Overwrites the version and variant bits and keeps the rest random: 0xFF becomes 0x4F in byte
    // 6 and 0xBF in byte 8.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex();
    return QString::fromLatin1(
        hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20, 12));
}
