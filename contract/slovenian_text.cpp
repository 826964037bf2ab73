/*
 * Picks Slovenian word forms by count and orders texts by Slovenian collation. Direct comparison
 * and prepared sort keys share one collator setup and one tie-break, so both yield the same kind
 * of order.
 */
#include "contract/slovenian_text.h"

#include <QCollator>
#include <QLocale>

#include <cstdlib>

const QString &SlovenianForms::of(qint64 count) const
{
    // Only the last two digits matter, and the sign does not: 1, 101 and -1 take one, 102 takes
    // two, 3 and 104 take few, while 0, 5, 11 and 111 take many.
    switch (std::llabs(count) % 100) {
    case 1:
        return one;
    case 2:
        return two;
    case 3:
    case 4:
        return few;
    default:
        return many;
    }
}

QString slovenianCount(qint64 count, const SlovenianForms &forms)
{
    return QString::number(count) + u' ' + forms.of(count);
}

namespace {

// Each thread builds its own collator on first use, so none is shared between threads.
const QCollator &slovenianCollator()
{
    thread_local const QCollator collator = [] {
        QCollator made { QLocale(QLocale::Slovenian, QLocale::Slovenia) };
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator;
}

// Equal by the collator: case, then code units decide.
int byCodeUnits(const QString &a, const QString &b)
{
    // "Ana" and "ana" tie in the collator; here "Ana" comes first. Only identical texts give 0.
    return a == b ? 0 : (a < b ? -1 : 1);
}

} // namespace

int slovenianCompare(const QString &a, const QString &b)
{
    const int order = slovenianCollator().compare(a, b);
    if (order != 0)
        return order < 0 ? -1 : 1;
    return byCodeUnits(a, b);
}

// Does the collation work once, which pays off when a text is compared many times during a sort.
// The text is kept for the tie-break.
SlovenianSortKey::SlovenianSortKey(const QString &text)
    : m_collation(slovenianCollator().sortKey(text))
    , m_text(text)
{
}

int SlovenianSortKey::compare(const SlovenianSortKey &other) const
{
    const int order = m_collation.compare(other.m_collation);
    if (order != 0)
        return order < 0 ? -1 : 1;
    return byCodeUnits(m_text, other.m_text);
}

const SlovenianForms &slovenianMembers()
{
    static const SlovenianForms forms { QStringLiteral("član"), QStringLiteral("člana"), QStringLiteral("člani"),
        QStringLiteral("članov") };
    return forms;
}

const SlovenianForms &slovenianProjects()
{
    static const SlovenianForms forms { QStringLiteral("projekt"), QStringLiteral("projekta"),
        QStringLiteral("projekti"), QStringLiteral("projektov") };
    return forms;
}

const SlovenianForms &slovenianInvitations()
{
    static const SlovenianForms forms { QStringLiteral("povabilo"), QStringLiteral("povabili"),
        QStringLiteral("povabila"), QStringLiteral("povabil") };
    return forms;
}

const SlovenianForms &slovenianPhotos()
{
    static const SlovenianForms forms { QStringLiteral("fotografija"), QStringLiteral("fotografiji"),
        QStringLiteral("fotografije"), QStringLiteral("fotografij") };
    return forms;
}

const SlovenianForms &slovenianWaits()
{
    static const SlovenianForms forms { QStringLiteral("čaka"), QStringLiteral("čakata"), QStringLiteral("čakajo"),
        QStringLiteral("čaka") };
    return forms;
}
