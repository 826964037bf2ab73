/*
 * Turns a project name, space names and options into a finished package file in a temporary
 * folder, handed out as an artifact. createBlocking trims and checks the input, builds the
 * project, folder and space records around one clock reading, lets folders and spaces validate
 * themselves, then writes the archive and measures it. The text, id and record checks come before
 * the temporary folder is made, so input they refuse leaves no file behind. create runs the same
 * steps on a worker with its own copy of the service.
 */
#include "cloud/viewer_cloud_project_package_service.h"

#include "cloud/viewer_cloud_format_checks.h"
#include "cloud/viewer_cloud_package_writing.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"
#include "contract/zorvel_folder.h"
#include "contract/zorvel_space.h"
#include "src/package/revision_archive_writer.h"
#include "src/package/run_on_worker.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

namespace writing = viewer_cloud_package;

using viewer_cloud_checks::kMaxProjectNameLength;
using viewer_cloud_checks::refuse;

constexpr int kMaxAddressLength = 240;
constexpr int kMaxClientNameLength = 120;
constexpr int kMaxSpaceNameLength = 80;
constexpr int kMaxPlainSpaces = 100;
constexpr int kMaxOvrikSpaces = 1000;
// The root folder and one folder per Ovrik room together stay within the format's 200 folders.
constexpr int kMaxOvrikRooms = 199;
constexpr qint64 kMaxOvrikSortOrder = 100000;

bool isOvrikId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^ovrik-[0-9a-f-]{36}$"));
    return pattern.match(id).hasMatch();
}

// Expects names that are already trimmed, so one made only of blanks arrives empty and is refused
// here. Names, ids and sort orders are matched by index, which is why the list sizes must agree
// before createBlocking reads them with at(i).
void validateSpaces(const QStringList &names, const ViewerCloudProjectPackageOptions &options)
{
    const char *const message = "Dodaj med 1 in 100 enoličnih prostorov z največ 80 znaki.";
    const bool ovrik = options.ovrikSpaceIds.has_value();
    // Comes before the general check so that 200 rooms get the message about folders, not the one
    // about spaces.
    if (ovrik && names.size() > kMaxOvrikRooms)
        refuse("Projekt lahko vsebuje največ 200 map, vključno s korensko mapo.");
    // Plain spaces are told apart by name without regard to case, so "Kuhinja" and "kuhinja"
    // collide. Ovrik rooms may share a name because their ids tell them apart.
    if (!ovrik) {
        QSet<QString> seen;
        for (const QString &name : names) {
            const QString key = name.toLower();
            if (seen.contains(key))
                refuse(message);
            seen.insert(key);
        }
    }
    // A plain project needs at least one space, while an Ovrik project with empty name and id
    // lists passes and ends up with the root folder alone.
    if ((!ovrik && (names.isEmpty() || names.size() > kMaxPlainSpaces)) || names.size() > kMaxOvrikSpaces)
        refuse(message);
    for (const QString &name : names) {
        if (name.isEmpty() || name.size() > kMaxSpaceNameLength)
            refuse(message);
    }
    if (ovrik) {
        const QStringList &ids = *options.ovrikSpaceIds;
        // The set drops repeats, so three ids with one used twice give a set of two and are
        // refused.
        if (ids.size() != names.size() || QSet<QString>(ids.cbegin(), ids.cend()).size() != ids.size())
            refuse(message);
        for (const QString &id : ids) {
            if (!isOvrikId(id))
                refuse(message);
        }
    }
    // Equal sort orders are accepted; just the number of entries and the range of each are
    // checked.
    if (const auto &orders = options.ovrikSpaceSortOrders) {
        if (orders->size() != names.size())
            refuse(message);
        for (const qint64 order : *orders) {
            if (order < 0 || order > kMaxOvrikSortOrder)
                refuse(message);
        }
    }
    if (options.ovrikProjectId && !isOvrikId(*options.ovrikProjectId))
        refuse(message);
}

} // namespace

