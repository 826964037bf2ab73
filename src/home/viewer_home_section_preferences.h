#pragma once

#include "contract/enum_names.h"
#include "src/home/viewer_project_sort.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// Which home sections are expanded and how each is ordered, remembered per cloud account (and once
// for the signed-out state) in "<data>/home-sections-v1". Synchronous; UI thread.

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

class ViewerHomeSectionStore
{
public:
    static constexpr qint64 kMaxFileBytes = 4096;

    // `folder` is "<data>/home-sections-v1"; `channel` the build's release channel ("WORK").
    ViewerHomeSectionStore(QString folder, QString channel = QStringLiteral("WORK"));

    // The lower-case hex SHA-256 of the compact JSON [channel, account id or null].
    QString scope(const std::optional<QString> &accountId) const;
    // "<folder>/<scope>.json".
    QString file(const std::optional<QString> &accountId) const;

    // The account's preferences from its file, else from "<file>.bak", else the defaults. A file is
    // passed over when it is missing, longer than 4096 bytes, not JSON, of another schema version or
    // scope, or when its "sections" lack one of the three flags. Never fails.
    ViewerHomeSectionPreferences load(const std::optional<QString> &accountId) const;

    // Writes the account's file through "<file>.<pid>-<counter>.tmp", keeping the previous file as
    // "<file>.bak" until the new one is in place. Throws FileSystemException; the temporary file is
    // removed on failure.
    void save(const std::optional<QString> &accountId, const ViewerHomeSectionPreferences &preferences);

private:
    std::optional<ViewerHomeSectionPreferences> readCandidate(const QString &path, const QString &expectedScope) const;

    QString m_folder;
    QString m_channel;
};
