#include "cloud/viewer_session_storage.h"

#include "cloud/viewer_sealing_key.h"
#include "cloud/window_session_store.h"
#include "cloud/windows_dpapi_secure_key_value_store.h"
#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/private_folder.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QFile>
#include <QFuture>
#include <QPromise>
#include <qcorofuture.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// An open lease file; closing it gives up its lock.
class LeaseFile
{
public:
    LeaseFile() = default;
    explicit LeaseFile(int fd)
        : m_fd(fd)
    {
    }
    LeaseFile(LeaseFile &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    LeaseFile &operator=(LeaseFile &&other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    LeaseFile(const LeaseFile &) = delete;
    ~LeaseFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const noexcept { return m_fd >= 0; }

private:
    int m_fd = -1;
};

struct LeaseOutcome
{
    ViewerSessionStorageMode mode = ViewerSessionStorageMode::storageUnavailable;
    LeaseFile lease;
};

LeaseOutcome takeLease(const QString &folder, const QString &leasePath)
{
    if (ensurePrivateFolder(QFile::encodeName(folder)) != 0)
        return {};
    // Opened for appending and never written; non-blocking, so that a FIFO at the name cannot stall.
    const int fd = ::open(QFile::encodeName(leasePath).constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        // Only the holder clears what a killed writer left behind.
        removeStaleTemporaryFiles(folder, &WindowsDpapiSecureKeyValueStore::temporaryFileWriter);
        return { ViewerSessionStorageMode::remembered, LeaseFile(fd) };
    }
    const int lockError = errno;
    if (::close(fd) != 0)
        return {};
    if (lockError == EAGAIN || lockError == EACCES)
        return { ViewerSessionStorageMode::windowOnly, LeaseFile() };
    return {};
}

// Whether the sealed store may use the key file: one that exists must pass the key's checks (a
// missing one is made at the first write). A key the store refuses would fail every write.
bool sealingKeyUsable(const QString &keyFilePath)
{
    try {
        ViewerSealingKey::load(keyFilePath, false);
        return true;
    } catch (const FileSystemException &error) {
        return error.osErrorCode() == ENOENT;
    } catch (...) {
        return false;
    }
}

QFuture<void> finishedFuture()
{
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

} // namespace

struct ViewerSessionStorage::State
{
    ViewerSessionStorageMode mode = ViewerSessionStorageMode::storageUnavailable;
    std::shared_ptr<ViewerSecureKeyValueStore> inner;
    std::shared_ptr<WindowSessionStore> window; // the inner store when values stay in memory
    LeaseFile lease;
    QFuture<void> tail = finishedFuture(); // completion of the last queued operation
    std::optional<QFuture<void>> release; // set by the first dispose
    bool released = false;
};

namespace {

// One place in the operation queue: waits for the operation before it and, when it goes (the
// operation ended well, failed or was dropped), lets the next one start.
class QueueTurn
{
public:
    explicit QueueTurn(ViewerSessionStorage::State &state)
        : m_previous(state.tail)
    {
        m_done.start();
        state.tail = m_done.future();
    }
    ~QueueTurn() { m_done.finish(); }
    QueueTurn(const QueueTurn &) = delete;
    QueueTurn &operator=(const QueueTurn &) = delete;

    const QFuture<void> &previous() const noexcept { return m_previous; }

private:
    QFuture<void> m_previous;
    QPromise<void> m_done;
};

} // namespace

ViewerSessionStorage::ViewerSessionStorage(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

ViewerSessionStorage::~ViewerSessionStorage() = default;

QString ViewerSessionStorage::leaseFileName(const QString &keyPrefix)
{
    return Sha256Digest::ofBytes(keyPrefix.toUtf8()) + QStringLiteral(".lease");
}

QCoro::Task<std::shared_ptr<ViewerSessionStorage>> ViewerSessionStorage::open(QString folder, QString keyPrefix)
{
    auto opening = open(std::move(folder), std::move(keyPrefix), ViewerSealingKey::defaultFilePath());
    co_return co_await opening;
}

QCoro::Task<std::shared_ptr<ViewerSessionStorage>> ViewerSessionStorage::open(
    QString folder, QString keyPrefix, QString keyFilePath)
{
    const QString leasePath = folder + u'/' + leaseFileName(keyPrefix);
    auto taking = runOnWorker([folder, leasePath, keyFilePath] {
        LeaseOutcome taken = takeLease(folder, leasePath);
        // Closing the lease file gives the lease up again.
        if (taken.mode == ViewerSessionStorageMode::remembered && !sealingKeyUsable(keyFilePath))
            return LeaseOutcome {};
        return taken;
    });
    LeaseOutcome outcome = co_await taking;

    auto state = std::make_shared<State>();
    state->mode = outcome.mode;
    if (outcome.mode == ViewerSessionStorageMode::remembered) {
        state->inner = std::make_shared<WindowsDpapiSecureKeyValueStore>(folder, keyFilePath);
        state->lease = std::move(outcome.lease);
    } else {
        state->window = std::make_shared<WindowSessionStore>();
        state->inner = state->window;
    }
    co_return std::shared_ptr<ViewerSessionStorage>(new ViewerSessionStorage(std::move(state)));
}

std::shared_ptr<ViewerSessionStorage> ViewerSessionStorage::over(
    std::shared_ptr<ViewerSecureKeyValueStore> inner, ViewerSessionStorageMode mode)
{
    auto state = std::make_shared<State>();
    state->mode = mode;
    state->inner = std::move(inner);
    return std::shared_ptr<ViewerSessionStorage>(new ViewerSessionStorage(std::move(state)));
}

ViewerSessionStorageMode ViewerSessionStorage::mode() const noexcept
{
    return m_state->mode;
}

bool ViewerSessionStorage::isReleased() const noexcept
{
    return m_state->released;
}

// Each operation holds the state itself, so a queued operation outlives the storage object.
QCoro::Task<std::optional<QString>> ViewerSessionStorage::read(QString key)
{
    const std::shared_ptr<State> state = m_state;
    if (state->released)
        co_return std::nullopt;
    const QueueTurn turn(*state);
    QFuture<void> previous = turn.previous();
    co_await previous;
    auto reading = state->inner->read(std::move(key));
    co_return co_await reading;
}

QCoro::Task<> ViewerSessionStorage::write(QString key, QString value)
{
    const std::shared_ptr<State> state = m_state;
    if (state->released)
        co_return;
    const QueueTurn turn(*state);
    QFuture<void> previous = turn.previous();
    co_await previous;
    auto writing = state->inner->write(std::move(key), std::move(value));
    co_await writing;
}

QCoro::Task<> ViewerSessionStorage::remove(QString key)
{
    const std::shared_ptr<State> state = m_state;
    if (state->released)
        co_return;
    const QueueTurn turn(*state);
    QFuture<void> previous = turn.previous();
    co_await previous;
    auto removing = state->inner->remove(std::move(key));
    co_await removing;
}

QCoro::Task<> ViewerSessionStorage::dispose()
{
    const std::shared_ptr<State> state = m_state;
    if (state->release) {
        QFuture<void> release = *state->release;
        co_await release;
        co_return;
    }
    state->released = true;
    QPromise<void> done;
    done.start();
    state->release = done.future();
    QFuture<void> tail = state->tail;
    co_await tail;
    if (state->window)
        state->window->clear();
    state->lease = LeaseFile();
    done.finish();
}
