/*
 * Works out which byte range each ZIP entry takes up, without unpacking anything. findDirectory
 * locates the central directory from the end of the file, readZipArchiveLayout walks its records
 * and follows each to its local header, and hasDisjointEntries then checks the collected ranges
 * for overlap. Reads go through readAt, which bounds them, and a failed read or check ends the
 * walk with no layout.
 */
#include "src/package/zip_entry_layout.h"

#include "src/package/zip_record_sizes.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

using zip_record::kDirectoryRecordBytes;
using zip_record::kLocalHeaderBytes;

namespace {

// Signatures as little-endian numbers: 0x06054b50 lies in the file as the bytes 50 4b 05 06.
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kDirectorySignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint64 kEndBytes = 22;
// The comment length is a 16-bit field, which limits how far from the file's end the end record
// can start.
constexpr quint64 kMaxCommentBytes = 0xFFFF;
constexpr quint64 kZip64LocatorBytes = 20;
constexpr quint64 kZip64EndBytes = 56;
constexpr quint16 kZip64ExtraId = 0x0001;

// `fileSize` is the limit for this read, and callers also pass the directory's end to keep a
// record inside it. Comparing the length with the remainder avoids offset + length, which could
// wrap for values taken from the file.
bool readAt(int fd, quint64 offset, QByteArray &out, quint64 length, quint64 fileSize)
{
    if (offset > fileSize || length > fileSize - offset)
        return false;
    out.resize(qsizetype(length));
    qsizetype done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes than asked for, so the loop continues from `done`. A signal
        // only repeats the call; 0 means that the file ended early and fails the read.
        const ssize_t got
            = ::pread(fd, out.data() + done, std::size_t(out.size() - done), off_t(offset + quint64(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// These readers check no bounds; the caller must have made sure that the bytes from `at` on exist.
quint16 u16(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}
quint32 u32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}
quint64 u64(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint64>(bytes.constData() + at);
}

struct Directory
{
    quint64 entries = 0;
    quint64 size = 0;
    quint64 offset = 0;
};

// The last end record that ends exactly at the end of the file, with its ZIP64 record when marked.
std::optional<Directory> findDirectory(int fd, quint64 fileSize)
{
    if (fileSize < kEndBytes)
        return std::nullopt;
    // At most 22 + 65535 = 65557 bytes are read, or the whole file when it is shorter.
    const quint64 tailStart = fileSize - std::min(fileSize, kEndBytes + kMaxCommentBytes);
    QByteArray tail;
    if (!readAt(fd, tailStart, tail, fileSize - tailStart, fileSize))
        return std::nullopt;
    // A signature alone may be chance bytes in a comment, so the record plus its stated comment
    // must also reach the file's end exactly. In a tail of 100 bytes, a record at 70 needs a
    // comment length of 8.
    for (qsizetype at = tail.size() - qsizetype(kEndBytes); at >= 0; --at) {
        if (u32(tail, at) != kEndSignature || quint64(at) + kEndBytes + u16(tail, at + 20) != quint64(tail.size()))
            continue;
        Directory directory{u16(tail, at + 10), u32(tail, at + 12), u32(tail, at + 16)};
        // A field with all bits set marks a value held in the ZIP64 record; one such field is
        // enough to read all three from there.
        if (directory.entries != 0xFFFF && directory.size != 0xFFFFFFFF && directory.offset != 0xFFFFFFFF)
            return directory;

        // The ZIP64 locator sits directly before the end record and holds the file offset of the
        // ZIP64 record at byte 8.
        const quint64 end = tailStart + quint64(at);
        QByteArray locator;
        QByteArray record;
        if (end < kZip64LocatorBytes || !readAt(fd, end - kZip64LocatorBytes, locator, kZip64LocatorBytes, fileSize)
            || u32(locator, 0) != kZip64LocatorSignature
            || !readAt(fd, u64(locator, 8), record, kZip64EndBytes, fileSize) || u32(record, 0) != kZip64EndSignature)
            return std::nullopt;
        return Directory{u64(record, 32), u64(record, 40), u64(record, 48)};
    }
    return std::nullopt;
}

// Replaces the 32-bit fields marked 0xFFFFFFFF with their values from the ZIP64 extra field.
bool applyZip64Extra(const QByteArray &extra, quint64 &size, quint64 &compressedSize, quint64 &offset)
{
    // The extra field is a chain of blocks, each with a 2-byte id, a 2-byte length and its data. A
    // block that runs past the end fails the whole field.
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const quint16 id = u16(extra, at);
        const qsizetype length = u16(extra, at + 2);
        if (at + 4 + length > extra.size())
            return false;
        if (id == kZip64ExtraId) {
            qsizetype field = at + 4;
            // The block holds only the marked values, in this fixed order, so `field` moves on
            // only for those. If just the offset is marked, it takes the first 8 bytes.
            for (quint64 *value : {&size, &compressedSize, &offset}) {
                if (*value != 0xFFFFFFFF)
                    continue;
                if (field + 8 > at + 4 + length)
                    return false;
                *value = u64(extra, field);
                field += 8;
            }
            return true;
        }
        at += 4 + length;
    }
    // Without a ZIP64 block the values stand as they are, unless one is marked and so has no real
    // value.
    return size != 0xFFFFFFFF && compressedSize != 0xFFFFFFFF && offset != 0xFFFFFFFF;
}

} // namespace

std::optional<ZipArchiveLayout> readZipArchiveLayout(int fd, quint64 fileSize, std::size_t maxEntries)
{
    const std::optional<Directory> directory = findDirectory(fd, fileSize);
    // Checked before the walk, so a huge stated count is refused without reading a record. The
    // size is compared with the remainder so that directoryEnd cannot wrap.
    if (!directory || directory->entries > maxEntries || directory->offset > fileSize
        || directory->size > fileSize - directory->offset)
        return std::nullopt;

    ZipArchiveLayout layout;
    layout.directoryOffset = directory->offset;
    const quint64 directoryEnd = directory->offset + directory->size;
    quint64 at = directory->offset;
    QByteArray record;
    QByteArray variable;
    QByteArray local;
    for (quint64 i = 0; i < directory->entries; ++i) {
        if (!readAt(fd, at, record, kDirectoryRecordBytes, directoryEnd) || u32(record, 0) != kDirectorySignature)
            return std::nullopt;
        const quint64 nameLength = u16(record, 28);
        const quint64 extraLength = u16(record, 30);
        const quint64 commentLength = u16(record, 32);
        if (!readAt(fd, at + kDirectoryRecordBytes, variable, nameLength + extraLength, directoryEnd))
            return std::nullopt;
        // The layout does not keep the uncompressed size, but whether it is marked decides where
        // the other values lie in the ZIP64 block.
        quint64 size = u32(record, 24);
        quint64 compressedSize = u32(record, 20);
        quint64 offset = u32(record, 42);
        if (!applyZip64Extra(variable.mid(qsizetype(nameLength)), size, compressedSize, offset))
            return std::nullopt;
        at += kDirectoryRecordBytes + nameLength + extraLength + commentLength;

        if (!readAt(fd, offset, local, kLocalHeaderBytes, fileSize) || u32(local, 0) != kLocalSignature)
            return std::nullopt;
        // The local header has its own name and extra lengths, which may differ from the
        // directory's, so the data position must come from these. With offset 100, name 5, extra 0
        // and 20 compressed bytes, the header ends at 135 and the entry at 155.
        const quint64 headerEnd = offset + kLocalHeaderBytes + u16(local, 26) + u16(local, 28);
        if (headerEnd > fileSize || compressedSize > fileSize - headerEnd)
            return std::nullopt;
        layout.entries.push_back(
            {variable.left(qsizetype(nameLength)), compressedSize, offset, headerEnd + compressedSize});
    }
    // Record comments are skipped unread, so the last one could still reach past the directory's
    // end.
    if (at > directoryEnd)
        return std::nullopt;
    return layout;
}

bool hasDisjointEntries(const ZipArchiveLayout &layout)
{
    std::vector<const ZipEntryLayout *> byStart;
    for (const ZipEntryLayout &entry : layout.entries)
        byStart.push_back(&entry);
    // The directory may list entries in another order than they lie in the file; once sorted by
    // start, comparing neighbours is enough.
    std::sort(byStart.begin(), byStart.end(), [](const auto *a, const auto *b) { return a->start < b->start; });
    quint64 previousEnd = 0;
    for (const ZipEntryLayout *entry : byStart) {
        // Ranges may touch and may leave gaps: 0 to 50 followed by 50 to 90 passes, while a second
        // start of 49 fails.
        if (entry->start < previousEnd || entry->end > layout.directoryOffset)
            return false;
        previousEnd = entry->end;
    }
    return true;
}
