#pragma once

#include "contract/enum_names.h"
#include "contract/slovenian_text.h"
#include "contract/timestamp.h"
#include "src/settings/viewer_settings.h" // ViewerCaptureSort, the tree's order, lives beside the settings

#include <QList>
#include <QString>
#include <QToolButton>

#include <algorithm>
#include <type_traits>
#include <vector>

class QMenu;

// The one order of every home list, and the menu button that picks it.

enum class ViewerProjectSort { newestFirst, oldestFirst, nameAscending, nameDescending };
template <> struct EnumNames<ViewerProjectSort>
{
    static constexpr std::array<std::string_view, 4> names { "newestFirst", "oldestFirst", "nameAscending",
        "nameDescending" };
};

// "Novejši najprej", "Starejši najprej", "Ime · A–Ž", "Ime · Ž–A".
QString viewerProjectSortLabel(ViewerProjectSort sort);
// The menu text: the label, except that lists of recently opened files read "Nazadnje odprti najprej"
// and "Najprej odprti najprej" for the two orders by date.
QString viewerProjectSortMenuText(ViewerProjectSort sort, bool recentOrder);

class ViewerProjectSortPresentation
{
public:
    // A sorted copy of `items`: the unorganized inbox (name "neurejeno", trimmed, any case) first,
    // then by `sort`, then by name ascending, then by id (UTF-16 code units). `name(item)` gives a
    // QString, `date(item)` a Timestamp, `id(item)` a QString.
    template <typename T, typename Name, typename Date, typename Id>
    static QList<T> sorted(const QList<T> &items, ViewerProjectSort sort, Name name, Date date, Id id)
    {
        // Every item's keys are made once, not at every comparison.
        using DateKey = std::decay_t<std::invoke_result_t<Date &, const T &>>;
        struct Key
        {
            bool inbox;
            DateKey date;
            SlovenianSortKey name;
            QString id;
            qsizetype index;
        };
        std::vector<Key> keys;
        keys.reserve(std::size_t(items.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QString itemName = name(items[i]);
            keys.push_back({ isInboxName(itemName), date(items[i]), SlovenianSortKey(sortName(itemName)), id(items[i]), i });
        }
        std::stable_sort(keys.begin(), keys.end(), [sort](const Key &p, const Key &q) {
            if (p.inbox != q.inbox)
                return p.inbox;
            int order = 0;
            switch (sort) {
            case ViewerProjectSort::newestFirst:
                order = compareDates(q.date, p.date);
                break;
            case ViewerProjectSort::oldestFirst:
                order = compareDates(p.date, q.date);
                break;
            case ViewerProjectSort::nameAscending:
                order = p.name.compare(q.name);
                break;
            case ViewerProjectSort::nameDescending:
                order = q.name.compare(p.name);
                break;
            }
            if (order == 0)
                order = p.name.compare(q.name);
            if (order == 0)
                order = QString::compare(p.id, q.id, Qt::CaseSensitive);
            return order < 0;
        });
        QList<T> result;
        result.reserve(items.size());
        for (const Key &key : keys)
            result.append(items[key.index]);
        return result;
    }

    // Slovenian order (slovenianCompare) of trimmed, lower-cased names: č after c, š after s, ž after z.
    static int compareNames(const QString &a, const QString &b);
    static bool isInboxName(const QString &name);

private:
    // The trimmed, lower-cased name the orders compare.
    static QString sortName(const QString &name);
    static int compareDates(const Timestamp &a, const Timestamp &b) { return a < b ? -1 : (b < a ? 1 : 0); }
};

// The sort menu of a home section header: the key "home-section-<sectionId>-sort", a tooltip naming the
// current order, and a menu of the four orders that opens at the current one. UI thread.
class ViewerProjectSortButton : public QToolButton
{
    Q_OBJECT

public:
    ViewerProjectSortButton(
        ViewerProjectSort sort, const QString &sectionId, bool recentOrder, QWidget *parent = nullptr);

    ViewerProjectSort sort() const { return m_sort; }
    void setSort(ViewerProjectSort sort);
    QMenu *menu() const { return m_menu; }

Q_SIGNALS:
    // The user chose an order (also the current one).
    void onSelected(ViewerProjectSort sort);

private:
    void openMenu();
    void syncChecks();

    ViewerProjectSort m_sort;
    QMenu *m_menu = nullptr;
};
