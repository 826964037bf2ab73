#include "src/ovrik/viewer_ovrik_bridge_store.h"

#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "contract/private_folder.h"
#include "contract/viewer_path_policy.h"
#include "src/ovrik/ovrik_identifiers.h"
#include "src/ovrik/ovrik_paths.h"
#include "src/package/sha256_digest.h"

#include <QFile>
#include <QRegularExpression>
#include <qcorotimer.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kMaxRequestBytes = 262144;
constexpr qint64 kMaxStoreBytes = 1048576;
// Requests nest three levels and the store four; unknown keys may add some.
constexpr int kMaxRequestDepth = 32;
constexpr int kMaxStoreDepth = 64;
constexpr int kMaxRenameRetries = 7;
constexpr std::chrono::milliseconds kRenameRetryStep { 40 };

const QString kInvalidPath = QStringLiteral("invalid_path");
const QString kStoreFileName = QStringLiteral("connections-v1.json");

[[noreturn]] void fail(const QString &code, const char16_t *message)
{
    throw ViewerOvrikBridgeException(code, QString::fromUtf16(message));
}

[[noreturn]] void failUnavailable()
{
    fail(kInvalidPath, u"Mapa povezave Ovrik ni na voljo.");
}

[[noreturn]] void failRedirected()
{
    fail(kInvalidPath, u"Mapa povezave Ovrik ne sme biti preusmerjena.");
}

[[noreturn]] void failRequestPlace()
{
    fail(kInvalidPath, u"Zahteva mora biti v zasebni mapi povezave Ovrik.");
}

[[noreturn]] void failRequestSize()
{
    fail(QStringLiteral("invalid_request"), u"Zahteva povezave Ovrik je prevelika.");
}

[[noreturn]] void failStore()
{
    fail(QStringLiteral("invalid_store"), u"Lokalna evidenca povezave Ovrik ni veljavna.");
}

