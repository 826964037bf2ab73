#pragma once

// Waiting for a widget that an asynchronous step shows.

#include <QObject>
#include <QString>
#include <QTest>

// The child of `root` named `key` once it is shown; null when it is not shown within `timeoutMs`.
template <typename T> T *waitForVisibleChild(const QObject *root, const QString &key, int timeoutMs)
{
    T *child = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            child = root->findChild<T *>(key);
            return child && child->isVisible();
        },
        timeoutMs);
    return child;
}
