#pragma once

// The pieces of a revision publish that do not need the service: the checks of the identities a
// publish and the archive flags accept, the layout of a revision in object storage, and the
// blocking file work (streamed digests, cutting parts) that runs on workers.

#include <nlohmann/json.hpp>

#include <QString>

#include <atomic>
#include <optional>
#include <vector>

class PostgrestException;

namespace viewer_cloud_publish {

// The largest revision kept as one object; larger ones are cut into parts of this size.
constexpr qint64 kPartSize = 41943040;
constexpr qint64 kMaxRevisionBytes = 1073741824;
constexpr const char *kPackageContentType = "application/vnd.merovan.zorvel.project+zip";
constexpr const char *kPartContentType = "application/octet-stream";
constexpr const char *kManifestContentType = "application/vnd.merovan.zorvel-cloud-manifest+json";

struct UploadedPart
{
    QString path;
    qint64 byteLength = 0;
    QString sha256;
};

// "Revizija nima veljavne identitete." unless the length lies in 1..1 GiB and the digest
// is 64 lower-case hex digits (the file itself is checked by `fileMatches`).
void requireRevisionIdentity(qint64 byteLength, const QString &sha256);
// One version of a file: its device, inode, length and modification time.
struct FileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileStamp &) const = default;
};

// The stamp of the file at `path`; none when it is not a regular file. Blocking.
std::optional<FileStamp> fileStampOf(const QString &path);
// Whether the file holds exactly `byteLength` bytes with that SHA-256, read as a stream. Blocking.
bool fileMatches(const QString &file, qint64 byteLength, const QString &sha256);
// As fileMatches; on a match, the file's stamp, unchanged while it was read. Blocking.
std::optional<FileStamp> verifiedFileStamp(const QString &file, qint64 byteLength, const QString &sha256);
// "Novi Cloud projekt nima veljavne identitete." for an unusable id or (trimmed) name.
void requireNewProjectIdentity(const QString &projectId, const QString &trimmedName);
// "Cloud archive identifier is invalid." for a blank, too long or control-character value.
void validateArchiveIdentifier(const QString &value, int maximum);

// The SHA-256 of every part of a file (parts of kPartSize, the last holding the rest) and the
// file's stamp from before they were read.
struct PartDigests
{
    FileStamp stamp;
    std::vector<QString> sha256;
};
// Hashes the parts of a file of `byteLength` bytes on a few threads side by side. A shorter file fails
// with "Zorvel paketa ni bilo mogoče prebrati v celoti."; a set `stop` ends it early with a StateError.
// Blocking.
PartDigests hashParts(const QString &file, qint64 byteLength, const std::atomic<bool> &stop);

// "<stem>/part-NNNN.bin".
QString partPath(const QString &stem, qint64 index);
// Copies `length` bytes from `offset` of `file` into `partFile` in one pass and returns their SHA-256
// (the part is only uploaded and deleted, so it is written but not synced). A shorter file fails with
// "Zorvel paketa ni bilo mogoče prebrati v celoti.". Blocking.
QString cutPart(const QString &file, qint64 offset, qint64 length, const QString &partFile);
// The compact cloud manifest, keys in their fixed order.
QByteArray cloudManifest(qint64 byteLength, const QString &sha256, const std::vector<UploadedPart> &parts);

// Whether a data error of the back end says that the project's head moved.
bool isHeadConflict(const PostgrestException &error);

} // namespace viewer_cloud_publish
