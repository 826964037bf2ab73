#pragma once

// Reads the stderr of a started viewer while the test waits, passes it on to the test's own stderr
// and fails the test on every line in which Qt warned of a fault (qt_fault_warnings.h). Watch the
// process before it starts; the watch ends with the process object.

#include "tests/support/qt_fault_warnings.h"

#include <QObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

inline void watchViewerStderr(QProcess &process)
{
    process.setProcessChannelMode(
        process.processChannelMode() == QProcess::ForwardedChannels || process.processChannelMode() == QProcess::ForwardedOutputChannel
            ? QProcess::ForwardedOutputChannel
            : QProcess::SeparateChannels);
    auto pending = std::make_shared<QByteArray>();
    const auto read = [&process, pending](bool all) {
        *pending += process.readAllStandardError();
        const qsizetype end = all ? pending->size() : pending->lastIndexOf('\n') + 1;
        if (end <= 0)
            return;
        const QByteArray lines = pending->left(end);
        pending->remove(0, end);
        std::fwrite(lines.constData(), 1, std::size_t(lines.size()), stderr);
        for (const QString &line : qtFaultWarningsIn(lines))
            ADD_FAILURE() << "The viewer's Qt warned of a fault: " << line.toStdString();
    };
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [read] { read(false); });
    QObject::connect(&process, &QProcess::finished, &process, [read] { read(true); });
}
