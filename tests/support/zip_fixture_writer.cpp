/*
 * Builds a ZIP archive in memory in one pass over the entries. Two buffers grow together:
 * `archive` takes each local header with its data, `directory` the matching central record. The
 * directory and the end record are appended last, because they need the final offset and sizes.
 * Header fields come from the entry's data unless the entry overrides them, and an override
 * changes only what is written, not the data.
 */
#include "tests/support/zip_fixture_writer.h"

#include <QHash>
#include <QtEndian>

#include <stdexcept>
#include <zlib.h>

namespace {

// Little-endian on a host of either byte order, as ZIP wants it. Only the low 16 bits are kept, so
// 70000 is written as 4464.
void put16(QByteArray &out, quint32 value)
{
    const quint16 le = qToLittleEndian(quint16(value));
    out.append(reinterpret_cast<const char *>(&le), 2);
}

void put32(QByteArray &out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), 4);
}

QByteArray rawDeflate(const QByteArray &data)
{
    z_stream stream{};
    // Negative window bits make zlib leave out its own header and checksum trailer; ZIP method 8
    // holds the bare deflate stream.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // `deflateBound` gives the worst-case size, so the single `Z_FINISH` call can take all input
    // and reach `Z_STREAM_END` without growing the buffer.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Freed before the check so that the throw below does not leak zlib's state; `total_out` stays
    // readable afterwards.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(qsizetype(stream.total_out));
    return out;
}

} // namespace

QByteArray writeZipFixture(const QList<ZipFixtureEntry> &entries)
{
    QByteArray archive;
    QByteArray directory;
    constexpr quint32 kDosTime = (12u << 11);            // 12:00:00
    constexpr quint32 kDosDate = ((2024u - 1980u) << 9) | (3u << 5) | 5u;

    struct Local
    {
        quint32 offset = 0, crc = 0, compressedSize = 0, size = 0;
        quint16 method = 0, flags = 0;
    };
    QHash<QByteArray, Local> locals;

    for (const ZipFixtureEntry &entry : entries) {
        Local local;
        if (entry.dataOf) {
            // The name must belong to an earlier entry that wrote its own data, since only those
            // are stored in `locals`; another name gives all zeros.
            local = locals.value(QByteArray::fromStdString(*entry.dataOf));
        } else {
            const QByteArray payload = entry.deflate ? rawDeflate(entry.data) : entry.data;
            local.crc = entry.crc.value_or(
                quint32(crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()), uInt(entry.data.size()))));
            local.size = entry.declaredSize.value_or(quint32(entry.data.size()));
            local.compressedSize = quint32(payload.size());
            local.method = entry.method.value_or(entry.deflate ? 8 : 0);
            local.flags = entry.flags.value_or(0x0800); // names in UTF-8
            local.offset = quint32(archive.size());
            locals.insert(QByteArray::fromStdString(entry.name), local);

            put32(archive, 0x04034b50);
            put16(archive, 20);
            put16(archive, local.flags);
            put16(archive, local.method);
            put16(archive, kDosTime);
            put16(archive, kDosDate);
            put32(archive, local.crc);
            put32(archive, local.compressedSize);
            put32(archive, local.size);
            put16(archive, quint32(entry.name.size()));
            put16(archive, 0);
            archive.append(entry.name.data(), qsizetype(entry.name.size()));
            archive.append(payload);
        }
        const auto [offset, crc, compressedSize, size, method, flags] = local;

        put32(directory, 0x02014b50);
        put16(directory, (3u << 8) | 20); // made by Unix
        put16(directory, 20);
        put16(directory, flags);
        put16(directory, method);
        put16(directory, kDosTime);
        put16(directory, kDosDate);
        put32(directory, crc);
        // Only this copy takes the override; the local header keeps the true length, so the two
        // can be made to disagree.
        put32(directory, entry.compressedSize.value_or(compressedSize));
        put32(directory, size);
        put16(directory, quint32(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entry.externalAttributes.value_or(kZipRegularFileAttributes));
        put32(directory, offset);
        directory.append(entry.name.data(), qsizetype(entry.name.size()));
    }

    // Taken before the directory is appended. One stored entry named `a` with 3 bytes gives 30 + 1
    // + 3 = 34.
    const quint32 directoryOffset = quint32(archive.size());
    archive.append(directory);
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, quint32(entries.size()));
    put16(archive, quint32(entries.size()));
    put32(archive, quint32(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}
