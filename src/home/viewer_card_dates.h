#pragma once

#include "contract/timestamp.h"
#include "src/home/home_store_queue.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <utility>

// One date per home card ("card-dates-v1.json"): when the project was created, or when the card was
// first seen on this computer.

// Card key → date (UTC). Shared, never changed once handed out.
using ViewerCardDateMap = QHash<QString, Timestamp>;

// Used from one thread (the UI thread), which alone touches the dates: observe is called and awaited
// there. The file is read and written on the store's own worker, one job at a time in the order of
// the calls; the destructor waits for them, so no file work outlives the store. A task of observe
// that resumes after the store is gone touches nothing of it and gives an empty map.
class ViewerCardDatesStore
{
public:
    static constexpr qint64 kMaxFileBytes = 2'097'152;

    // The dates read from a file, in its order.
    using DateList = QList<std::pair<QString, Timestamp>>;

    // `clock` gives the date of a card seen for the first time (the system time when empty).
    explicit ViewerCardDatesStore(QString filePath, std::function<Timestamp()> clock = {});
    ~ViewerCardDatesStore();
    ViewerCardDatesStore(const ViewerCardDatesStore &) = delete;
    ViewerCardDatesStore &operator=(const ViewerCardDatesStore &) = delete;

    const QString &filePath() const { return m_filePath; }

    // Gives every key of `keys` a date: a known creation date replaces the stored one, a key
    // without either gets the current time; keys are never removed. Writes the file when something
    // changed (write errors are ignored) and returns every stored date. Reads the file at the first
    // call only (a file in a folder that is not private to the user is not read), removing the
    // temporary files that writers which no longer run left beside it. Never fails.
    QCoro::Task<std::shared_ptr<const ViewerCardDateMap>> observe(
        QList<QString> keys, ViewerCardDateMap knownDates = {});

    // "local:<path>" (Linux paths are compared exactly, so the path keeps its letter case).
    static QString localKey(const QString &path);
    // "cloud:<owner id>:<project id>".
    static QString cloudKey(const QString &ownerId, const QString &projectId);

private:
    void store(const QString &key, Timestamp date);

    QString m_filePath;
    std::function<Timestamp()> m_clock;
    // Insertion order, which the file keeps.
    QList<std::pair<QString, Timestamp>> m_dates;
    QHash<QString, qsizetype> m_index;
    // The one reading of the file, shared by every caller until it is applied.
    std::optional<QFuture<DateList>> m_reading;
    bool m_loaded = false;
    // Expires with the store: observe's tasks check it after every wait.
    std::shared_ptr<const int> m_lifetime = std::make_shared<const int>(0);
    // Last, so that it is destroyed first: its jobs end before the members go.
    HomeStoreQueue m_queue;
};

// What every home card asks for: the card dates and whether account actions are offered (an account
// is signed in, its id is not empty and the server has confirmed its session).
struct ViewerCardDates
{
    std::shared_ptr<const ViewerCardDateMap> dates; // none: no dates yet
    bool accountActionsEnabled = false;

    // "Ustvarjeno: 05. 03. 2025 14:07" in local time, or "Datum nastanka ni na voljo".
    QString tooltip(const QString &key) const;

    // True when the dates are another map object or the flag differs: the cards must refresh.
    bool updateShouldNotify(const ViewerCardDates &old) const;

    // The card dates of the nearest ViewerCardDatesScope above `widget`, or none.
    static const ViewerCardDates *of(const QWidget *widget);
};

// A widget that hands card dates down to the cards inside it (the home screen is one).
class ViewerCardDatesScope : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerCardDatesScope(QWidget *parent = nullptr);

    const ViewerCardDates &cardDates() const { return m_cardDates; }
    // Emits cardDatesChanged when updateShouldNotify says so.
    void setCardDates(ViewerCardDates cardDates);

Q_SIGNALS:
    void cardDatesChanged();

private:
    ViewerCardDates m_cardDates;
};
