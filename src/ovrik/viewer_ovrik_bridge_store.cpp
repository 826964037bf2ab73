#include "src/ovrik/viewer_ovrik_bridge_store.h"

#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "contract/private_folder.h"
#include "contract/viewer_path_policy.h"
#include "src/ovrik/ovrik_identifiers.h"
#include "src/ovrik/ovrik_paths.h"
#include "src/ovrik/viewer_ovrik_bridge_failures.h"
#include "src/package/sha256_digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <qcorotimer.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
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
// The store's lock is held for one read-modify-write; a writer waits for it at most about 10 s.
constexpr std::chrono::milliseconds kStoreLockStep { 10 };
constexpr int kMaxStoreLockAttempts = 1000;

const QString kInvalidPath = QStringLiteral("invalid_path");
const QString kStoreFileName = QStringLiteral("connections-v1.json");
const QString kStoreLockName = QStringLiteral("connections-v1.json.lock");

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

// A request file this user may not read (another user's, or one without read permission).
[[noreturn]] void failUnreadableRequest()
{
    fail(QStringLiteral("invalid_request"),
        u"Zahteve povezave Ovrik ni mogoče prebrati, ker datoteka ni dostopna temu uporabniku. Zaženi Ovrik kot "
        u"isti uporabnik kot Zorvel Viewer, nato ponovi zahtevo.");
}

[[noreturn]] void failEmptyRequest()
{
    fail(QStringLiteral("invalid_request"), u"Zahteva povezave Ovrik je prazna.");
}

