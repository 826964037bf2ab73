#pragma once

// Counts and orders as Slovenian has them. The viewer's only language is Slovenian, so its plural
// rule (the one Qt's Slovenian translations use) lives here instead of in a translation file.

#include <QCollatorSortKey>
#include <QString>

// The four forms of a word after a count, chosen by |n| mod 100: 1 `one`, 2 `two`, 3 and 4 `few`,
// anything else `many` (so 101 takes `one` and 11 takes `many`).
struct SlovenianForms
{
    QString one;
    QString two;
    QString few;
    QString many;

    const QString &of(qint64 count) const;
};

// The count, a space and its form: "1 član", "2 člana", "3 člani", "5 članov".
QString slovenianCount(qint64 count, const SlovenianForms &forms);

// -1, 0 or 1 as `a` sorts before, with or after `b` in Slovenian order (č after c, š after s, ž after
// z; case and accents matter only when all else is equal). UI thread or any, each thread its own.
int slovenianCompare(const QString &a, const QString &b);

// A name made ready to be compared many times in the order of slovenianCompare: for sorting long lists.
// Keys made on different threads compare alike.
class SlovenianSortKey
{
public:
    explicit SlovenianSortKey(const QString &text);
    int compare(const SlovenianSortKey &other) const;

private:
    QCollatorSortKey m_collation;
    QString m_text;
};

// The words the viewer counts.
const SlovenianForms &slovenianMembers(); // član, člana, člani, članov
const SlovenianForms &slovenianProjects(); // projekt, projekta, projekti, projektov
const SlovenianForms &slovenianInvitations(); // povabilo, povabili, povabila, povabil
const SlovenianForms &slovenianPhotos(); // fotografija, fotografiji, fotografije, fotografij
// The verb after a count of projects: čaka, čakata, čakajo, čaka.
const SlovenianForms &slovenianWaits();
