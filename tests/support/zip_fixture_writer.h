#pragma once

// A small ZIP writer for test fixtures with control over every header field, so tests can make
// valid archives as well as broken ones (wrong sizes, encryption flags, unknown methods, links).

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <string>

struct ZipFixtureEntry
{
    std::string name;
    QByteArray data;
    bool deflate = true;
    std::optional<quint16> method;             // written method; the data stays as `deflate` made it
    std::optional<quint16> flags;              // general-purpose flags
    std::optional<quint32> declaredSize;       // uncompressed size written in both headers
    std::optional<quint32> crc;                // CRC-32 written in both headers
    std::optional<quint32> externalAttributes; // Unix mode in the high 16 bits
    std::optional<quint32> compressedSize;     // compressed size written in the central directory
    // Listed in the central directory only, pointing at the local header and data of the earlier
    // entry with this name (its method, sizes and CRC-32 too).
    std::optional<std::string> dataOf;
};

QByteArray writeZipFixture(const QList<ZipFixtureEntry> &entries);

// A Unix mode for externalAttributes: regular file 0644, directory, symbolic link.
inline constexpr quint32 kZipRegularFileAttributes = 0100644u << 16;
inline constexpr quint32 kZipDirectoryAttributes = (040755u << 16) | 0x10;
inline constexpr quint32 kZipSymlinkAttributes = 0120777u << 16;
