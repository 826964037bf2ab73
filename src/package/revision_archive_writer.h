#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>
#include <vector>

// Writes a revision's ZIP: the manifest first, then every source file, each entry method 8. A
// source whose content is compressed already goes in as a deflate stream of stored blocks;
// others are deflated at a fast level. Entries are written side by side on threads of the
// writer's own into their planned places, so the file is the same whatever the thread count.
struct RevisionArchiveSource
{
    QByteArray name;    // the entry name
    QString path;       // the file to copy
    qint64 length = 0;  // its expected length; a stored entry is planned with it
    bool stored = false;
};

// What was read of one source: its length and SHA-256. None when the file could not be read or
// its length was not the expected one.
struct RevisionSourceDigest
{
    qint64 length = 0;
    QString sha256;
};

struct RevisionArchiveResult
{
    std::vector<std::optional<RevisionSourceDigest>> sources; // by source; none also for a source not reached
    std::exception_ptr writeFailure;                         // the first failure to write, in entry order
    std::optional<QString> sha256;                           // of the whole file, when it could be read back
};

struct RevisionArchiveOptions
{
    qint64 modifiedSeconds = 0; // every entry's modification time, seconds since the epoch
    int threads = 0;            // 0: the writer's own choice
};

// Writes to `path` (created, never replaced). Failures to write are returned, not thrown, so that
// the caller can rank them after changed sources.
RevisionArchiveResult writeRevisionArchive(const QString &path, const QByteArray &manifest,
                                           const std::vector<RevisionArchiveSource> &sources,
                                           const RevisionArchiveOptions &options);

// Whether a media type's content is compressed already, so that deflating it gains nothing.
bool isCompressedMediaType(const QString &mediaType);

// The number of threads the writer and the reader use by default.
int defaultPackageThreads();
