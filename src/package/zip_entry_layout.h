#pragma once

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <vector>

// Where the entries of a ZIP archive lie in its file, read from the central directory at the
// file's end (ZIP64 records where marked) and from each entry's local header.
struct ZipEntryLayout
{
    QByteArray name; // as stored, not converted
    quint64 compressedSize = 0;
    quint64 start = 0; // the local header
    quint64 end = 0;   // just past the compressed data
};

struct ZipArchiveLayout
{
    std::vector<ZipEntryLayout> entries; // in directory order
    quint64 directoryOffset = 0;
};

// Reads the layout from the open file `fd` of `fileSize` bytes, or none when the directory is
// malformed, lists more than `maxEntries` entries, or points outside the file. Reads only headers.
std::optional<ZipArchiveLayout> readZipArchiveLayout(int fd, quint64 fileSize, std::size_t maxEntries);

// True when every entry ends before the central directory and no two entries share a byte.
bool hasDisjointEntries(const ZipArchiveLayout &layout);
