#pragma once

// The loopback back end started as its own process for the cloud benchmarks, with the address, key
// and demo account it prints.

#include <QProcess>
#include <QString>
#include <QStringList>

struct DevCloudProcessServer
{
    QString url;
    QString anonKey;
    QString email;
    QString password;
};

// Starts `program` with its demo account and no large project; stops the benchmark when it never
// prints its address, key and account.
inline DevCloudProcessServer startDevCloudProcess(QProcess &server, const QString &program)
{
    DevCloudProcessServer started;
    server.start(program, { QStringLiteral("--no-large-project"), QStringLiteral("--autoconfirm") });
    if (!server.waitForStarted())
        qFatal("Cannot start %s", qPrintable(program));
    while (started.anonKey.isEmpty() && server.waitForReadyRead(120000)) {
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine().trimmed());
            if (line.startsWith(u"ZORVEL_CLOUD_URL="))
                started.url = line.mid(17);
            else if (line.startsWith(u"ZORVEL_CLOUD_ANON_KEY="))
                started.anonKey = line.mid(22);
            else if (line.startsWith(u"Demo ") && line.contains(u": ")) {
                const QString account = line.section(QStringLiteral(": "), 1);
                started.email = account.section(QStringLiteral(" / "), 0, 0);
                started.password = account.section(QStringLiteral(" / "), 1);
            }
        }
    }
    if (started.url.isEmpty() || started.anonKey.isEmpty() || started.email.isEmpty())
        qFatal("The devcloud program printed no address, key or demo account.");
    return started;
}
