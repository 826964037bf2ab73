#pragma once

#include "cloud/viewer_secure_key_value_store.h"
#include "contract/enum_names.h"

#include <QString>

#include <memory>

// How this process may keep the sign-in.
enum class ViewerSessionStorageMode {
    remembered, // this process holds the lease: sealed files on disk that outlive the process
    windowOnly, // another process of this user holds the lease: in memory for this process only
    storageUnavailable, // the folder or the lease cannot be used: in memory for this process only
};
template <> struct EnumNames<ViewerSessionStorageMode>
{
    static constexpr std::array<std::string_view, 3> names { "remembered", "windowOnly", "storageUnavailable" };
};

// The store behind the auth client's session. Opening decides once, through a lease file locked on
// its first byte (an open-file-description lock, so two opens in one process conflict too), whether
// values go to a sealed store in the folder or stay in memory. Operations run strictly one after
// another, each starting when the previous one has ended, well or not; after `dispose` reads give
// none and writes and removals do nothing. UI thread.
class ViewerSessionStorage : public ViewerSecureKeyValueStore
{
public:
    ~ViewerSessionStorage() override;

    // Never fails for file-system reasons: those give `windowOnly` or `storageUnavailable`.
    static QCoro::Task<std::shared_ptr<ViewerSessionStorage>> open(QString folder, QString keyPrefix);
    // The same with the sealed store's key file given (tests).
    static QCoro::Task<std::shared_ptr<ViewerSessionStorage>> open(
        QString folder, QString keyPrefix, QString keyFilePath);

    // A storage that keeps its values in `inner`, with no lease (tests).
    static std::shared_ptr<ViewerSessionStorage> over(
        std::shared_ptr<ViewerSecureKeyValueStore> inner, ViewerSessionStorageMode mode);

    // "<lower-case hex SHA-256 of the UTF-8 key prefix>.lease"
    static QString leaseFileName(const QString &keyPrefix);

    ViewerSessionStorageMode mode() const noexcept;
    // Set as soon as `dispose` is first called.
    bool isReleased() const noexcept;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Runs once: waits for the queued operations, forgets the values kept in memory and gives up
    // the lease. Later calls wait for that same release. Nothing is deleted from disk.
    QCoro::Task<> dispose();

    struct State;

private:
    explicit ViewerSessionStorage(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};
