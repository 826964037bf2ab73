// The contact sheet of a package: its central directory is checked, then only the manifest and the
// photo entries the sheet shows are extracted, each bounded by its declared size while it is written.

#include "cloud/viewer_cloud_preview_codec.h"
#include "cloud/viewer_cloud_preview_image.h"
#include "src/package/picture_decode_budget.h"

#include "contract/json_reading.h"
#include "contract/model_errors.h"
#include "src/package/owned_temporary_folder.h"
#include "src/package/sha256_digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace viewer_preview_codec {

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kMaxPackageBytes = 1073741824;
// One manifest plus a photo for each of at most 500 captures.
constexpr zip_int64_t kMaxEntries = 501;
constexpr qint64 kMaxEntryBytes = 209715200;
// Far below what 501 entries of the largest size would add up to, so this limit bounds the whole
// archive where the entry limit alone would not.
constexpr qint64 kMaxTotalBytes = 2147483648;
constexpr qint64 kMaxManifestBytes = 1048576;
constexpr std::size_t kMaxCaptures = 500;
constexpr qint64 kChunkBytes = 1048576;
constexpr int kMaxManifestDepth = 64;
constexpr int kMaxSheetPhotos = 4;

// Every refusal in this part leaves as a FormatException through here. The noreturn mark also lets
// readManifest end with this call instead of a return.
[[noreturn]] void failPreviewPackage(const QString &message)
{
    throw FormatException(message);
}

[[noreturn]] void failPreviewPackage(const char *message)
{
    failPreviewPackage(QString::fromUtf8(message));
}

// Accepts relative paths with plain segments, such as "captures/a1/source.jpg". "a//b", "../x" and
// "C:x" are refused, and so is "a/", whose last segment is empty, which already rules out
// directory entries named in the usual way.
bool isSafePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(u':')
        || path.contains(QChar(0)))
        return false;
    for (const QString &segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

// The case is kept, so "source.JPG" yields "JPG", which matches none of the lower-case extensions
// compared below.
QString extensionOf(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? QString() : path.mid(dot + 1);
}

// Both HEIC extensions must be declared as image/heic. An unknown extension leaves `expected`
// empty and fails whatever the media type says.
bool mediaTypeMatches(const QString &path, const QString &mediaType)
{
    const QString extension = extensionOf(path);
    QString expected;
    if (extension == u"jpg" || extension == u"jpeg")
        expected = QStringLiteral("image/jpeg");
    else if (extension == u"png")
        expected = QStringLiteral("image/png");
    else if (extension == u"webp")
        expected = QStringLiteral("image/webp");
    else if (extension == u"heic" || extension == u"heif")
        expected = QStringLiteral("image/heic");
    return !expected.isEmpty() && mediaType == expected;
}

// Narrower than mediaTypeMatches: HEIC photos are valid in a package, but the sheet passes over
// them.
bool isViewerDecodableSource(const QString &path)
{
    const QString extension = extensionOf(path);
    return extension == u"jpg" || extension == u"jpeg" || extension == u"png" || extension == u"webp";
}

// Accepts whole numbers written as floats, so 4.0 reads as 4 while 4.5 gives none. An absent
// member arrives as a null pointer and gives none too.
std::optional<qint64> integer(const Json *value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_integer()) {
        // An unsigned value above the signed maximum would turn negative in the conversion below.
        if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value->get<qint64>();
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // The bound stays under 2^63, about 9.22e18, because converting a double outside the range
        // of qint64 is undefined behaviour.
        if (std::isfinite(number) && number == std::round(number) && std::abs(number) < 9.0e18)
            return qint64(number);
    }
    return std::nullopt;
}

