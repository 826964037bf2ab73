#pragma once

#include "contract/enum_names.h"
#include "src/home/home_store_queue.h"
#include "src/home/viewer_project_sort.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <optional>

// Which home sections are expanded and how each is ordered, remembered per cloud account (and once
// for the signed-out state) in "<data>/home-sections-v1".

enum class ViewerHomeSection { cloud, teams, local };
template <> struct EnumNames<ViewerHomeSection>
{
    static constexpr std::array<std::string_view, 3> names { "cloud", "teams", "local" };
};

// An immutable value; the defaults are every section collapsed and ordered newest first.
struct ViewerHomeSectionPreferences
{
    bool cloudExpanded = false;
    bool teamsExpanded = false;
    bool localExpanded = false;
    ViewerProjectSort cloudSort = ViewerProjectSort::newestFirst;
    ViewerProjectSort teamsSort = ViewerProjectSort::newestFirst;
    ViewerProjectSort localSort = ViewerProjectSort::newestFirst;

    bool expanded(ViewerHomeSection section) const;
    ViewerProjectSort sort(ViewerHomeSection section) const;
    ViewerHomeSectionPreferences withExpanded(ViewerHomeSection section, bool value) const;
    ViewerHomeSectionPreferences withSort(ViewerHomeSection section, ViewerProjectSort value) const;

    // The "sections" object: {"cloud": …, "teams": …, "local": …}.
    nlohmann::ordered_json toJson() const;

    bool operator==(const ViewerHomeSectionPreferences &) const = default;
};

// Used from one thread (the UI thread): load and save are called and awaited there, and the store
// must outlive the tasks they return. The files are read and written on the store's own worker, one
// job at a time in the order of the calls, so a load never overlaps a save issued before it; the
// destructor waits for the jobs still queued.
class ViewerHomeSectionStore
{
public:
    static constexpr qint64 kMaxFileBytes = 4096;

    // `folder` is "<data>/home-sections-v1"; `channel` the build's release channel ("WORK").
    ViewerHomeSectionStore(QString folder, QString channel = QStringLiteral("WORK"));
    ~ViewerHomeSectionStore();
    ViewerHomeSectionStore(const ViewerHomeSectionStore &) = delete;
    ViewerHomeSectionStore &operator=(const ViewerHomeSectionStore &) = delete;

    // The lower-case hex SHA-256 of the compact JSON [channel, account id or null].
    QString scope(const std::optional<QString> &accountId) const;
    // "<folder>/<scope>.json".
    QString file(const std::optional<QString> &accountId) const;

    // The account's preferences from its file, else from "<file>.bak" (which earlier versions left
    // when a save was interrupted), else the defaults. A file is passed over when it is missing,
    // longer than 4096 bytes, not JSON, of another schema version or scope, or when its "sections"
    // lack one of the three flags; nothing is read when the folder or the data folder above it is
    // not private to the user. The first load removes the temporary files that writers which no
    // longer run left in the folder. Never fails.
    QCoro::Task<ViewerHomeSectionPreferences> load(std::optional<QString> accountId);

    // Replaces the account's file whole (writeFileAtomically) and removes a "<file>.bak" left by an
    // earlier version. Fails with FileSystemException.
    QCoro::Task<> save(std::optional<QString> accountId, ViewerHomeSectionPreferences preferences);

private:
    QString m_folder;
    QString m_channel;
    // Touched only by the jobs of the queue.
    std::shared_ptr<bool> m_swept = std::make_shared<bool>(false);
    HomeStoreQueue m_queue;
};
