#include "src/package/sha256_blocks.h"
#include "src/package/sha256_digest.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

namespace {

QString opensslHex(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// Bytes that differ from block to block, so that a block taken twice or skipped shows.
QByteArray patterned(qsizetype length, int shift)
{
    QByteArray bytes(length, Qt::Uninitialized);
    quint32 state = 2166136261u + quint32(shift);
    for (qsizetype i = 0; i < length; ++i) {
        state = state * 16777619u ^ quint32(i);
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

} // namespace

TEST(Sha256DigestTest, KnownMessagesGiveTheirPublishedDigests)
{
    struct Case
    {
        QByteArray message;
        const char *hex;
    };
    const std::vector<Case> cases{
        {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Sha256Digest::ofBytes(c.message), QString::fromLatin1(c.hex)) << c.message.size() << " bytes";
}

// Every length around the block and padding edges, fed whole, a byte at a time, in pieces that
// straddle blocks, and from a start that is not aligned, gives OpenSSL's digest.
TEST(Sha256DigestTest, AnyLengthFedInAnyPiecesGivesOpenSslsDigest)
{
    const std::vector<qsizetype> lengths{1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65535, 65540, 1 << 20};
    const std::vector<qsizetype> pieces{1, 3, 63, 64, 65, 4096, 65535};
    for (const qsizetype length : lengths) {
        const QByteArray framed = patterned(length + 1, int(length));
        const QByteArray bytes = framed.mid(1);
        const QString expected = opensslHex(bytes);
        EXPECT_EQ(Sha256Digest::ofBytes(bytes), expected) << length;
        for (const qsizetype piece : pieces) {
            if (piece == 1 && length > 4096)
                continue;
            Sha256Digest digest;
            for (qsizetype at = 0; at < length; at += piece)
                digest.update(framed.constData() + 1 + at, std::size_t(std::min(piece, length - at)));
            EXPECT_EQ(digest.finishHex(), expected) << length << " bytes in pieces of " << piece;
        }
    }
}

TEST(Sha256DigestTest, ProcessorBlocksMatchOpenSslWhereTheProcessorHasThem)
{
    if (!sha256_blocks::available())
        GTEST_SKIP() << "no SHA instructions on this processor";
    // Two blocks: the state after them, written out big-endian, is the digest of a message whose
    // padding they already hold.
    QByteArray message = patterned(100, 7);
    QByteArray padded = message;
    padded.append(char(0x80));
    padded.append(QByteArray(128 - 8 - padded.size(), '\0'));
    const quint64 bits = quint64(message.size()) * 8;
    for (int i = 7; i >= 0; --i)
        padded.append(char(bits >> (8 * i)));
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    sha256_blocks::compress(state, reinterpret_cast<const unsigned char *>(padded.constData()), 2);
    QByteArray digest;
    for (const std::uint32_t word : state) {
        for (int shift = 24; shift >= 0; shift -= 8)
            digest.append(char(word >> shift));
    }
    EXPECT_EQ(QString::fromLatin1(digest.toHex()), opensslHex(message));
}

// Two digests updated together give what each gives alone, whatever their lengths, the pieces
// they are fed in and what each held from before.
TEST(Sha256DigestTest, TwoUpdatedTogetherGiveWhatEachGivesAlone)
{
    struct Case
    {
        qsizetype lead;   // bytes each took alone before (the second takes twice as many)
        qsizetype first;  // then, together, pieces of these lengths
        qsizetype second;
    };
    const std::vector<Case> cases{{0, 0, 0},       {0, 64, 64},       {0, 65540, 65535}, {5, 65535, 65540},
                                  {3, 1, 200},     {63, 128, 0},      {0, 1 << 20, 4096}, {31, 1000, 1000},
                                  {64, 64 * 33, 64 * 31}};
    for (const Case &c : cases) {
        const QByteArray first = patterned(c.lead + 3 * c.first, 1);
        const QByteArray second = patterned(2 * c.lead + 3 * c.second, 2);
        Sha256Digest a;
        Sha256Digest b;
        a.update(first.constData(), std::size_t(c.lead));
        b.update(second.constData(), std::size_t(2 * c.lead));
        for (int piece = 0; piece < 3; ++piece) {
            Sha256Digest::updateBoth(a, first.constData() + c.lead + piece * c.first, std::size_t(c.first), b,
                                     second.constData() + 2 * c.lead + piece * c.second, std::size_t(c.second));
        }
        EXPECT_EQ(a.finishHex(), opensslHex(first)) << c.lead << " " << c.first;
        EXPECT_EQ(b.finishHex(), opensslHex(second)) << c.lead << " " << c.second;
    }
}

// An empty message given as a null pointer, on either side and with bytes pending from before or
// not, leaves that digest as it was and updates the other.
TEST(Sha256DigestTest, AnEmptyMessageAsANullPointerUpdatesTogetherLikeUpdate)
{
    struct Case
    {
        qsizetype lead;  // bytes each took alone before
        qsizetype other; // the other message's length
        bool nullFirst;
    };
    const std::vector<Case> cases{{0, 0, true}, {5, 0, false}, {5, 200, true}, {5, 200, false},
                                  {64, 64, true}, {63, 4096, false}, {0, 65535, true}};
    for (const Case &c : cases) {
        const QByteArray lead = patterned(c.lead, 3);
        const QByteArray other = patterned(c.other, 4);
        Sha256Digest a;
        Sha256Digest b;
        a.update(lead.constData(), std::size_t(lead.size()));
        b.update(lead.constData(), std::size_t(lead.size()));
        if (c.nullFirst)
            Sha256Digest::updateBoth(a, nullptr, 0, b, other.constData(), std::size_t(other.size()));
        else
            Sha256Digest::updateBoth(a, other.constData(), std::size_t(other.size()), b, nullptr, 0);
        const QString withOther = opensslHex(lead + other);
        EXPECT_EQ(a.finishHex(), c.nullFirst ? opensslHex(lead) : withOther) << c.lead << " " << c.other;
        EXPECT_EQ(b.finishHex(), c.nullFirst ? withOther : opensslHex(lead)) << c.lead << " " << c.other;
    }
}