std::optional<QString> text(const Json *value)
{
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

QString zipErrorText(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

struct ArchiveCloser
{
    // The archive is only read, so it is discarded rather than closed with zip_close, which would
    // write back changes and can fail.
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser
{
    void operator()(zip_file_t *entry) const { zip_fclose(entry); }
};

// Where extracted bytes go: every block is counted before it is written, so an entry that expands
// past its limit stops there. The digest is taken of what was written.
class LimitedOutputStream
{
public:
    // The descriptor is borrowed; extractEntry opens and closes it.
    LimitedOutputStream(int fd, qint64 limit)
        : m_fd(fd)
        , m_limit(limit)
    {
    }

    void write(const char *data, qint64 length)
    {
        if (length < 0)
            failPreviewPackage("Preview extraction length is invalid.");
        // Tested before the digest and the file see the block. With a limit of 100 and 90 bytes
        // written, a block of 20 throws and the file stays at 90.
        if (m_written + length > m_limit)
            failPreviewPackage("Preview extraction exceeded its limit.");
        m_written += length;
        m_digest.update(data, std::size_t(length));
        // write() may take only part of the block or be interrupted by a signal, so the loop
        // continues with what is left.
        while (length > 0) {
            const ssize_t done = ::write(m_fd, data, std::size_t(length));
            if (done < 0 && errno == EINTR)
                continue;
            if (done < 0)
                failPreviewPackage(
                    QStringLiteral("Preview extraction failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
            data += done;
            length -= done;
        }
    }
    qint64 written() const { return m_written; }
    QString finishHex() { return m_digest.finishHex(); }

private:
    int m_fd;
    qint64 m_limit;
    qint64 m_written = 0;
    Sha256Digest m_digest;
};

// What actually came out of an entry, to be compared with what the manifest promised.
struct Extracted
{
    qint64 length = 0;
    QString sha256;
};

// Writes the decompressed entry `index` to `target` through a limited stream, in blocks of 1 MiB.
Extracted extractEntry(zip_t *archive, zip_uint64_t index, const QString &target, qint64 limit, char *buffer)
{
    // O_EXCL makes the call fail if the name already exists, so each extraction needs a fresh name
    // in the folder. Mode 0600 keeps the file to the current user.
    const int fd
        = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        failPreviewPackage(
            QStringLiteral("Preview extraction failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
    // Closes the descriptor on every way out, including the exceptions thrown below. It is
    // declared before the entry, so the entry is closed first.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };

    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        failPreviewPackage(QStringLiteral("Legacy preview ZIP is invalid: ") + zipErrorText(zip_get_error(archive)));
    LimitedOutputStream output(fd, limit);
    for (;;) {
        // Zero marks the end of the entry and a negative value an error. The buffer must hold
        // kChunkBytes, which createPreviewIn provides.
        const zip_int64_t got = zip_fread(entry.get(), buffer, zip_uint64_t(kChunkBytes));
        if (got < 0)
            failPreviewPackage(
                QStringLiteral("Legacy preview ZIP is invalid: ") + zipErrorText(zip_file_get_error(entry.get())));
        if (got == 0)
            break;
        output.write(buffer, got);
    }
    return Extracted { output.written(), output.finishHex() };
}

// The position in the archive, by which the entry is opened later, and its declared uncompressed
// size.
struct ArchiveEntry
{
    zip_uint64_t index = 0;
    qint64 size = 0;
};

// Checks every entry before any is extracted and returns them by name. The first pass covers
// names, encryption, compression method and sizes, the second the file type kept in the external
// attributes. One bad entry refuses the whole archive, even if the sheet would not use it.
QHash<QString, ArchiveEntry> validateArchive(zip_t *archive)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 1 || count > kMaxEntries)
        failPreviewPackage("Legacy preview archive is outside limits.");
    QHash<QString, ArchiveEntry> entries;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip marks in `valid` which fields it filled in, so a field is trusted only when its
        // bit is set.
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            failPreviewPackage("Legacy preview archive path is unsafe.");
        const QString name = QString::fromUtf8(stat.name);
        // A repeated name is refused because the manifest refers to entries by name, and a
        // duplicate would leave open which one is meant.
        if (!isSafePath(name) || entries.contains(name))
            failPreviewPackage("Legacy preview archive path is unsafe.");
        // An entry whose encryption is unknown counts as encrypted.
        const bool encrypted = !(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method != ZIP_EM_NONE;
        const bool method = (stat.valid & ZIP_STAT_COMP_METHOD)
            && (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
        if (encrypted || !method || !(stat.valid & ZIP_STAT_SIZE) || stat.size > zip_uint64_t(kMaxEntryBytes))
            failPreviewPackage("Legacy preview archive entry is unsafe.");
        // The entry's size has passed its limit by now, so the cast keeps its value, and 501 such
        // sizes cannot overflow the sum.
        total += qint64(stat.size);
        if (total > kMaxTotalBytes)
            failPreviewPackage("Legacy preview archive expands too far.");
        entries.insert(name, ArchiveEntry { zip_uint64_t(i), qint64(stat.size) });
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *rawName = zip_get_name(archive, zip_uint64_t(i), 0);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (!rawName || zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes) != 0)
            failPreviewPackage("Legacy preview archive is unsafe.");
        const QString name = QString::fromUtf8(rawName);
        // Archives made on Unix keep the file mode in the upper 16 bits. Attributes of 0xA1FF0000
        // give the mode 0xA1FF, octal 120777, which is a symbolic link and is refused below.
        const mode_t mode = mode_t(attributes >> 16);
        const bool link = system == ZIP_OPSYS_UNIX && S_ISLNK(mode);
        const bool directory = name.endsWith(u'/') || (system == ZIP_OPSYS_UNIX && S_ISDIR(mode))
            || (system == ZIP_OPSYS_DOS && (attributes & 0x10) != 0);
        if (link || directory || !entries.contains(name))
            failPreviewPackage("Legacy preview archive is unsafe.");
    }
    return entries;
}

Json readManifest(zip_t *archive, const QHash<QString, ArchiveEntry> &entries, const QDir &folder, char *buffer)
{
    const QString name = QStringLiteral("manifest.json");
    const auto found = entries.constFind(name);
    // The declared size is checked first, and the extraction below applies the same limit to the
    // bytes that really come out.
    if (found == entries.cend() || found->size > kMaxManifestBytes)
        failPreviewPackage("Legacy preview manifest is invalid.");
    const QString target = folder.filePath(name);
    extractEntry(archive, found->index, target, kMaxManifestBytes, buffer);
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly))
        failPreviewPackage("Legacy preview manifest is invalid.");
    const QByteArray bytes = file.read(kMaxManifestBytes + 1);
    // Outside input: strict UTF-8 and a bounded depth, so a hostile manifest fails with our text
    // instead of exhausting the stack.
    try {
        Json manifest = json_reading::parseBoundedJson(bytes, kMaxManifestDepth);
        // JSON that parses but is not an object falls out of the try block and ends in the same
        // failure as JSON that does not parse.
        if (manifest.is_object())
            return manifest;
    } catch (const std::exception &) {
    }
    failPreviewPackage("Legacy preview manifest is invalid.");
}

// A capture whose photo the sheet shows, extracted and verified.
struct CollectedPhoto
{
    QString file;
    PreviewImageHeader header;
};

// Has three outcomes: a photo for the sheet, none for a valid capture in a format the sheet does
// not show, and an exception for anything invalid, which ends the whole preview. The metadata is
// checked before the entry is looked up, and the entry before it is extracted.
std::optional<CollectedPhoto> examineCapture(zip_t *archive, const QHash<QString, ArchiveEntry> &entries,
    const Json &capture, int index, const QDir &folder, char *buffer)
{
    static const QRegularExpression idPattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]+")));
    static const QRegularExpression sha256Pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));

    const std::optional<QString> id = capture.is_object() ? text(json_reading::member(capture, "id")) : std::nullopt;
    const Json *source = capture.is_object() ? json_reading::member(capture, "source") : nullptr;
    // The id becomes a folder name in the expected path. "." and ".." consist of allowed
    // characters, so the pattern alone would let them through.
    if (!id || !idPattern.match(*id).hasMatch() || *id == u"." || *id == u".." || source == nullptr
        || !source->is_object())
        failPreviewPackage("Legacy preview capture is invalid.");

    const std::optional<QString> path = text(json_reading::member(*source, "path"));
    const std::optional<qint64> byteLength = integer(json_reading::member(*source, "byteLength"));
    const std::optional<QString> sha256 = text(json_reading::member(*source, "sha256"));
    const std::optional<QString> mediaType = text(json_reading::member(*source, "mediaType"));
    static const QStringList extensions { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("heif") };
    // For the id "a1" the path must be "captures/a1/source." plus a listed extension.
    // "captures/a1/source.jpg" passes; "captures/a1/source.x.jpg" fails, because all that follows
    // the prefix, "x.jpg", is compared.
    const QString prefix = QStringLiteral("captures/%1/source.").arg(*id);
    const bool pathValid
        = path && isSafePath(*path) && path->startsWith(prefix) && extensions.contains(path->mid(prefix.size()));
    if (!pathValid || !byteLength || *byteLength < 1 || *byteLength > kMaxEntryBytes || !sha256
        || !sha256Pattern.match(*sha256).hasMatch() || !mediaType || !mediaTypeMatches(*path, *mediaType))
        failPreviewPackage("Legacy preview source metadata is invalid.");

    const auto entry = entries.constFind(*path);
    // The size in the archive must equal the manifest's, so a mismatch is found without extracting
    // anything.
    if (entry == entries.cend() || entry->size != *byteLength)
        failPreviewPackage("Legacy preview source is missing.");
    // Placed after the checks above, so a HEIC photo must still be present with the right size,
    // though its content is neither extracted nor hashed.
    if (!isViewerDecodableSource(*path))
        return std::nullopt;

    // The name comes from the capture's position rather than its archive path, so it is unique
    // within the folder and needs no subfolders.
    const QString target = folder.filePath(QStringLiteral("source-%1").arg(index));
    const Extracted extracted = extractEntry(archive, entry->index, target, *byteLength, buffer);
    // The manifest's length is also the extraction limit, so a longer entry has already failed;
    // this catches a shorter one and changed content.
    if (extracted.length != *byteLength || QFileInfo(target).size() != *byteLength || extracted.sha256 != *sha256)
        failPreviewPackage("Legacy preview source failed integrity verification.");

    QFile file(target);
    std::optional<PreviewImageHeader> header;
    if (file.open(QIODevice::ReadOnly))
        header = readPreviewImageHeader(file);
    // A photo whose decoding would hold more than the budget is refused by its header alone.
    if (!header || !fitsPictureDecodeBudget(file, header->format, header->storedSize))
        failPreviewPackage("Legacy preview image cannot be decoded.");
    return CollectedPhoto { target, *header };
}

