/*
 * Loads and saves the home screen's section flags and sort orders as one small JSON file per
 * channel and account. load and save work out the scope and path on the calling thread and queue a
 * job that captures copies, not the store itself. The scope hash names the file and is also
 * written inside it, and a file is accepted when the two agree. load takes the first candidate
 * that readCandidate accepts and otherwise falls back to the defaults.
 */
#include "src/home/viewer_home_section_preferences.h"

#include "contract/atomic_file_write.h"
#include "src/home/home_files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

// More lenient than readCandidate: a missing, mistyped or unknown sort name gives newestFirst for
// that section alone, so a file without "sorting" still delivers its flags.
ViewerProjectSort readSort(const Json &root, const char *section)
{
    const auto sorting = root.find("sorting");
    if (sorting == root.end() || !sorting->is_object())
        return ViewerProjectSort::newestFirst;
    const auto value = sorting->find(section);
    if (value == sorting->end() || !value->is_string())
        return ViewerProjectSort::newestFirst;
    return enumFromName<ViewerProjectSort>(QString::fromStdString(value->get_ref<const std::string &>()))
        .value_or(ViewerProjectSort::newestFirst);
}

// Accepts a file as a whole or not at all. Errors become nullopt rather than exceptions, so that
// load can go on to the next candidate.
std::optional<ViewerHomeSectionPreferences> readCandidate(const QString &path, const QString &expectedScope)
{
    try {
        const std::optional<QByteArray> bytes = home_files::readSmallFile(path, ViewerHomeSectionStore::kMaxFileBytes);
        if (!bytes)
            return std::nullopt;
        const Json root = home_files::parseJson(*bytes);
        if (!root.is_object())
            return std::nullopt;
        const auto version = root.find("schemaVersion");
        // Compared as a double, so 1 and 1.0 both pass, while 2 or the string "1" does not.
        if (version == root.end() || !version->is_number() || version->get<double>() != 1.0)
            return std::nullopt;
        const auto scopeValue = root.find("scope");
        // A file copied under another account's name is turned down here, since its inner scope
        // still names the first account.
        if (scopeValue == root.end() || !scopeValue->is_string()
            || QString::fromStdString(scopeValue->get_ref<const std::string &>()) != expectedScope)
            return std::nullopt;
        const auto sections = root.find("sections");
        if (sections == root.end() || !sections->is_object())
            return std::nullopt;
        // Keeps "absent" apart from "false": a false flag is a valid answer, but a missing one or
        // the number 0 gives nullopt and rejects the file.
        const auto flag = [&](const char *key) -> std::optional<bool> {
            const auto value = sections->find(key);
            if (value == sections->end() || !value->is_boolean())
                return std::nullopt;
            return value->get<bool>();
        };
        const std::optional<bool> cloud = flag("cloud");
        const std::optional<bool> teams = flag("teams");
        const std::optional<bool> local = flag("local");
        if (!cloud || !teams || !local)
            return std::nullopt;
        // Filled by position, so the order must follow the struct's fields: three flags, then
        // three sorts. A swap within either group would compile without complaint.
        return ViewerHomeSectionPreferences { *cloud, *teams, *local, readSort(root, "cloud"), readSort(root, "teams"),
            readSort(root, "local") };
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// The switch has no default, which lets the compiler warn when an enumerator is added. The last
// return serves values outside the enumeration.
bool ViewerHomeSectionPreferences::expanded(ViewerHomeSection section) const
{
    switch (section) {
    case ViewerHomeSection::cloud:
        return cloudExpanded;
    case ViewerHomeSection::teams:
        return teamsExpanded;
    case ViewerHomeSection::local:
        return localExpanded;
    }
    return false;
}

ViewerProjectSort ViewerHomeSectionPreferences::sort(ViewerHomeSection section) const
{
    switch (section) {
    case ViewerHomeSection::cloud:
        return cloudSort;
    case ViewerHomeSection::teams:
        return teamsSort;
    case ViewerHomeSection::local:
        return localSort;
    }
    return ViewerProjectSort::newestFirst;
}

// Changes a copy and leaves this object alone, so calls can be chained: withExpanded(cloud,
// true).withSort(local, value) keeps both changes.
ViewerHomeSectionPreferences ViewerHomeSectionPreferences::withExpanded(ViewerHomeSection section, bool value) const
{
    ViewerHomeSectionPreferences copy = *this;
    switch (section) {
    case ViewerHomeSection::cloud:
        copy.cloudExpanded = value;
        break;
    case ViewerHomeSection::teams:
        copy.teamsExpanded = value;
        break;
    case ViewerHomeSection::local:
        copy.localExpanded = value;
        break;
    }
    return copy;
}

ViewerHomeSectionPreferences ViewerHomeSectionPreferences::withSort(
    ViewerHomeSection section, ViewerProjectSort value) const
{
    ViewerHomeSectionPreferences copy = *this;
    switch (section) {
    case ViewerHomeSection::cloud:
        copy.cloudSort = value;
        break;
    case ViewerHomeSection::teams:
        copy.teamsSort = value;
        break;
    case ViewerHomeSection::local:
        copy.localSort = value;
        break;
    }
    return copy;
}

// Holds the flags alone; save puts the sort orders in a separate "sorting" object.
nlohmann::ordered_json ViewerHomeSectionPreferences::toJson() const
{
    return Json { { "cloud", cloudExpanded }, { "teams", teamsExpanded }, { "local", localExpanded } };
}

ViewerHomeSectionStore::ViewerHomeSectionStore(QString folder, QString channel)
    : m_folder(std::move(folder))
    , m_channel(std::move(channel))
{
}

ViewerHomeSectionStore::~ViewerHomeSectionStore() = default;

// JSON quoting keeps the signed-out state apart from any id: ["WORK",null] and ["WORK","null"]
// hash differently. A change to this text, even in its spacing, renames every file, and the saved
// preferences would no longer be found.
QString ViewerHomeSectionStore::scope(const std::optional<QString> &accountId) const
{
    const Json key
        = Json::array({ m_channel.toStdString(), accountId ? Json(accountId->toStdString()) : Json(nullptr) });
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(key.dump()), QCryptographicHash::Sha256).toHex());
}

