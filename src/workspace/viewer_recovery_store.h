#pragma once

#include "contract/atomic_file_write.h"
#include "contract/measurement_document.h"
#include "contract/timestamp.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// The cloud side of a recovery copy: the project, the revision the edits lie over and the account
// that made them. Only that account is offered the copy.
struct ViewerRecoveryCloudSource
{
    QString projectId;
    QString ownerId;
    QString accountId;
    QString accountEmail;

    bool operator==(const ViewerRecoveryCloudSource &) const = default;
};

// The unsaved sketch edits of one tab, kept when the viewer was ended by a signal: the file the tab
// showed (a ".zorvel" package, a cloud revision's download or a photo) by path and SHA-256, and the
// edited documents by capture id. The package itself is not copied; the edits are reapplied over it.
struct ViewerRecoveryCopy
{
    static constexpr int kSchemaVersion = 1;

    QString id; // a UUID; names the file
    Timestamp keptAt;
    QString projectName;
    QString sourcePath; // absolute
    QString sourceSha256; // of the whole file
    std::optional<ViewerRecoveryCloudSource> cloud;
    QList<MeasurementDocument> documents;

    nlohmann::ordered_json toJson() const;
    // Throws FormatException (or nlohmann's json exceptions) for a value that is not a whole copy.
    static ViewerRecoveryCopy fromJson(const nlohmann::ordered_json &json);

    // Equal when they are stored alike.
    friend bool operator==(const ViewerRecoveryCopy &a, const ViewerRecoveryCopy &b) { return a.toJson() == b.toJson(); }
};

// A copy as the store finds it: whether the file it lies over is still there.
struct ViewerRecoveryEntry
{
    ViewerRecoveryCopy copy;
    bool sourceFound = false;

    bool operator==(const ViewerRecoveryEntry &) const = default;
};

// The recovery copies in one private folder ("recovery" in the viewer's data folder), one file
// "recovery-<id>.json" each, written whole (temporary file, fsync, rename; mode 0600). Blocking; any
// thread; the object holds only the folder's path.
class ViewerRecoveryStore
{
public:
    explicit ViewerRecoveryStore(QString folder) : m_folder(std::move(folder)) {}
    // "<data root>/Merovan/ZorvelViewer/recovery"; empty without a data root.
    static QString defaultFolder();
    static QString fileName(const QString &id);

    const QString &folder() const { return m_folder; }
    // Creates the folder (0700) when missing; a folder that is not private to the user is refused.
    std::optional<FileWriteFailure> write(const ViewerRecoveryCopy &copy) const;
    // Every readable copy, oldest first; files that are not whole copies are left alone and not listed.
    QList<ViewerRecoveryEntry> list() const;
    std::optional<ViewerRecoveryCopy> read(const QString &id) const;
    // True when the copy is gone afterwards.
    bool remove(const QString &id) const;

private:
    QString m_folder;
};

// The copies offered while `accountId` is signed in (none: nobody): every local copy, and a cloud
// copy only to the account that made it.
QList<ViewerRecoveryEntry> viewerRecoveryCopiesFor(
    const QList<ViewerRecoveryEntry> &entries, const std::optional<QString> &accountId);
