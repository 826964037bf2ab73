/*
 * Gives each home card key a date and turns it into the card's tooltip text. observe fills the
 * store: the first call has the JSON file read on the worker queue, then the dates are merged on
 * the calling thread, a new map is built and, after a change, a write is queued. m_dates holds the
 * pairs in insertion order and m_index maps a key to its place in that list, so both change
 * together in store. Widgets reach the map through ViewerCardDates::of, which climbs the parent
 * chain to a ViewerCardDatesScope.
 */
#include "src/home/viewer_card_dates.h"

#include "contract/atomic_file_write.h"
#include "src/home/home_files.h"
#include "src/home/home_text_format.h"

#include <QFileInfo>

using home_text_format::twoDigits;

namespace {

using Json = nlohmann::ordered_json;

// On the store's worker: the dates of the file, when its folder is private to the user.
ViewerCardDatesStore::DateList readDates(const QString &filePath)
{
    ViewerCardDatesStore::DateList dates;
    const QString folder = QFileInfo(filePath).path();
    if (!home_files::isPrivateFolder(folder))
        return dates;
    // Comes after the folder check, so nothing is removed from a folder that is not private.
    removeStaleAtomicWriteFiles(folder);
    try {
        const std::optional<QByteArray> bytes
            = home_files::readSmallFile(filePath, ViewerCardDatesStore::kMaxFileBytes);
        if (!bytes)
            return dates;
        const Json json = home_files::parseJson(*bytes);
        if (!json.is_object())
            return dates;
        // A bad entry is skipped by itself: a number under "local:/a" does not stop the date under
        // "local:/b". The next write goes out from memory, so it drops the skipped entry from the
        // file.
        for (const auto &[key, value] : json.items()) {
            if (!value.is_string())
                continue;
            const std::optional<Timestamp> date
                = Timestamp::parseIso8601(QString::fromStdString(value.get_ref<const std::string &>()));
            if (date)
                dates.append({ QString::fromStdString(key), *date });
        }
    } catch (...) {
        // What was read before the error stays.
    }
    return dates;
}

// On the store's worker. The dates in memory stay right when this fails; the next change writes them again.
void writeDates(const QString &filePath, const QByteArray &bytes)
{
    // QtConcurrent would carry an exception over to the future that observe awaits, so none may
    // leave this job.
    try {
        home_files::ensureFolder(QFileInfo(filePath).path());
        home_files::replaceFile(filePath, bytes);
    } catch (...) {
    }
}

} // namespace

ViewerCardDatesStore::ViewerCardDatesStore(QString filePath, std::function<Timestamp()> clock)
    : m_filePath(std::move(filePath))
    , m_clock(clock ? std::move(clock) : std::function<Timestamp()>(&Timestamp::now))
{
}

ViewerCardDatesStore::~ViewerCardDatesStore() = default;

QCoro::Task<std::shared_ptr<const ViewerCardDateMap>> ViewerCardDatesStore::observe(
    QList<QString> keys, ViewerCardDateMap knownDates)
{
    // Lives in the coroutine's frame, so it can still be asked after the store is gone.
    const std::weak_ptr<const int> lifetime = m_lifetime;
    if (!m_loaded) {
        if (!m_reading)
            m_reading = QtConcurrent::run(static_cast<QThreadPool *>(&m_queue), readDates, m_filePath);
        // A copy: the first caller to resume applies the reading and resets it.
        QFuture<DateList> reading = *m_reading;
        co_await reading;
        if (lifetime.expired())
            co_return std::make_shared<const ViewerCardDateMap>();
        // Two calls may wait for the same reading. The second to resume finds m_loaded set and
        // must not apply it again, or old file dates would overwrite what the first call has
        // merged.
        if (!m_loaded) {
            m_loaded = true;
            for (const auto &[key, date] : reading.result())
                store(key, date);
            m_reading.reset();
        }
    }
    bool changed = false;
    for (const QString &key : keys) {
        const auto known = knownDates.constFind(key);
        const auto stored = m_index.constFind(key);
        // With stored date D: no known date or a known D changes nothing, a known K replaces D.
        // With nothing stored: K is taken, or the clock's time when there is no K.
        if (known == knownDates.constEnd() || (stored != m_index.constEnd() && m_dates[*stored].second == *known)) {
            if (stored == m_index.constEnd()) {
                store(key, m_clock());
                changed = true;
            }
        } else {
            store(key, *known);
            changed = true;
        }
    }
    // A new object at each call, so maps handed out earlier stay as they were.
    auto result = std::make_shared<ViewerCardDateMap>();
    result->reserve(m_dates.size());
    for (const auto &[key, date] : m_dates)
        result->insert(key, date);
    if (changed) {
        Json json = Json::object();
        for (const auto &[key, date] : m_dates)
            json[key.toStdString()] = date.toIso8601Utc().toStdString();
        QFuture<void> writing = QtConcurrent::run(
            static_cast<QThreadPool *>(&m_queue), writeDates, m_filePath, QByteArray::fromStdString(json.dump()));
        // After this wait only the local result is used, so the lifetime needs no second check.
        co_await writing;
    }
    co_return result;
}

QString ViewerCardDatesStore::localKey(const QString &path)
{
    return QStringLiteral("local:") + path;
}

QString ViewerCardDatesStore::cloudKey(const QString &ownerId, const QString &projectId)
{
    return QStringLiteral("cloud:") + ownerId + u':' + projectId;
}

// A replaced date keeps its place. A new key takes the size before the append as its index: with
// two entries stored, the third gets 2.
void ViewerCardDatesStore::store(const QString &key, Timestamp date)
{
    const auto found = m_index.constFind(key);
    if (found != m_index.constEnd()) {
        m_dates[*found].second = date;
        return;
    }
    m_index.insert(key, m_dates.size());
    m_dates.append({ key, date });
}

QString ViewerCardDates::tooltip(const QString &key) const
{
    const auto found = dates ? dates->constFind(key) : ViewerCardDateMap::const_iterator();
    if (!dates || found == dates->constEnd())
        return QStringLiteral("Datum nastanka ni na voljo");
    const QDateTime local = found->toLocalDateTime();
    const QDate day = local.date();
    const QTime time = local.time();
    return QStringLiteral("Ustvarjeno: ") + twoDigits(day.day()) + QStringLiteral(". ") + twoDigits(day.month())
        + QStringLiteral(". ") + QString::number(day.year()) + u' ' + twoDigits(time.hour()) + u':'
        + twoDigits(time.minute());
}

bool ViewerCardDates::updateShouldNotify(const ViewerCardDates &old) const
{
    return dates != old.dates || accountActionsEnabled != old.accountActionsEnabled;
}

// The search starts at the widget itself. The pointer leads into the scope, so it lives no longer
// than the scope does.
const ViewerCardDates *ViewerCardDates::of(const QWidget *widget)
{
    for (const QWidget *current = widget; current != nullptr; current = current->parentWidget()) {
        if (const auto *scope = qobject_cast<const ViewerCardDatesScope *>(current))
            return &scope->cardDates();
    }
    return nullptr;
}

ViewerCardDatesScope::ViewerCardDatesScope(QWidget *parent)
    : QWidget(parent)
{
}

void ViewerCardDatesScope::setCardDates(ViewerCardDates cardDates)
{
    // Compared before the move overwrites the old value; the signal comes after it, so slots
    // already read the new dates.
    const bool notify = cardDates.updateShouldNotify(m_cardDates);
    m_cardDates = std::move(cardDates);
    if (notify)
        Q_EMIT cardDatesChanged();
}