std::shared_ptr<const ViewerCloudInitialProjectArtifact> ViewerCloudProjectPackageService::createBlocking(
    const QString &projectName, const QStringList &spaceNames, const ViewerCloudProjectPackageOptions &options) const
{
    const QString name = trimmedText(projectName);
    const QString address = trimmedText(options.address);
    const QString clientName = trimmedText(options.clientName);
    QStringList names;
    for (const QString &spaceName : spaceNames)
        names.append(trimmedText(spaceName));
    if (name.isEmpty() || name.size() > kMaxProjectNameLength)
        refuse("Ime projekta mora vsebovati med 1 in 80 znakov.");
    if (address.size() > kMaxAddressLength)
        refuse("Naslov lahko vsebuje največ 240 znakov.");
    if (clientName.size() > kMaxClientNameLength)
        refuse("Ime naročnika lahko vsebuje največ 120 znakov.");
    // Must get the trimmed names, since these are the ones stored in the records below.
    validateSpaces(names, options);

    // The clock is read once, so the records, the manifest and the archive's modification time all
    // carry the same moment.
    const Timestamp now = m_clock();
    const QString projectId = options.ovrikProjectId.value_or(writing::uuidV4());
    const QString rootId = writing::uuidV4();
    const ZorvelProject project {
        .id = projectId,
        .name = name,
        .createdAt = now,
        .updatedAt = now,
        .address = address,
        .clientName = clientName,
        .notes = QString(),
        .tags = {},
        .floorLevels = {},
        .isFavorite = false,
        .isArchived = false,
        .isInbox = false,
    };
    QList<ZorvelFolder> folders { ZorvelFolder {
        .id = rootId,
        .projectId = projectId,
        .name = name,
        .parentFolderId = std::nullopt,
        .isProjectRoot = true,
        .sortOrder = 0,
        .createdAt = now,
        .updatedAt = now,
    } };
    QList<ZorvelSpace> spaces;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Without given sort orders the position is the sort order.
        const qint64 sortOrder = options.ovrikSpaceSortOrders ? options.ovrikSpaceSortOrders->at(i) : qint64(i);
        // Plain spaces all stay in the root folder; an Ovrik room replaces this with its own
        // folder below.
        QString folderId = rootId;
        QString spaceId;
        if (options.ovrikSpaceIds) {
            spaceId = options.ovrikSpaceIds->at(i);
            // validateSpaces has made sure of the six-character "ovrik-" prefix, so "ovrik-12ab…"
            // becomes "ovrik-folder-12ab…". Deriving the id instead of drawing a new one gives the
            // same room the same folder id in every build.
            folderId = QStringLiteral("ovrik-folder-") + spaceId.mid(int(std::string_view("ovrik-").size()));
            folders.append(ZorvelFolder {
                .id = folderId,
                .projectId = projectId,
                .name = names[i],
                .parentFolderId = std::nullopt,
                .isProjectRoot = false,
                .sortOrder = sortOrder,
                .createdAt = now,
                .updatedAt = now,
            });
        } else {
            spaceId = writing::uuidV4();
        }
        spaces.append(ZorvelSpace {
            .id = spaceId,
            .projectId = projectId,
            .folderId = folderId,
            .name = names[i],
            .notes = QString(),
            .tags = {},
            .sortOrder = sortOrder,
            .createdAt = now,
            .updatedAt = now,
        });
    }
    for (const ZorvelFolder &folder : folders)
        folder.validate();
    for (const ZorvelSpace &space : spaces)
        space.validate();

    const QByteArray manifest
        = writing::packageManifest(project, folders, spaces, nlohmann::ordered_json::array(), now);
    // Deleted with everything in it unless the artifact takes it.
    std::unique_ptr<OwnedTemporaryFolder> folder
        = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-cloud-project-"));
    const QString file = QDir(folder->directory()).filePath(projectId + QStringLiteral(".zorvel"));
    // Integer division drops the fraction of a second: 1,500,000 microseconds become 1 second.
    const RevisionArchiveResult written = writeRevisionArchive(
        file, manifest, {}, { .modifiedSeconds = now.microsecondsSinceEpoch() / 1'000'000, .threads = 1 });
    // The writer hands this failure back in its result, so it has to be thrown here before the
    // file is measured. Rethrowing keeps the original exception type.
    if (written.writeFailure)
        std::rethrow_exception(written.writeFailure);
    // A digest that the writer already has saves reading the file again, and then just the size is
    // asked from the file system. Otherwise measureFile supplies both.
    std::optional<writing::FileFacts> facts;
    if (written.sha256)
        facts = writing::FileFacts { QFileInfo(file).size(), *written.sha256 };
    else
        facts = writing::measureFile(file);
    if (!facts)
        throw FileSystemException(QStringLiteral("Cannot read the written project."), file);
    // Runs while this function still owns the folder, so a refusal here also deletes the archive.
    writing::requireReadableSize(facts->length, manifest.size());
    return std::make_shared<const ViewerCloudInitialProjectArtifact>(
        file, project, facts->length, facts->sha256, now, std::move(folder));
}

// The parameters are taken by value because a coroutine can outlive the caller's arguments once it
// suspends.
QCoro::Task<std::shared_ptr<const ViewerCloudInitialProjectArtifact>> ViewerCloudProjectPackageService::create(
    QString projectName, QStringList spaceNames, ViewerCloudProjectPackageOptions options) const
{
    // The worker uses this copy, so the service object may go away while the build runs. The
    // copied clock is called on the worker thread and must allow that.
    const ViewerCloudProjectPackageService service = *this;
    auto building = runOnWorker([service, projectName, spaceNames, options] {
        return service.createBlocking(projectName, spaceNames, options);
    });
    co_return co_await building;
}
