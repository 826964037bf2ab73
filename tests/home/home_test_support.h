#pragma once

// Small helpers several home tests use.
#include "contract/timestamp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>

namespace home_test {

// Deletes the replaced widgets and lets the layouts settle.
inline void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

inline Timestamp at(const char *iso)
{
    return *Timestamp::parseIso8601(QString::fromLatin1(iso));
}

} // namespace home_test