[[noreturn]] void failSystem(const char *message, const QString &path, int error)
{
    throw FileSystemException(QString::fromLatin1(message), path, error);
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool isRegularFile(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(native(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// 0 when an entry (a link counts) is there, else the errno of lstat.
int entryError(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(native(path).constData(), &status) == 0 ? 0 : errno;
}

// The folder must be a real folder of this user that nobody else may write into.
void checkPrivate(const QString &folder)
{
    switch (const int error = checkPrivateFolder(native(folder))) {
    case 0:
        return;
    case ELOOP:
        failRedirected();
    case EPERM:
        failUnavailable();
    default:
        failSystem("The Ovrik bridge folder cannot be used.", folder, error);
    }
}

// One state of a file, taken through one descriptor that refuses a symbolic link in the file's place.
struct FileSnapshot
{
    int openError = 0;
    bool regular = false;
    qint64 size = 0;
    Timestamp modified;
    QByteArray bytes; // at most limit + 1 bytes, read only from a regular file
};

FileSnapshot readSnapshot(const QString &path, qint64 limit)
{
    FileSnapshot snapshot;
    // O_NONBLOCK: a fifo swapped in after the checks must not stall the UI thread.
    const int descriptor = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        snapshot.openError = errno;
        return snapshot;
    }
    struct Closer
    {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer { descriptor };

    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0)
        failSystem("The file's status cannot be read.", path, errno);
    snapshot.regular = S_ISREG(status.st_mode);
    snapshot.size = qint64(status.st_size);
    snapshot.modified = Timestamp::fromMicrosecondsSinceEpoch(
        qint64(status.st_mtim.tv_sec) * 1000000 + status.st_mtim.tv_nsec / 1000);
    if (!snapshot.regular)
        return snapshot;

    snapshot.bytes.resize(limit + 1);
    qint64 filled = 0;
    while (filled < limit + 1) {
        const ssize_t got = ::read(descriptor, snapshot.bytes.data() + filled, std::size_t(limit + 1 - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failSystem("The file cannot be read.", path, errno);
        if (got == 0)
            break;
        filled += got;
    }
    snapshot.bytes.truncate(filled);
    return snapshot;
}

bool hasRequestFileName(const QString &name)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f-]{36}\\.json")));
    return pattern.match(name).hasMatch();
}

bool isSchemaVersionOne(const Json &object)
{
    const Json *version = json_reading::member(object, "schemaVersion");
    return version != nullptr && version->is_number() && version->get<double>() == 1.0;
}

// Creates the file (mode 0600, never through a link), writes the bytes and flushes them to disk.
void writeSynced(const QString &path, const QByteArray &bytes)
{
    const QByteArray nativePath = native(path);
    const int descriptor = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        failSystem("The temporary file cannot be created.", path, errno);
    qint64 written = 0;
    int error = 0;
    while (written < bytes.size() && error == 0) {
        const ssize_t put = ::write(descriptor, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (put < 0 && errno != EINTR)
            error = errno;
        else if (put > 0)
            written += put;
    }
    if (error == 0 && ::fsync(descriptor) != 0)
        error = errno;
    if (::close(descriptor) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(nativePath.constData());
        failSystem("The temporary file cannot be written.", path, error);
    }
}

void syncFolder(const QString &folder)
{
    const int descriptor = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

// Access denied, busy, text file busy: what another process holding the target may cause.
bool isRetryableRenameError(int error)
{
    return error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY;
}

// Renames the temporary file over the target, retrying after 40, 80, ... 280 ms. Uses only its own
// arguments, so the store may be gone while it waits.
QCoro::Task<> renameIntoPlace(QString temporary, QString target, ViewerOvrikBridgeStore::FileSteps steps)
{
    const QByteArray from = native(temporary);
    const QByteArray to = native(target);
    for (int retry = 0;; ++retry) {
        const int error = steps.rename(from, to);
        if (error == 0)
            break;
        if (!isRetryableRenameError(error) || retry == kMaxRenameRetries) {
            ::unlink(from.constData());
            failSystem("The file cannot be renamed into place.", target, error);
        }
        co_await steps.wait(kRenameRetryStep * (retry + 1));
    }
    if (entryError(temporary) == 0)
        ::unlink(from.constData());
    syncFolder(OvrikPaths::dirname(target));
}

ViewerOvrikBridgeStore::FileSteps withDefaults(ViewerOvrikBridgeStore::FileSteps steps)
{
    if (!steps.rename) {
        steps.rename = [](const QByteArray &from, const QByteArray &to) {
            return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
        };
    }
    if (!steps.wait)
        steps.wait = [](std::chrono::milliseconds delay) { return QCoro::sleepFor(delay); };
    return steps;
}

} // namespace

ViewerOvrikBridgeStore::ViewerOvrikBridgeStore()
    : ViewerOvrikBridgeStore(viewerLocalAppDataRoot())
{
}

ViewerOvrikBridgeStore::ViewerOvrikBridgeStore(const QString &localAppDataRoot, FileSteps steps)
    : m_folder(OvrikPaths::normalize(OvrikPaths::join(
        localAppDataRoot, QStringLiteral("Merovan"), QStringLiteral("OvrikZorvel"), QStringLiteral("work"))))
    , m_requests(OvrikPaths::join(m_folder, QStringLiteral("requests")))
    , m_steps(withDefaults(std::move(steps)))
{
}

void ViewerOvrikBridgeStore::checkFolder() const
{
    if (!OvrikPaths::isAbsolute(m_folder))
        failUnavailable();

    // A link anywhere on the part of the path that exists is refused before anything is made below it;
    // a dangling link counts as existing, so nothing is made through it either.
    QString existing = m_folder;
    while (entryError(existing) != 0) {
        const QString parent = OvrikPaths::dirname(existing);
        if (OvrikPaths::equals(parent, existing))
            break;
        existing = parent;
    }
    if (!OvrikPaths::resolvesToItself(existing))
        failRedirected();
    for (const QString &folder : { m_folder, m_requests }) {
        if (entryError(folder) == 0)
            checkPrivate(folder);
    }

    if (const int error = ensurePrivateFolder(native(m_requests)); error == ELOOP)
        failRedirected();
    else if (error != 0 && error != EPERM)
        failSystem("The Ovrik bridge folder cannot be created.", m_requests, error);
    if (!OvrikPaths::resolvesToItself(m_folder) || !OvrikPaths::resolvesToItself(m_requests))
        failRedirected();
    checkPrivate(m_folder);
    checkPrivate(m_requests);
}

QCoro::Task<> ViewerOvrikBridgeStore::initialize() const
{
    checkFolder();
    co_return;
}

QString ViewerOvrikBridgeStore::requestPlace(const QString &path) const
{
    if (!OvrikPaths::isAbsolute(path))
        return {};
    const QString file = OvrikPaths::normalize(path);
    if (!OvrikPaths::equals(OvrikPaths::dirname(file), m_requests) || !hasRequestFileName(OvrikPaths::basename(file))
        || !isRegularFile(file) || !OvrikPaths::resolvesToItself(file)) {
        return {};
    }
    return file;
}

QCoro::Task<ViewerOvrikEnvelope> ViewerOvrikBridgeStore::read(QString path) const
{
    checkFolder();
    const QString file = requestPlace(path);
    if (file.isEmpty())
        failRequestPlace();

    const FileSnapshot snapshot = readSnapshot(file, kMaxRequestBytes);
    if (snapshot.openError == ELOOP)
        failRequestPlace();
    if (snapshot.openError != 0)
        failSystem("The Ovrik request cannot be opened.", file, snapshot.openError);
    if (!snapshot.regular)
        failRequestPlace();
    if (snapshot.size < 1 || snapshot.size > kMaxRequestBytes || snapshot.bytes.isEmpty()
        || snapshot.bytes.size() > kMaxRequestBytes) {
        failRequestSize();
    }

    const Json parsed = json_reading::parseBoundedJson(snapshot.bytes, kMaxRequestDepth);
    if (!parsed.is_object())
        fail(QStringLiteral("invalid_request"), u"Zahteva povezave Ovrik ni veljavna.");
    ViewerOvrikRequest request = ViewerOvrikRequest::fromJson(parsed);
    if (OvrikPaths::basename(file) != request.requestId() + QStringLiteral(".json"))
        fail(QStringLiteral("invalid_request"), u"Ime zahteve ne ustreza njeni identiteti.");
    co_return ViewerOvrikEnvelope { std::move(request), file, snapshot.modified,
        Sha256Digest::ofBytes(snapshot.bytes) };
}

QCoro::Task<> ViewerOvrikBridgeStore::receipt(ViewerOvrikEnvelope envelope, Json fields) const
{
    if (!fields.is_object())
        throw ArgumentError(QStringLiteral("The fields of a receipt must be an object."));
    const QString requestId = envelope.request.requestId();
    Json content = { { "schemaVersion", 1 }, { "requestId", requestId.toStdString() } };
    for (auto field = fields.begin(); field != fields.end(); ++field)
        content[field.key()] = std::move(field.value());
    co_await write(OvrikPaths::join(m_requests, requestId + QStringLiteral(".receipt.json")), std::move(content));
}

QCoro::Task<> ViewerOvrikBridgeStore::reject(QString path, ViewerOvrikBridgeException exception) const
{
    checkFolder();
    const QString file = requestPlace(path);
    if (file.isEmpty())
        co_return;
    const QString name = OvrikPaths::basename(file);
    const QString requestId = ovrikUuid(name.chopped(5));
    Json content = { { "schemaVersion", 1 }, { "requestId", requestId.toStdString() }, { "status", "error" },
        { "code", exception.code().toStdString() }, { "message", exception.message().toStdString() } };
    co_await write(OvrikPaths::join(m_requests, requestId + QStringLiteral(".receipt.json")), std::move(content));
}

QCoro::Task<QList<Json>> ViewerOvrikBridgeStore::grants() const
{
    checkFolder();
    const QString file = OvrikPaths::join(m_folder, kStoreFileName);
    if (const int error = entryError(file); error == ENOENT)
        co_return QList<Json> {};
    else if (error != 0)
        failSystem("The Ovrik connection store cannot be read.", file, error);
    if (!OvrikPaths::resolvesToItself(file))
        failStore();

    const FileSnapshot snapshot = readSnapshot(file, kMaxStoreBytes);
    if (snapshot.openError == ELOOP)
        failStore();
    if (snapshot.openError != 0)
        failSystem("The Ovrik connection store cannot be opened.", file, snapshot.openError);
    if (!snapshot.regular)
        failSystem("The Ovrik connection store is not a file.", file, EISDIR);
    if (snapshot.size > kMaxStoreBytes || snapshot.bytes.size() > kMaxStoreBytes)
        failStore();

    const Json parsed = json_reading::parseBoundedJson(snapshot.bytes, kMaxStoreDepth);
    const Json *connections = json_reading::member(parsed, "connections");
    if (!parsed.is_object() || !isSchemaVersionOne(parsed) || connections == nullptr || !connections->is_array())
        failStore();
    QList<Json> records;
    records.reserve(qsizetype(connections->size()));
    for (const Json &record : *connections) {
        if (!record.is_object())
            throw TypeError(QStringLiteral("An Ovrik connection record must be an object."));
        records.append(record);
    }
    co_return records;
}

QCoro::Task<> ViewerOvrikBridgeStore::saveGrants(QList<Json> records) const
{
    Json connections = Json::array();
    for (Json &record : records) {
        if (!record.is_object())
            throw ArgumentError(QStringLiteral("An Ovrik connection record must be an object."));
        connections.push_back(std::move(record));
    }
    Json content = { { "schemaVersion", 1 }, { "connections", std::move(connections) } };
    co_await write(OvrikPaths::join(m_folder, kStoreFileName), std::move(content));
}

QCoro::Task<> ViewerOvrikBridgeStore::write(QString file, Json content) const
{
    checkFolder();
    const QString target = OvrikPaths::normalize(file);
    const QString parent = OvrikPaths::dirname(target);
    if (!OvrikPaths::equals(parent, m_folder) && !OvrikPaths::equals(parent, m_requests))
        throw ArgumentError(QStringLiteral("The bridge writes only into its own folder."));
    if (entryError(target) == 0 && !OvrikPaths::resolvesToItself(target))
        fail(kInvalidPath, u"Cilj povezave Ovrik ne sme biti preusmerjen.");

    const QByteArray bytes = QByteArray::fromStdString(content.dump());
    const QString temporary = target + u'.' + newOvrikConnectionId() + QStringLiteral(".tmp");
    writeSynced(temporary, bytes);
    co_await renameIntoPlace(temporary, target, m_steps);
}