// Runs the steps in order of trust: archive structure, manifest, project, then the photos one by
// one. The extracted files lie in `folder`, which the caller must keep until this returns.
std::optional<ViewerCloudGeneratedPreview> createPreviewIn(
    const QString &packagePath, const QString &projectId, const QDir &folder)
{
    int error = 0;
    Archive archive(zip_open(QFile::encodeName(packagePath).constData(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, error);
        // zip_open reports only a code, so an error object is built to get its text. The text is
        // copied into a QString before zip_error_fini releases the object.
        const QString reason = zipErrorText(&zipError);
        zip_error_fini(&zipError);
        failPreviewPackage(QStringLiteral("Legacy preview ZIP is invalid: ") + reason);
    }
    const QHash<QString, ArchiveEntry> entries = validateArchive(archive.get());
    // One block on the heap, shared by all extractions since they run one after another.
    std::vector<char> buffer(static_cast<std::size_t>(kChunkBytes));
    const Json manifest = readManifest(archive.get(), entries, folder, buffer.data());

    const std::optional<QString> format = text(json_reading::member(manifest, "format"));
    const std::optional<qint64> schema = integer(json_reading::member(manifest, "schemaVersion"));
    if (!format || *format != u"com.merovan.zorvel.project-package" || !schema || *schema != 4)
        failPreviewPackage("Legacy preview package is unsupported.");
    const Json *project = json_reading::member(manifest, "project");
    const std::optional<QString> id
        = project && project->is_object() ? text(json_reading::member(*project, "id")) : std::nullopt;
    // Keeps a package of another project from supplying the picture; an id that is missing or not
    // a string fails the same way.
    if (!id || *id != projectId)
        failPreviewPackage("Legacy preview project does not match.");
    const Json *captures = json_reading::member(manifest, "captures");
    if (captures == nullptr || !captures->is_array() || captures->size() > kMaxCaptures)
        failPreviewPackage("Legacy preview captures are invalid.");
    if (captures->empty())
        return std::nullopt;

    QList<CollectedPhoto> photos;
    // Stops at the fourth photo, so later captures are not examined at all. With HEIC, JPEG, PNG,
    // HEIC, WebP, JPEG and more, the sheet takes the second, third, fifth and sixth, and the
    // seventh is not looked at.
    for (std::size_t i = 0; i < captures->size() && photos.size() < kMaxSheetPhotos; ++i) {
        if (std::optional<CollectedPhoto> photo
            = examineCapture(archive.get(), entries, (*captures)[i], int(i), folder, buffer.data()))
            photos.append(std::move(*photo));
    }
    // The photos are separate files by now, so the archive is not held open during decoding.
    archive.reset();
    // There were captures, but none in a format the sheet shows, for example only HEIC.
    if (photos.isEmpty())
        return std::nullopt;

    // Each photo is decoded only now, when its tile is known, at the size that tile needs.
    const QList<QRect> tiles = contactSheetTiles(int(photos.size()));
    QList<QImage> fitted;
    // Photo k belongs to tile k, and the tile sizes depend on how many photos were found, which is
    // why collecting has to finish first.
    for (qsizetype k = 0; k < photos.size(); ++k) {
        QFile file(photos[k].file);
        QImage image;
        if (file.open(QIODevice::ReadOnly))
            image = decodeFittedToTile(file, photos[k].header, tiles[k].size());
        if (image.isNull())
            failPreviewPackage("Legacy preview image cannot be decoded.");
        fitted.append(std::move(image));
    }
    return ViewerCloudGeneratedPreview { composeContactSheet(fitted), qint64(captures->size()) };
}

} // namespace

// Makes the cheap checks on the path and file size before creating the temporary folder or opening
// the archive. The extension is compared without regard to case.
std::optional<ViewerCloudGeneratedPreview> createPreview(const QString &packagePath, const QString &projectId)
{
    const QFileInfo info(packagePath);
    if (!packagePath.toLower().endsWith(QStringLiteral(".zorvel")) || !info.exists() || !info.isFile())
        failPreviewPackage("Legacy preview package does not exist.");
    if (info.size() < 1 || info.size() > kMaxPackageBytes)
        failPreviewPackage("Legacy preview package is outside limits.");
    std::unique_ptr<OwnedTemporaryFolder> folder
        = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-preview-"));
    // The folder goes with `folder`, whatever happens; the archive is closed before.
    return createPreviewIn(packagePath, projectId, QDir(folder->directory()));
}

} // namespace viewer_preview_codec
