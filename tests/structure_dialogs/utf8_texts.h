/*
 * Decodes each literal with fromUtf8, keeping order and duplicates; no items give an empty list.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>

// A list of UTF-8 literals.
inline QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}
