/*
 * Turns the cloud's catalog rows into checked revisions, heads, archive items and card images,
 * joins them into one library, and writes that library to a JSON cache text and reads it back. The
 * decode functions parse one kind of row each; buildLibrary then joins their results by project id
 * and refuses rows that contradict one another. encodeLibraryCache and decodeLibraryCache are the
 * two ends of the cache: the reader splits the text and parses its pieces on the viewer's worker
 * pool, then ends in buildLibrary too. Bad data is refused with an exception, except in the two
 * functions that carry over cached previews and card images, which give up quietly instead.
 */
#include "cloud/viewer_cloud_library.h"

#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_errors.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/slovenian_text.h"
#include "contract/viewer_worker_pool.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>

namespace viewer_cloud_library {

namespace {

[[noreturn]] void fail(const char16_t *message)
{
    throw FormatException(QString::fromUtf16(message));
}

std::optional<QString> stringMember(const Row &row, const char *key)
{
    // For a row that is not an object, find gives end(), so such a row counts as one without the
    // member.
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// The objects of an array member, moved out of the document.
std::vector<Row> objectArray(Row &document, const char *key, bool optional)
{
    const auto it = document.find(key);
    // Only an absent member may be optional. One that is present with another type than an array,
    // null included, is refused in both cases.
    if (it == document.end()) {
        if (optional)
            return {};
        fail(u"Cloud library cache metadata is invalid.");
    }
    if (!it->is_array())
        fail(u"Cloud library cache metadata is invalid.");
    std::vector<Row> rows;
    rows.reserve(it->size());
    for (Row &element : *it) {
        if (!element.is_object())
            fail(u"Cloud library cache metadata is invalid.");
        // Moving leaves null elements behind in the document, so each key can be taken only once.
        rows.push_back(std::move(element));
    }
    return rows;
}

// Each card row parsed on its own: the selection, or the parser's failure for that row.
struct ParsedCardSelection
{
    // After parsedCardSelections exactly one of the two is set for a row.
    std::optional<ViewerCloudProjectCardImageSelection> selection;
    std::exception_ptr failure;
};

// Catches each failure instead of throwing it, so that the parsing can run on a worker before the
// revisions are known. checkedCardSelections later throws the first failure in row order.
std::vector<ParsedCardSelection> parsedCardSelections(const std::vector<Row> &rows, const QString &ownerId)
{
    std::vector<ParsedCardSelection> parsed(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        try {
            parsed[i].selection = ViewerCloudProjectCardImageSelection::fromJson(rows[i], ownerId);
        } catch (...) {
            parsed[i].failure = std::current_exception();
        }
    }
    return parsed;
}

// The rows' selections by project, checked row by row in order against the revisions; a row's own
// parse failure counts where that row stands.
QHash<QString, ViewerCloudProjectCardImageSelection> checkedCardSelections(std::vector<ParsedCardSelection> parsed,
    const QList<ViewerCloudBackup> &revisions, bool allowMissingSourceBackup)
{
    // The pointers go into `revisions`, which must stay unchanged while this function runs.
    QHash<QString, const ViewerCloudBackup *> revisionById;
    QSet<QString> projectIds;
    revisionById.reserve(revisions.size());
    for (const ViewerCloudBackup &revision : revisions) {
        revisionById.insert(revision.id, &revision);
        projectIds.insert(revision.projectId);
    }
    QHash<QString, ViewerCloudProjectCardImageSelection> selections;
    selections.reserve(qsizetype(parsed.size()));
    for (ParsedCardSelection &row : parsed) {
        // If row 0 names an unknown project and row 1 did not parse, the failure thrown is row
        // 0's, just as if the rows had been parsed and checked one at a time.
        if (row.failure)
            std::rethrow_exception(row.failure);
        ViewerCloudProjectCardImageSelection &selection = *row.selection;
        // A project is known here only through its revisions, so a selection for a project without
        // any is refused, as is a second selection for the same project.
        if (!projectIds.contains(selection.projectId) || selections.contains(selection.projectId))
            fail(u"Cloud project card image references a missing or duplicate project.");
        // A selection without an image, or an image without a source revision, has nothing to
        // compare with the revisions.
        if (selection.image && selection.image->sourceBackupId) {
            const ViewerCloudProjectCardImageMetadata &image = *selection.image;
            const ViewerCloudBackup *source = revisionById.value(*image.sourceBackupId);
            if (source) {
                if (source->userId != image.userId || source->projectId != image.projectId
                    || source->revisionKey != image.sourceRevisionKey)
                    fail(u"Cloud project card image source identity is inconsistent.");
            } else if (!allowMissingSourceBackup) {
                // With allowMissingSourceBackup the selection is kept although its source revision
                // is not in the list. A source that is in the list must match in either case.
                fail(u"Cloud project card image references a missing revision.");
            }
        }
        // The id is copied first because the selection that holds it is moved away in the next
        // statement.
        const QString projectId = selection.projectId;
        selections.insert(projectId, std::move(selection));
    }
    return selections;
}

// Frees a large value on a worker, off the caller's path.
template <typename Value>
void releaseOnWorker(Value value)
{
    auto held = std::make_shared<Value>(std::move(value));
    viewerWorkerPool()->start([held]() mutable { held.reset(); });
}

// A side job on the viewer's worker pool, started at once. Waiting for it runs it on the waiting thread
// when no worker has taken it yet, so a worker that waits for its own side jobs never waits for a free
// thread. `get` gives the job's result or rethrows what it threw.
template <typename Result>
class PoolJob
{
public:
    // The job catches whatever the function throws and hands it over inside the Outcome. The
    // future itself therefore never carries an exception: waiting does not throw, and `get`
    // rethrows the original type, which Qt would otherwise wrap unless it derives from QException.
    template <typename Function>
    explicit PoolJob(Function function)
        : m_future(QtConcurrent::run(viewerWorkerPool(), [function = std::move(function)]() mutable {
            Outcome outcome;
            try {
                outcome.value.emplace(function());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        }))
    {
    }
    // One owner takes the result. Declaring these also removes the moves, so a container of jobs
    // must build them in place and never relocate them.
    PoolJob(const PoolJob &) = delete;
    PoolJob &operator=(const PoolJob &) = delete;
    // The job may use what its creator holds: it ends first. A taken result leaves no future to wait for.
    ~PoolJob()
    {
        if (m_future.isValid())
            m_future.waitForFinished();
    }

    void wait() { m_future.waitForFinished(); }
    // May be called once: taking the result leaves the future invalid. A call to `wait` before it
    // is allowed and changes nothing.
    Result get()
    {
        wait();
        Outcome outcome = m_future.takeResult();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        return std::move(*outcome.value);
    }

private:
    struct Outcome
    {
        // Empty when the function threw, so Result needs no default constructor.
        std::optional<Result> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> m_future;
};

// Where the elements of a cache document's top-level arrays lie: the text without them (every such
// array left empty) and, array by array in text order, each element's byte range.
struct DocumentLayout
{
    // For {"v":4,"a":[{"x":1},{"x":2}]} the skeleton is {"v":4,"a":[]}, `arrays` holds one list
    // with the ranges 12 to 19 and 20 to 27 (the end not included), and `members` is 2.
    QByteArray skeleton;
    std::vector<std::vector<std::pair<qsizetype, qsizetype>>> arrays;
    // The commas directly inside the top-level object plus one. parseCacheDocument compares it
    // with the number of parsed members to notice a repeated key.
    int members = 0;
};

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The layout of a text whose top level is an object and whose top-level arrays hold only objects,
// separated by single commas; none for any other text (which is then parsed whole). Checks the depth.
std::optional<DocumentLayout> layoutOf(const QByteArray &text, int maxDepth)
{
    DocumentLayout layout;
    const char *data = text.constData();
    const qsizetype size = text.size();
    qsizetype cut = 0; // text before this is in the skeleton already
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool inArray = false;     // inside a top-level array, between its elements
    bool expectElement = true; // in such an array: an element may start here (not after one)
    bool commaSeen = false;
    qsizetype elementStart = -1;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        // Brackets, commas and quotes inside a string must not count as structure. A backslash
        // shields the one character after it, so an escaped quote does not end the string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        // Outside the top-level object only white space may stand. The index test admits the first
        // brace of the text alone, so a second object after the first one is refused.
        if (depth == 0 && !isJsonSpace(c) && (c != '{' || i != text.indexOf('{')))
            return std::nullopt;
        if (inArray && depth == 2 && elementStart < 0) {
            // Between the elements of a top-level array.
            if (isJsonSpace(c))
                continue;
            // A comma is taken only after an element, so a leading or doubled comma ends the
            // split.
            if (c == ',' && !expectElement) {
                expectElement = true;
                commaSeen = true;
                continue;
            }
            if (c == '{' && expectElement) {
                elementStart = i;
                ++depth;
                if (depth > maxDepth)
                    return std::nullopt;
                continue;
            }
            // Closes an empty array or one whose last token was an element. After a trailing comma
            // both flags are true and the bracket is refused.
            if (c == ']' && (!commaSeen || !expectElement)) {
                inArray = false;
                --depth;
                // The elements stay out of the skeleton.
                cut = i;
                continue;
            }
            return std::nullopt;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Text that is too deep gives no layout here; parseCacheDocument then parses it whole
            // under the same limit.
            if (++depth > maxDepth)
                return std::nullopt;
            // Depth 2 means an array that is directly a member of the top-level object. Its
            // opening bracket still goes to the skeleton, and copying resumes at the closing one.
            // Arrays further down stay inside their element or the skeleton.
            if (c == '[' && depth == 2) {
                inArray = true;
                expectElement = true;
                commaSeen = false;
                layout.arrays.emplace_back();
                layout.skeleton.append(data + cut, i + 1 - cut);
                cut = i + 1;
            }
        } else if (c == ']' || c == '}') {
            // Apart from the end of an element, the kind of bracket is not compared with the one
            // that opened it. The JSON parser that later reads the skeleton and the elements
            // refuses such a mix-up.
            --depth;
            if (depth < 0)
                return std::nullopt;
            if (inArray && depth == 2 && elementStart >= 0) {
                if (c != '}')
                    return std::nullopt;
                layout.arrays.back().emplace_back(elementStart, i + 1);
                elementStart = -1;
                expectElement = false;
            }
        } else if (c == ',' && depth == 1) {
            // Commas inside elements or nested values lie deeper and are not counted.
            ++layout.members;
        }
    }
    if (depth != 0 || inString)
        return std::nullopt;
    layout.skeleton.append(data + cut, size - cut);
    // N members have N - 1 commas. An empty object therefore counts as 1, differs from its parsed
    // size of 0, and is simply parsed whole.
    ++layout.members;
    return layout;
}

// The cache document parsed as one JSON value; none when it is not JSON or too deep. The elements of
// its top-level arrays are parsed side by side.
std::optional<Row> parseCacheDocument(const QByteArray &text)
{
    std::optional<DocumentLayout> layout = layoutOf(text, kMaxCacheDepth);
    if (!layout)
        return parseViewerCloudJson(text, kMaxCacheDepth);
    std::optional<Row> skeleton = parseViewerCloudJson(layout->skeleton, kMaxCacheDepth);
    if (!skeleton || !skeleton->is_object())
        return skeleton;
    // The skeleton's arrays, in text order; a repeated key (where the last value wins) is parsed whole.
    std::vector<Row *> arrays;
    // Pairing these arrays with the layout's by position needs Row to keep its members in text
    // order. The pointers stay valid because no member is added to the skeleton afterwards.
    for (auto &member : skeleton->items()) {
        if (member.value().is_array())
            arrays.push_back(&member.value());
    }
    // With {"a":[],"a":[]} the layout counts two members but the parsed object has one, so
    // elements could land in the wrong array.
    if (int(skeleton->size()) != layout->members || arrays.size() != layout->arrays.size())
        return parseViewerCloudJson(text, kMaxCacheDepth);

    // A few jobs of about equal length parse at the same time, each a run of one array's elements.
    constexpr int kJobs = 6;
    constexpr qsizetype kSmallestJob = 256 * 1024;
    // A 12 MiB text gives jobs of about 2 MiB. For 600 KiB a sixth would be only 100 KiB, so the
    // minimum of 256 KiB applies and fewer jobs start.
    const qsizetype jobLength = std::max(kSmallestJob, text.size() / kJobs);
    struct Job
    {
        std::size_t array;
        std::size_t first, end;
        std::vector<Row> rows;
        bool ok = true;
    };
    std::vector<Job> jobs;
    for (std::size_t a = 0; a < layout->arrays.size(); ++a) {
        const auto &elements = layout->arrays[a];
        std::size_t first = 0;
        qsizetype length = 0;
        for (std::size_t e = 0; e < elements.size(); ++e) {
            length += elements[e].second - elements[e].first;
            // A job closes with the element that reaches the length, or with the last one of its
            // array. With a length of 256 KiB and elements of 100 KiB, the third one closes it at
            // 300 KiB. Jobs never span two arrays, so there can be more than kJobs of them.
            if (length >= jobLength || e + 1 == elements.size()) {
                jobs.push_back({ a, first, e + 1, {}, true });
                first = e + 1;
                length = 0;
            }
        }
    }
    const auto run = [&](Job &job) {
        job.rows.reserve(job.end - job.first);
        for (std::size_t e = job.first; e < job.end && job.ok; ++e) {
            const auto [from, to] = layout->arrays[job.array][e];
            // An element sits inside the object and the array, which already use two levels.
            // Parsed alone it starts again at the first level, so its limit is two lower and the
            // total depth allowed stays the same.
            std::optional<Row> row = parseViewerCloudJson(
                QByteArrayView(text.constData() + from, to - from), kMaxCacheDepth - 2);
            job.ok = row.has_value();
            if (row)
                job.rows.push_back(*std::move(row));
        }
    };
    // A deque, since a PoolJob cannot be moved. It is declared after `jobs` and `run`, so on an
    // exception it is destroyed first and its jobs end while the data they refer to still exists.
    std::deque<PoolJob<bool>> running;
    // The workers keep references to entries of `jobs`, so that list must not grow from here on.
    // The calling thread does the first job itself.
    for (std::size_t j = 1; j < jobs.size(); ++j)
        running.emplace_back([&run, &job = jobs[j]] {
            run(job);
            return true;
        });
    if (!jobs.empty())
        run(jobs.front());
    for (PoolJob<bool> &job : running)
        job.get();
    // The jobs were made array by array and in element order, so appending their rows in the same
    // order restores the order of the text. One element that does not parse makes the whole
    // document invalid.
    for (Job &job : jobs) {
        if (!job.ok)
            return std::nullopt;
        for (Row &row : job.rows)
            arrays[job.array]->push_back(std::move(row));
    }
    return skeleton;
}

} // namespace

// The size is checked before any row is parsed. The first row that the parser refuses fails the
// whole list.
QList<ViewerCloudBackup> decodeBackups(const std::vector<Row> &rows, const QString &ownerId)
{
    if (qsizetype(rows.size()) > kMaxRevisionRows)
        fail(u"Cloud backup catalog is too large.");
    QList<ViewerCloudBackup> revisions;
    revisions.reserve(qsizetype(rows.size()));
    for (const Row &row : rows)
        revisions.append(ViewerCloudBackup::fromJson(row, ownerId));
    return revisions;
}

// Decodes the revisions first, since each preview row is parsed against the revision it names. A
// revision without a preview row is normal; a preview without its revision, or a second one for
// the same revision, is refused.
QList<ViewerCloudBackup> decodeBackupsWithPreviews(
    const std::vector<Row> &rows, const std::vector<Row> &previewRows, const QString &ownerId)
{
    if (qsizetype(previewRows.size()) > kMaxPreviewRows)
        fail(u"Cloud preview catalog is too large.");
    QList<ViewerCloudBackup> revisions = decodeBackups(rows, ownerId);
    QHash<QString, qsizetype> indexById;
    indexById.reserve(revisions.size());
    for (qsizetype i = 0; i < revisions.size(); ++i)
        indexById.insert(revisions[i].id, i);
    QSet<QString> seen;
    for (const Row &row : previewRows) {
        // A row that is not an object or has no text id takes the same way as an unknown id and is
        // reported as a missing revision.
        const std::optional<QString> backupId = row.is_object() ? stringMember(row, "backup_id") : std::nullopt;
        const auto index = backupId ? indexById.constFind(*backupId) : indexById.constEnd();
        if (index == indexById.constEnd())
            fail(u"Cloud preview references a missing revision.");
        ViewerCloudBackup &revision = revisions[*index];
        ViewerCloudPreviewMetadata preview = ViewerCloudPreviewMetadata::fromJson(row, ownerId, revision);
        if (seen.contains(*backupId))
            fail(u"Cloud preview is duplicated.");
        seen.insert(*backupId);
        revision = revision.withPreview(std::move(preview));
    }
    return revisions;
}

QList<ViewerCloudArchiveItem> decodeArchiveItems(const std::vector<Row> &rows, const QString &ownerId)
{
    if (qsizetype(rows.size()) > kMaxArchiveRows)
        fail(u"Cloud archive catalog is too large.");
    QList<ViewerCloudArchiveItem> items;
    items.reserve(qsizetype(rows.size()));
    for (const Row &row : rows)
        items.append(ViewerCloudArchiveItem::fromJson(row, ownerId));
    return items;
}

// Two heads for one project pass here; buildLibrary refuses them.
QList<ViewerCloudProjectHead> decodeHeads(const std::vector<Row> &rows, const QString &ownerId)
{
    QList<ViewerCloudProjectHead> heads;
    heads.reserve(qsizetype(rows.size()));
    for (const Row &row : rows)
        heads.append(ViewerCloudProjectHead::fromJson(row, ownerId));
    return heads;
}

// Does both halves of the work in one call. decodeLibraryCache calls the halves separately,
// because there the rows are parsed while the revisions are still being decoded.
QHash<QString, ViewerCloudProjectCardImageSelection> decodeProjectCardImageSelections(const std::vector<Row> &rows,
    const QList<ViewerCloudBackup> &revisions, const QString &ownerId, bool allowMissingSourceBackup)
{
    if (qsizetype(rows.size()) > kMaxCardImageRows)
        fail(u"Cloud project card image catalog is too large.");
    return checkedCardSelections(parsedCardSelections(rows, ownerId), revisions, allowMissingSourceBackup);
}

// Projects exist only through their revisions, so a head needs at least one revision of its
// project. With authoritative heads the reverse holds as well: a project without a head is
// unavailable and is listed apart from the usable ones.
ViewerCloudLibrary buildLibrary(const QList<ViewerCloudArchiveItem> &archiveItems,
    const QList<ViewerCloudBackup> &revisions, const QList<ViewerCloudProjectHead> &heads,
    const QHash<QString, ViewerCloudProjectCardImageSelection> &cardSelections, bool headsAuthoritative,
    bool fromCache)
{
    QHash<QString, ViewerCloudProjectHead> headByProject;
    headByProject.reserve(heads.size());
    for (const ViewerCloudProjectHead &head : heads) {
        if (headByProject.contains(head.projectId))
            fail(u"Cloud project head is duplicated.");
        headByProject.insert(head.projectId, head);
    }
    // The newest revision of each project names it when the project is unavailable.
    QHash<QString, const ViewerCloudBackup *> newestByProject;
    for (const ViewerCloudBackup &revision : revisions) {
        // A new entry starts as a null pointer and takes the first revision seen. On equal times
        // the earlier one in the list stays.
        const ViewerCloudBackup *&newest = newestByProject[revision.projectId];
        if (!newest || revision.createdAt > newest->createdAt)
            newest = &revision;
    }
    for (const ViewerCloudProjectHead &head : heads) {
        if (!newestByProject.contains(head.projectId))
            fail(u"Cloud project head references a project without revisions.");
    }

    ViewerCloudLibrary library;
    library.fromCache = fromCache;
    QSet<QString> missing;
    if (headsAuthoritative) {
        // With revisions of projects A and B but a head for A alone, B goes to the unavailable
        // projects under its newest revision's name, and all its revisions are left out below.
        // Without authoritative heads B stays a normal project.
        for (auto it = newestByProject.cbegin(); it != newestByProject.cend(); ++it) {
            if (!headByProject.contains(it.key())) {
                missing.insert(it.key());
                library.unavailableProjects.append({ it.key(), it.value()->projectName });
            }
        }
        // The hash gives the projects in no fixed order. Names are compared without regard to
        // case, and the id decides between equal names so that the order is always the same.
        std::stable_sort(library.unavailableProjects.begin(), library.unavailableProjects.end(),
            [](const ViewerCloudUnavailableProject &a, const ViewerCloudUnavailableProject &b) {
                const int order = slovenianCompare(a.projectName.toLower(), b.projectName.toLower());
                return order != 0 ? order < 0 : a.projectId < b.projectId;
            });
    }

    QList<ViewerCloudBackup> available;
    available.reserve(revisions.size());
    for (const ViewerCloudBackup &revision : revisions) {
        if (!missing.contains(revision.projectId))
            available.append(revision);
    }
    const QList<ViewerCloudProject> projects = ViewerCloudProject::fromBackups(available, cardSelections, headByProject);

    QSet<QString> archivedProjectIds;
    // An archived id that matches no project has no effect. Archived photos are kept by project id
    // without checking that the project is in the library.
    for (const ViewerCloudArchiveItem &item : archiveItems) {
        if (item.itemType == ViewerCloudArchiveItemType::project)
            archivedProjectIds.insert(item.projectId);
        else
            library.archivedPhotoIds[item.projectId].insert(item.itemId);
    }
    for (const ViewerCloudProject &project : projects) {
        if (archivedProjectIds.contains(project.projectId))
            library.archivedProjects.append(project);
        else
            library.projects.append(project);
    }
    return library;
}

// Carries previews of an earlier library over to freshly read revisions by revision id. It is all
// or nothing: if one preview fails, the revisions come back just as they were given.
QList<ViewerCloudBackup> attachCachedPreviews(
    const QList<ViewerCloudBackup> &revisions, const ViewerCloudLibrary &cached, const QString &accountId)
{
    try {
        QHash<QString, ViewerCloudPreviewMetadata> previews;
        for (const QList<ViewerCloudProject> *list : { &cached.projects, &cached.archivedProjects }) {
            for (const ViewerCloudProject &project : *list) {
                for (const ViewerCloudBackup &revision : project.revisions) {
                    if (revision.preview)
                        previews.insert(revision.id, *revision.preview);
                }
            }
        }
        QList<ViewerCloudBackup> attached;
        attached.reserve(revisions.size());
        for (const ViewerCloudBackup &revision : revisions) {
            const auto preview = previews.constFind(revision.id);
            if (preview == previews.constEnd()) {
                attached.append(revision);
                continue;
            }
            // The preview goes through its cache form and the parser again, so it is checked
            // against this account and this revision instead of being copied over.
            attached.append(revision.withPreview(
                ViewerCloudPreviewMetadata::fromJson(preview->toCacheJson(), accountId, revision)));
        }
        return attached;
    } catch (...) {
        return revisions;
    }
}

// Gives the cached card images of the named projects, or none at all when one of them fails to
// parse for this account. A selection for a project without revisions would make a cache written
// with it unreadable, because checkedCardSelections refuses it.
QHash<QString, ViewerCloudProjectCardImageSelection> cachedCardSelections(
    const ViewerCloudLibrary &cached, const QSet<QString> &projectIds, const QString &accountId)
{
    try {
        QHash<QString, ViewerCloudProjectCardImageSelection> selections;
        for (const QList<ViewerCloudProject> *list : { &cached.projects, &cached.archivedProjects }) {
            for (const ViewerCloudProject &project : *list) {
                if (!project.cardImageSelection || !projectIds.contains(project.projectId))
                    continue;
                selections.insert(project.projectId,
                    ViewerCloudProjectCardImageSelection::fromJson(project.cardImageSelection->toCacheJson(), accountId));
            }
        }
        return selections;
    } catch (...) {
        return {};
    }
}

QByteArray encodeLibraryCache(const QList<ViewerCloudArchiveItem> &archiveItems,
    const QList<ViewerCloudBackup> &revisions, const QList<ViewerCloudProjectHead> &heads, const QString &accountId,
    const QHash<QString, ViewerCloudProjectCardImageSelection> &cardSelections, bool headsAuthoritative,
    const Timestamp &cachedAt)
{
    // Sorts pointers instead of copying the revisions. Revisions with equal times keep the order
    // they were given in.
    QList<const ViewerCloudBackup *> newestFirst;
    newestFirst.reserve(revisions.size());
    for (const ViewerCloudBackup &revision : revisions)
        newestFirst.append(&revision);
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
        [](const ViewerCloudBackup *a, const ViewerCloudBackup *b) { return a->createdAt > b->createdAt; });

    // The order of the first members matters: sameLibraryCacheContent looks for the first cachedAt
    // in the text.
    Row document = Row::object();
    document["schemaVersion"] = 4;
    document["ownerId"] = accountId.toStdString();
    document["cachedAt"] = cachedAt.toIso8601Utc().toStdString();
    document["authoritativeHeads"] = headsAuthoritative;
    // An ordered JSON object keeps its members in a vector, so adding the next member may
    // invalidate this reference. Each array is therefore filled before the next one is added.
    Row &backups = document["backups"] = Row::array();
    for (const ViewerCloudBackup *revision : newestFirst)
        backups.push_back(revision->toCacheJson());
    Row &items = document["archiveItems"] = Row::array();
    for (const ViewerCloudArchiveItem &item : archiveItems)
        items.push_back(item.toCacheJson());
    Row &headRows = document["heads"] = Row::array();
    for (const ViewerCloudProjectHead &head : heads)
        headRows.push_back(head.toCacheJson());
    // Sorted by project id so that the same library always gives the same bytes.
    std::map<QString, const ViewerCloudProjectCardImageSelection *> byProject;
    for (auto it = cardSelections.cbegin(); it != cardSelections.cend(); ++it)
        byProject.emplace(it.key(), &it.value());
    Row &cards = document["projectCardImages"] = Row::array();
    for (const auto &[projectId, selection] : byProject)
        cards.push_back(selection->toCacheJson());

    const std::string text = document.dump();
    // The reader skips files above the same limit, so a larger text could never be read back.
    if (qint64(text.size()) > kMaxCacheBytes)
        fail(u"Cloud library cache is too large.");
    return QByteArray::fromStdString(text);
}

// Tells whether two cache texts differ in nothing but the time they were written. If the time
// cannot be found in one of them, the texts must be equal byte for byte.
bool sameLibraryCacheContent(const QByteArray &a, const QByteArray &b)
{
    // The encoder writes the time as the third member, before any text a user chose.
    static const QByteArray marker = QByteArrayLiteral("\"cachedAt\":\"");
    // Gives where the time starts and where its closing quote stands. The marker has no spaces,
    // which fits the compact form that dump writes.
    const auto timeOf = [](const QByteArray &text) -> std::pair<qsizetype, qsizetype> {
        const qsizetype start = text.indexOf(marker);
        if (start < 0)
            return { -1, -1 };
        const qsizetype from = start + marker.size();
        return { from, text.indexOf('"', from) };
    };
    const auto [aFrom, aTo] = timeOf(a);
    const auto [bFrom, bTo] = timeOf(b);
    if (aFrom < 0 || aTo < 0 || bFrom < 0 || bTo < 0)
        return a == b;
    // Comparing the parts before and after the time separately also works when the two times
    // differ in length.
    return QByteArrayView(a).first(aFrom) == QByteArrayView(b).first(bFrom)
        && QByteArrayView(a).sliced(aTo) == QByteArrayView(b).sliced(bTo);
}

// Gives the library of a cache text or throws; there is no partial result. The metadata is checked
// first, then the rows, then how the rows fit together.
ViewerCloudLibrary decodeLibraryCache(const QByteArray &text, const QString &accountId)
{
    std::optional<Row> parsed = parseCacheDocument(text);
    if (!parsed || !parsed->is_object())
        fail(u"Cloud library cache is invalid.");
    Row &document = *parsed;
    const auto version = document.find("schemaVersion");
    // Versions 2 to 4 share this reader. Heads and card images may be absent in any of them, while
    // backups and archive items are required.
    const bool versionOk = version != document.end() && version->is_number_integer()
        && (*version == 4 || *version == 3 || *version == 2);
    const std::optional<QString> owner = stringMember(document, "ownerId");
    const std::optional<QString> cachedAt = stringMember(document, "cachedAt");
    const auto authoritative = document.find("authoritativeHeads");
    // An absent owner compares unequal to the account id, so a cache without an owner is refused
    // like one of another account.
    if (!versionOk || owner != accountId || !cachedAt || !Timestamp::parseIso8601(*cachedAt)
        || authoritative == document.end() || !authoritative->is_boolean())
        fail(u"Cloud library cache metadata is invalid.");
    const bool headsAuthoritative = authoritative->get<bool>();
    std::vector<Row> backupRows = objectArray(document, "backups", false);
    std::vector<Row> archiveRows = objectArray(document, "archiveItems", false);
    std::vector<Row> headRows = objectArray(document, "heads", true);
    std::vector<Row> cardRows = objectArray(document, "projectCardImages", true);

    // The kinds of rows are parsed at the same time; failures are then taken in the serial order.
    PoolJob<QList<ViewerCloudArchiveItem>> items([&] { return decodeArchiveItems(archiveRows, accountId); });
    PoolJob<QList<ViewerCloudProjectHead>> heads([&] { return decodeHeads(headRows, accountId); });
    PoolJob<std::vector<ParsedCardSelection>> cards([&] {
        // Too many rows are not parsed at all. The failure is raised further down, so that a
        // failure of the backups, archive items or heads still comes first.
        return qsizetype(cardRows.size()) > kMaxCardImageRows ? std::vector<ParsedCardSelection>()
                                                              : parsedCardSelections(cardRows, accountId);
    });
    // The backups are decoded on the calling thread while the workers do the rest. A failure is
    // kept until the jobs have ended and the rows are handed off.
    std::optional<QList<ViewerCloudBackup>> revisions;
    std::exception_ptr revisionFailure;
    try {
        revisions = decodeBackups(backupRows, accountId);
    } catch (...) {
        revisionFailure = std::current_exception();
    }
    // The jobs read the row lists by reference, so all three must have ended before those lists
    // are moved away below.
    items.wait();
    heads.wait();
    cards.wait();
    // The parsed rows are not needed any more.
    releaseOnWorker(std::move(document));
    // The card rows are not released yet because their number is still checked below.
    releaseOnWorker(std::make_tuple(std::move(backupRows), std::move(archiveRows), std::move(headRows)));
    if (revisionFailure)
        std::rethrow_exception(revisionFailure);
    const QList<ViewerCloudArchiveItem> archiveItems = items.get();
    const QList<ViewerCloudProjectHead> projectHeads = heads.get();
    if (qsizetype(cardRows.size()) > kMaxCardImageRows)
        fail(u"Cloud project card image catalog is too large.");
    releaseOnWorker(std::move(cardRows));
    // The cached selections may name a source revision that the cached revisions no longer
    // include, hence the true.
    const auto selections = checkedCardSelections(cards.get(), *revisions, true);
    return buildLibrary(archiveItems, *revisions, projectHeads, selections, headsAuthoritative, true);
}

// The order is the order of preference when reading: newest format first, and each file before its
// own backup copy.
QStringList cacheFileNames()
{
    QStringList names;
    for (const char *name : { "library-v4.json", "library-v3.json", "library-v2.json" }) {
        names.append(QString::fromLatin1(name));
        names.append(QString::fromLatin1(name) + QStringLiteral(".bak"));
    }
    return names;
}

// Gives the library of the first file that decodes for this account. A file that is too large,
// damaged or of another account is passed over for the next name, but a file whose state cannot be
// read ends the search with an exception.
std::optional<ViewerCloudLibrary> readLibraryCacheFiles(const QString &accountFolder, const QString &accountId)
{
    for (const QString &name : cacheFileNames()) {
        const QString path = QDir(accountFolder).filePath(name);
        const std::filesystem::path native(QFile::encodeName(path).toStdString());
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(native, error);
        // A missing file may also be reported as an error here, and it is the one error that lets
        // the search go on.
        if (error && error != std::errc::no_such_file_or_directory)
            throw FileSystemException(QStringLiteral("Cannot inspect the library cache."), path, error.value());
        if (!std::filesystem::exists(status))
            continue;
        const std::uintmax_t size = std::filesystem::file_size(native, error);
        if (error)
            throw FileSystemException(QStringLiteral("Cannot inspect the library cache."), path, error.value());
        if (size > std::uintmax_t(kMaxCacheBytes))
            continue;
        try {
            const QByteArray text = viewer_cloud_cache_files::readHead(path, kMaxCacheBytes);
            // The file may have grown since its size was taken, so the length of the text read is
            // checked as well.
            if (text.size() > kMaxCacheBytes)
                continue;
            return decodeLibraryCache(text, accountId);
        } catch (...) {
            continue;
        }
    }
    // No usable cache is a normal result, not a failure.
    return std::nullopt;
}

} // namespace viewer_cloud_library
