#pragma once

// This test program started again to run one "child" test of its own, which reads its task from an
// environment variable (fields separated by '|') and does nothing when started as a plain test.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ChildTestProcess
{
    ChildTestProcess(const char *variable, const char *test, const QStringList &task,
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
    {
        environment.insert(QString::fromLatin1(variable), task.join(u'|'));
        // CTest's shard of the parent would hide the child test.
        environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=") + QLatin1String(test), QStringLiteral("--gtest_brief=1") });
    }
    ~ChildTestProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    bool succeeded()
    {
        return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    // The task of a child run through `variable`; empty when this process is no such child.
    static QStringList task(const char *variable)
    {
        const QByteArray value = qgetenv(variable);
        return value.isEmpty() ? QStringList() : QString::fromUtf8(value).split(u'|');
    }

    QProcess process;
};
