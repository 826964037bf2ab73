#include "src/home/viewer_card_dates.h"

#include "src/home/home_files.h"

#include <QFileInfo>

namespace {

using Json = nlohmann::ordered_json;

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

ViewerCardDatesStore::ViewerCardDatesStore(QString filePath, std::function<Timestamp()> clock)
    : m_filePath(std::move(filePath))
    , m_clock(clock ? std::move(clock) : std::function<Timestamp()>(&Timestamp::now))
{
}

std::shared_ptr<const ViewerCardDateMap> ViewerCardDatesStore::observe(
    const QList<QString> &keys, const ViewerCardDateMap &knownDates)
{
    loadOnce();
    bool changed = false;
    for (const QString &key : keys) {
        const auto known = knownDates.constFind(key);
        const auto stored = m_index.constFind(key);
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
    if (changed) {
        try {
            writeFile();
        } catch (...) {
            // The dates in memory stay right; the next change writes them again.
        }
    }
    auto result = std::make_shared<ViewerCardDateMap>();
    result->reserve(m_dates.size());
    for (const auto &[key, date] : m_dates)
        result->insert(key, date);
    return result;
}

QString ViewerCardDatesStore::localKey(const QString &path)
{
    return QStringLiteral("local:") + path;
}

QString ViewerCardDatesStore::cloudKey(const QString &ownerId, const QString &projectId)
{
    return QStringLiteral("cloud:") + ownerId + u':' + projectId;
}

void ViewerCardDatesStore::loadOnce()
{
    if (m_loaded)
        return;
    m_loaded = true;
    try {
        const std::optional<QByteArray> bytes = home_files::readSmallFile(m_filePath, kMaxFileBytes);
        if (!bytes)
            return;
        const Json json = home_files::parseJson(*bytes);
        if (!json.is_object())
            return;
        for (const auto &[key, value] : json.items()) {
            if (!value.is_string())
                continue;
            const std::optional<Timestamp> date
                = Timestamp::parseIso8601(QString::fromStdString(value.get_ref<const std::string &>()));
            if (date)
                store(QString::fromStdString(key), *date);
        }
    } catch (...) {
        // What was read before the error stays.
    }
}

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

void ViewerCardDatesStore::writeFile() const
{
    Json json = Json::object();
    for (const auto &[key, date] : m_dates)
        json[key.toStdString()] = date.toIso8601Utc().toStdString();
    home_files::ensureFolder(QFileInfo(m_filePath).path());
    home_files::replaceFile(m_filePath, QByteArray::fromStdString(json.dump()));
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
    const bool notify = cardDates.updateShouldNotify(m_cardDates);
    m_cardDates = std::move(cardDates);
    if (notify)
        Q_EMIT cardDatesChanged();
}