QString ViewerHomeSectionStore::file(const std::optional<QString> &accountId) const
{
    return m_folder + u'/' + scope(accountId) + QStringLiteral(".json");
}

QCoro::Task<ViewerHomeSectionPreferences> ViewerHomeSectionStore::load(std::optional<QString> accountId)
{
    const QString expectedScope = scope(accountId);
    const QString target = file(accountId);
    // Named tasks: GCC 12 destroys some temporaries of a co_await expression twice.
    auto reading = runQueued(m_queue, [folder = m_folder, swept = m_swept, expectedScope, target] {
        // Returns before m_swept is set, so a later load, once the folders are private, still does
        // the clean-up.
        if (!home_files::isPrivateFolder(QFileInfo(folder).path()) || !home_files::isPrivateFolder(folder))
            return ViewerHomeSectionPreferences {};
        // The flag is shared by pointer because the job has no access to the store; jobs run one
        // at a time, so it needs no lock.
        if (!*swept) {
            *swept = true;
            removeStaleAtomicWriteFiles(folder);
        }
        for (const QString &candidate : { target, target + QStringLiteral(".bak") }) {
            if (std::optional<ViewerHomeSectionPreferences> preferences = readCandidate(candidate, expectedScope))
                return *preferences;
        }
        return ViewerHomeSectionPreferences {};
    });
    co_return co_await reading;
}

QCoro::Task<> ViewerHomeSectionStore::save(std::optional<QString> accountId, ViewerHomeSectionPreferences preferences)
{
    // The keys and types written here are the ones readCandidate and readSort look for, so both
    // sides must change together.
    Json root = Json::object();
    root["schemaVersion"] = 1;
    root["scope"] = scope(accountId).toStdString();
    root["sections"] = preferences.toJson();
    root["sorting"] = Json {
        { "cloud", std::string(enumNameView(preferences.cloudSort)) },
        { "teams", std::string(enumNameView(preferences.teamsSort)) },
        { "local", std::string(enumNameView(preferences.localSort)) },
    };
    auto writing = runQueued(
        m_queue, [folder = m_folder, target = file(accountId), bytes = QByteArray::fromStdString(root.dump())] {
            // The data folder above is checked too: a folder of ours inside someone else's is not private.
            home_files::ensureFolder(QFileInfo(folder).path());
            home_files::ensureFolder(folder);
            // The new file is in place before the backup goes: if the replacement throws, the
            // backup stays for load to fall back on. The result of unlink is ignored, as there is
            // usually no backup to remove.
            home_files::replaceFile(target, bytes);
            ::unlink(QFile::encodeName(target + QStringLiteral(".bak")).constData());
        });
    co_await writing;
}