// A lock file of the folder that cannot serve as one: what is wrong, said locally.
[[noreturn]] void failLockFile(const QString &path, const char16_t *what)
{
    throw ViewerOvrikBridgeException(kInvalidPath,
        QString::fromUtf16(what).arg(OvrikPaths::basename(path))
            + QStringLiteral(" Odstrani jo, nato ponovi zahtevo v Ovriku."));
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

// Opens (creating it, mode 0600, never through a link) a lock file and takes its exclusive flock
// without waiting. The descriptor, -1 when the lock is held elsewhere; throws for other failures.
// The lock belongs to the file the path names at the moment it is taken: a lock file removed and
// made again in between is opened afresh.
int takeFileLock(const QString &path)
{
    const QByteArray nativePath = native(path);
    for (;;) {
        const int descriptor = ::open(nativePath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            switch (const int error = errno) {
            case ELOOP:
                failLockFile(path, u"Datoteka zaklepa %1 v mapi povezave Ovrik je povezava na drugo mesto.");
            case EISDIR:
                failLockFile(path, u"Na mestu datoteke zaklepa %1 v mapi povezave Ovrik je mapa.");
            case EACCES:
            case EPERM:
                failLockFile(path, u"Datoteka zaklepa %1 v mapi povezave Ovrik ni dostopna temu uporabniku.");
            default:
                failSystem("The lock file cannot be opened.", path, error);
            }
        }
        struct stat opened
        {
        };
        if (::fstat(descriptor, &opened) == 0 && (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid())) {
            ::close(descriptor);
            if (!S_ISREG(opened.st_mode))
                failLockFile(path, u"Datoteka zaklepa %1 v mapi povezave Ovrik ni navadna datoteka.");
            failLockFile(path, u"Datoteka zaklepa %1 v mapi povezave Ovrik pripada drugemu uporabniku.");
        }
        int result = 0;
        do
            result = ::flock(descriptor, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            ::close(descriptor);
            if (error == EWOULDBLOCK)
                return -1;
            failSystem("The lock file cannot be locked.", path, error);
        }
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (::fstat(descriptor, &held) == 0 && ::lstat(nativePath.constData(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return descriptor;
        }
        ::close(descriptor);
    }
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

class ViewerOvrikBridgeStore::StoreLock
{
public:
    explicit StoreLock(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~StoreLock() { ::close(m_descriptor); }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

private:
    int m_descriptor;
};

ViewerOvrikBridgeStore::Claim::Claim(int descriptor, QByteArray path)
    : m_descriptor(descriptor)
    , m_path(std::move(path))
{
}

ViewerOvrikBridgeStore::Claim::~Claim()
{
    if (m_descriptor < 0)
        return;
    // Removed while still locked: a claimer that opened it meanwhile finds it gone and makes a new one.
    ::unlink(m_path.constData());
    ::close(m_descriptor);
}

void ViewerOvrikBridgeStore::Claim::leaveForNextStart()
{
    // The file names this process and its lock is free: the next start answers the request.
    ::close(std::exchange(m_descriptor, -1));
}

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

QString ViewerOvrikBridgeStore::requestEntry(const QString &path) const
{
    if (!OvrikPaths::isAbsolute(path))
        return {};
    const QString file = OvrikPaths::normalize(path);
    if (!OvrikPaths::equals(OvrikPaths::dirname(file), m_requests) || !hasRequestFileName(OvrikPaths::basename(file))
        || entryError(file) != 0) {
        return {};
    }
    return file;
}

QCoro::Task<ViewerOvrikEnvelope> ViewerOvrikBridgeStore::read(QString path) const
{
    co_return readNow(path);
}

ViewerOvrikEnvelope ViewerOvrikBridgeStore::readNow(const QString &path) const
{
    checkFolder();
    const QString file = requestPlace(path);
    if (file.isEmpty())
        failRequestPlace();

    const FileSnapshot snapshot = readSnapshot(file, kMaxRequestBytes);
    if (snapshot.openError == ELOOP)
        failRequestPlace();
    if (snapshot.openError == EACCES || snapshot.openError == EPERM)
        failUnreadableRequest();
    if (snapshot.openError != 0)
        failSystem("The Ovrik request cannot be opened.", file, snapshot.openError);
    if (!snapshot.regular)
        failRequestPlace();
    if (snapshot.size > kMaxRequestBytes || snapshot.bytes.size() > kMaxRequestBytes)
        failRequestSize();
    if (snapshot.bytes.isEmpty())
        failEmptyRequest();

    const Json parsed = json_reading::parseBoundedJson(snapshot.bytes, kMaxRequestDepth);
    if (!parsed.is_object())
        fail(QStringLiteral("invalid_request"), u"Zahteva povezave Ovrik ni veljavna.");
    ViewerOvrikRequest request = ViewerOvrikRequest::fromJson(parsed);
    if (OvrikPaths::basename(file) != request.requestId() + QStringLiteral(".json"))
        fail(QStringLiteral("invalid_request"), u"Ime zahteve ne ustreza njeni identiteti.");
    return ViewerOvrikEnvelope { std::move(request), file, snapshot.modified,
        Sha256Digest::ofBytes(snapshot.bytes) };
}

ViewerOvrikBridgeStore::Json ViewerOvrikBridgeStore::receiptContent(const QString &requestId, Json fields)
{
    if (!fields.is_object())
        throw ArgumentError(QStringLiteral("The fields of a receipt must be an object."));
    Json content = { { "schemaVersion", 1 }, { "requestId", requestId.toStdString() } };
    for (auto field = fields.begin(); field != fields.end(); ++field)
        content[field.key()] = std::move(field.value());
    return content;
}

QCoro::Task<> ViewerOvrikBridgeStore::receipt(ViewerOvrikEnvelope envelope, Json fields) const
{
    const QString requestId = envelope.request.requestId();
    Json content = receiptContent(requestId, std::move(fields));
    co_await write(receiptPath(requestId), std::move(content));
}

void ViewerOvrikBridgeStore::receiptNow(const QString &requestId, Json fields) const
{
    const QString target = OvrikPaths::normalize(receiptPath(ovrikUuid(requestId)));
    const QString temporary = prepareWrite(target, receiptContent(requestId, std::move(fields)));
    // Once, without the waits between retries: the process may be ending.
    if (const int error = m_steps.rename(native(temporary), native(target)); error != 0) {
        ::unlink(native(temporary).constData());
        failSystem("The file cannot be renamed into place.", target, error);
    }
    syncFolder(OvrikPaths::dirname(target));
}

bool ViewerOvrikBridgeStore::hasReceipt(const QString &requestId) const
{
    checkFolder();
    const QString file = receiptPath(ovrikUuid(requestId));
    const int error = entryError(file);
    if (error != 0 && error != ENOENT)
        failSystem("The receipt's status cannot be read.", file, error);
    return error == 0;
}

QCoro::Task<> ViewerOvrikBridgeStore::reject(QString path, ViewerOvrikBridgeException exception) const
{
    checkFolder();
    // Only its name is used: the entry itself is never opened for the receipt.
    const QString file = requestEntry(path);
    if (file.isEmpty())
        co_return;
    const QString name = OvrikPaths::basename(file);
    const QString requestId = ovrikUuid(name.chopped(5));
    Json content = { { "schemaVersion", 1 }, { "requestId", requestId.toStdString() }, { "status", "error" },
        { "code", exception.code().toStdString() }, { "message", exception.message().toStdString() } };
    co_await write(receiptPath(requestId), std::move(content));
}

QString ViewerOvrikBridgeStore::receiptPath(const QString &requestId) const
{
    return OvrikPaths::join(m_requests, requestId + QStringLiteral(".receipt.json"));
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

QCoro::Task<std::unique_ptr<ViewerOvrikBridgeStore::StoreLock>> ViewerOvrikBridgeStore::lockStore() const
{
    checkFolder();
    const QString path = OvrikPaths::join(m_folder, kStoreLockName);
    const FileSteps steps = m_steps;
    for (int attempt = 1;; ++attempt) {
        if (const int descriptor = takeFileLock(path); descriptor >= 0)
            co_return std::make_unique<StoreLock>(descriptor);
        // Another viewer keeps writing the store: a local cause, which Ovrik's repetition gets past.
        if (attempt == kMaxStoreLockAttempts)
            throw ovrik_failures::storeLockedElsewhere();
        co_await steps.wait(kStoreLockStep);
    }
}

QCoro::Task<QList<ViewerOvrikBridgeStore::Json>> ViewerOvrikBridgeStore::changeGrants(
    std::function<void(QList<Json> &records)> change) const
{
    // Its own copy: the store may be gone once the lock was waited for.
    const ViewerOvrikBridgeStore store = *this;
    QCoro::Task<std::unique_ptr<StoreLock>> locking = store.lockStore();
    const std::unique_ptr<StoreLock> lock = co_await locking;
    QCoro::Task<QList<Json>> reading = store.grants();
    QList<Json> records = co_await reading;
    change(records);
    Json connections = Json::array();
    for (const Json &record : records) {
        if (!record.is_object())
            throw ArgumentError(QStringLiteral("An Ovrik connection record must be an object."));
        connections.push_back(record);
    }
    Json content = { { "schemaVersion", 1 }, { "connections", std::move(connections) } };
    QCoro::Task<> writing = store.write(OvrikPaths::join(store.m_folder, kStoreFileName), std::move(content));
    co_await writing;
    co_return records;
}

namespace {

// A request this process took and holds until a claim of its id here takes the claim over. Once the
// ending process answered it, it stays held: nothing here answers it a second time.
struct HeldRequest
{
    ViewerOvrikBridgeStore store;
    QString requestId;
    std::unique_ptr<ViewerOvrikBridgeStore::Claim> claim;
    bool answered = false;
};

// By the claim file's path. UI thread, as the store.
std::map<QByteArray, HeldRequest> &heldRequests()
{
    static std::map<QByteArray, HeldRequest> held;
    return held;
}

// The hand-over mark in the claim file open as `descriptor`: "<sender> <owner> <owner's start
// time>", or "<sender> <owner>" as older versions wrote it. None for any other claim.
struct MarkedOwner
{
    qint64 pid = 0;
    std::optional<quint64> startTime;
    timespec written {};
};

std::optional<MarkedOwner> markedOwner(int descriptor)
{
    char content[96] {};
    const ssize_t count = ::pread(descriptor, content, sizeof(content) - 1, 0);
    struct stat status
    {
    };
    if (count <= 0 || ::fstat(descriptor, &status) != 0)
        return std::nullopt;
    const QList<QByteArray> fields = QByteArray(content, qsizetype(count)).trimmed().split(' ');
    if (fields.size() != 2 && fields.size() != 3)
        return std::nullopt;
    bool isNumber = false;
    MarkedOwner owner;
    // Any number: one that cannot be a process id names an owner that is gone.
    owner.pid = fields[1].toLongLong(&isNumber);
    if (!isNumber) {
        const quint64 huge = fields[1].toULongLong(&isNumber);
        owner.pid = isNumber && huge > 0 ? -1 : 0;
    }
    if (!isNumber || fields[0].toLongLong() <= 0)
        return std::nullopt;
    if (fields.size() == 3) {
        owner.startTime = fields[2].toULongLong(&isNumber);
        if (!isNumber)
            return std::nullopt;
    }
    owner.written = status.st_mtim;
    return owner;
}

// Whether the mark's owner is the process `process`, which still runs.
bool namesProcess(const MarkedOwner &owner, const OvrikProcessIdentity &process)
{
    if (!OvrikProcessIdentity::isPossibleId(owner.pid) || owner.pid != process.pid)
        return false;
    // A mark of an older version names the owner by its id alone: it is not one that started later.
    return owner.startTime ? *owner.startTime == process.startTime : !process.startedAfter(owner.written);
}

// Whether the claim file open as `descriptor` is a hand-over's mark whose channel owner still runs.
bool handedToLivingOwner(int descriptor)
{
    const std::optional<MarkedOwner> owner = markedOwner(descriptor);
    if (!owner)
        return false;
    const std::optional<OvrikProcessIdentity> running = OvrikProcessIdentity::of(owner->pid);
    return running && namesProcess(*owner, *running);
}

QByteArray markContent(const OvrikProcessIdentity &owner)
{
    return QByteArray::number(qint64(::getpid())) + ' ' + QByteArray::number(owner.pid) + ' '
        + QByteArray::number(owner.startTime) + '\n';
}

} // namespace

QString ViewerOvrikBridgeStore::claimPath(const QString &requestId) const
{
    return OvrikPaths::join(m_folder, QStringLiteral("request-") + ovrikUuid(requestId) + QStringLiteral(".lock"));
}

std::unique_ptr<ViewerOvrikBridgeStore::Claim> ViewerOvrikBridgeStore::claim(const QString &requestId) const
{
    checkFolder();
    const QString path = claimPath(requestId);
    if (const auto held = heldRequests().find(native(path)); held != heldRequests().end()) {
        if (held->second.answered)
            return nullptr;
        std::unique_ptr<Claim> claim = std::move(held->second.claim);
        heldRequests().erase(held);
        return claim;
    }
    const int descriptor = takeFileLock(path);
    if (descriptor < 0)
        return nullptr;
    auto claim = std::make_unique<Claim>(descriptor, native(path));
    // Names the holder: a claim file with a holder and a free lock is one whose holder died.
    const QByteArray holder = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(descriptor, 0) != 0 || ::pwrite(descriptor, holder.constData(), std::size_t(holder.size()), 0) != holder.size())
        failSystem("The claim cannot be written.", path, errno);
    return claim;
}

QString ViewerOvrikBridgeStore::requestIdOf(const QString &path, bool fileMustBeThere) const
{
    checkFolder();
    if (fileMustBeThere && requestEntry(path).isEmpty())
        return {};
    if (!OvrikPaths::isAbsolute(path))
        return {};
    const QString file = OvrikPaths::normalize(path);
    const QString name = OvrikPaths::basename(file);
    if (!OvrikPaths::equals(OvrikPaths::dirname(file), m_requests) || !hasRequestFileName(name)
        || !isOvrikUuid(name.chopped(5))) {
        return {};
    }
    return name.chopped(5);
}

bool ViewerOvrikBridgeStore::hold(const QString &path) const
{
    try {
        const QString requestId = requestIdOf(path, true);
        if (requestId.isEmpty())
            return false;
        const QByteArray key = native(claimPath(requestId));
        if (heldRequests().contains(key))
            return true;
        std::unique_ptr<Claim> taken = claim(requestId);
        if (!taken)
            return false;
        heldRequests().emplace(key, HeldRequest { *this, requestId, std::move(taken) });
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<ViewerOvrikBridgeStore::Claim> ViewerOvrikBridgeStore::takeHeld(const QString &path) const
{
    try {
        // Also when the file has gone meanwhile.
        const QString requestId = requestIdOf(path, false);
        if (requestId.isEmpty())
            return nullptr;
        const auto held = heldRequests().find(native(claimPath(requestId)));
        if (held == heldRequests().end() || held->second.answered)
            return nullptr;
        std::unique_ptr<Claim> claim = std::move(held->second.claim);
        heldRequests().erase(held);
        return claim;
    } catch (...) {
        return nullptr;
    }
}

std::optional<ViewerOvrikBridgeStore::HandOverMark> ViewerOvrikBridgeStore::markHandOver(
    const QString &path, const OvrikProcessIdentity &owner) const
{
    try {
        if (!QFileInfo(m_requests).isDir())
            return std::nullopt;
        const QString requestId = requestIdOf(path, true);
        if (requestId.isEmpty())
            return std::nullopt;
        const QString file = claimPath(requestId);
        const int descriptor = takeFileLock(file);
        if (descriptor < 0)
            return std::nullopt;
        const QByteArray mark = markContent(owner);
        const bool written = ::ftruncate(descriptor, 0) == 0
            && ::pwrite(descriptor, mark.constData(), std::size_t(mark.size()), 0) == mark.size();
        if (!written)
            ::unlink(native(file).constData());
        // Its lock goes now: the owner takes the claim over the moment it reads the request.
        ::close(descriptor);
        if (!written)
            return std::nullopt;
        return HandOverMark { requestId, mark };
    } catch (...) {
        return std::nullopt;
    }
}

bool ViewerOvrikBridgeStore::takeBackHandOver(const HandOverMark &mark) const
{
    try {
        const QByteArray path = native(claimPath(mark.requestId));
        const int descriptor = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        // Gone: whoever took it has answered it.
        if (descriptor < 0)
            return false;
        const auto stillTheMark = [&] {
            QByteArray content(int(mark.content.size()) + 1, '\0');
            const ssize_t count = ::pread(descriptor, content.data(), std::size_t(content.size()), 0);
            struct stat held
            {
            };
            struct stat named
            {
            };
            return count == mark.content.size() && content.left(count) == mark.content
                && ::fstat(descriptor, &held) == 0 && ::lstat(path.constData(), &named) == 0
                && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        };
        // Locked by a start that looks at it, or by the owner taking it over: which one shows in a
        // moment, in the mark's content or its place.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno != EINTR && (errno != EWOULDBLOCK || !stillTheMark() || std::chrono::steady_clock::now() >= deadline)) {
                ::close(descriptor);
                return false;
            }
            ::usleep(2000);
        }
        // Locked: nobody else can take it now. Unchanged and in place, it is this start's.
        if (!stillTheMark()) {
            ::close(descriptor);
            return false;
        }
        const QByteArray holder = QByteArray::number(qint64(::getpid())) + '\n';
        auto claim = std::make_unique<Claim>(descriptor, path);
        if (::ftruncate(descriptor, 0) != 0
            || ::pwrite(descriptor, holder.constData(), std::size_t(holder.size()), 0) != holder.size()) {
            // Its holder unknown, it is answered by the next start.
            claim->leaveForNextStart();
            return false;
        }
        heldRequests().insert_or_assign(path, HeldRequest { *this, mark.requestId, std::move(claim) });
        return true;
    } catch (...) {
        return false;
    }
}

void ViewerOvrikBridgeStore::answerHeld(const Json &fields)
{
    for (auto &[key, held] : heldRequests()) {
        if (std::exchange(held.answered, true))
            continue;
        try {
            const QString request = OvrikPaths::join(held.store.m_requests, held.requestId + QStringLiteral(".json"));
            if (!held.store.hasReceipt(held.requestId) && !held.store.requestEntry(request).isEmpty())
                held.store.receiptNow(held.requestId, fields);
        } catch (...) {
            held.claim->leaveForNextStart();
        }
    }
}

QStringList ViewerOvrikBridgeStore::answerStrandedClaims(const Json &fields, const QString &exceptRequestId) const
{
    // Handed over to a channel owner that lives: it may still read the request and take it.
    return answerFreeClaims(fields, exceptRequestId, [](int descriptor) { return !handedToLivingOwner(descriptor); });
}

QStringList ViewerOvrikBridgeStore::answerUnreadHandOvers(const Json &fields, const OvrikProcessIdentity &owner) const
{
    return answerFreeClaims(fields, QString(), [&owner](int descriptor) {
        const std::optional<MarkedOwner> marked = markedOwner(descriptor);
        return marked && namesProcess(*marked, owner);
    });
}

QStringList ViewerOvrikBridgeStore::answerFreeClaims(
    const Json &fields, const QString &exceptRequestId, const std::function<bool(int descriptor)> &take) const
{
    checkFolder();
    static const QRegularExpression claimName(QRegularExpression::anchoredPattern(
        QStringLiteral("request-([0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\\.lock")));
    QStringList answered;
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = claimName.match(name);
        if (!match.hasMatch() || match.captured(1) == exceptRequestId)
            continue;
        const QString requestId = match.captured(1);
        const QByteArray path = native(OvrikPaths::join(m_folder, name));
        // A claim file that names no holder is just being made: it is not even locked from here,
        // which would keep its maker from taking it. Never made here either.
        struct stat seen
        {
        };
        if (::lstat(path.constData(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_size == 0)
            continue;
        const int descriptor = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        struct Closer
        {
            int descriptor;
            ~Closer() { ::close(descriptor); }
        } closer { descriptor };
        int locked = 0;
        do
            locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        struct stat held
        {
        };
        struct stat named
        {
        };
        // Held by a living claimer, gone meanwhile, or not yet naming a holder: not stranded.
        if (locked != 0 || ::fstat(descriptor, &held) != 0 || ::lstat(path.constData(), &named) != 0
            || held.st_dev != named.st_dev || held.st_ino != named.st_ino || !S_ISREG(held.st_mode)
            || held.st_size == 0) {
            continue;
        }
        if (!take(descriptor))
            continue;
        const QString request = OvrikPaths::join(m_requests, requestId + QStringLiteral(".json"));
        if (!hasReceipt(requestId) && !requestEntry(request).isEmpty()) {
            receiptNow(requestId, fields);
            answered.append(requestId);
        }
        // Removed while still locked, as a claim goes.
        ::unlink(path.constData());
    }
    return answered;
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
    const ViewerOvrikBridgeStore store = *this;
    QCoro::Task<std::unique_ptr<StoreLock>> locking = store.lockStore();
    const std::unique_ptr<StoreLock> lock = co_await locking;
    QCoro::Task<> writing = store.write(OvrikPaths::join(store.m_folder, kStoreFileName), std::move(content));
    co_await writing;
}

QString ViewerOvrikBridgeStore::prepareWrite(const QString &target, const Json &content) const
{
    checkFolder();
    const QString parent = OvrikPaths::dirname(target);
    if (!OvrikPaths::equals(parent, m_folder) && !OvrikPaths::equals(parent, m_requests))
        throw ArgumentError(QStringLiteral("The bridge writes only into its own folder."));
    if (entryError(target) == 0 && !OvrikPaths::resolvesToItself(target))
        fail(kInvalidPath, u"Cilj povezave Ovrik ne sme biti preusmerjen.");

    const QByteArray bytes = QByteArray::fromStdString(content.dump());
    const QString temporary = target + u'.' + newOvrikConnectionId() + QStringLiteral(".tmp");
    writeSynced(temporary, bytes);
    return temporary;
}

QCoro::Task<> ViewerOvrikBridgeStore::write(QString file, Json content) const
{
    const QString target = OvrikPaths::normalize(file);
    const QString temporary = prepareWrite(target, content);
    co_await renameIntoPlace(temporary, target, m_steps);
}
