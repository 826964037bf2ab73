#pragma once

// A private X server (Xvfb) with a window manager (openbox), for a test that drives a real window of
// another process as a user does: through the window manager and the keyboard (xdotool). Unusable
// where one of the programs is missing; both stop with the object. The screen is `screen`
// ("WIDTHxHEIGHTxDEPTH").

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

class VirtualXDisplay
{
public:
    explicit VirtualXDisplay(const QString &screen = QStringLiteral("1280x800x24"))
    {
        for (const char *program : { "Xvfb", "openbox", "xdotool" })
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return;
        // ZORVEL_TEST_X_DISPLAYS ("FIRST-LAST") keeps the servers of a run to those display numbers;
        // else the server takes a free one.
        const QStringList range = qEnvironmentVariable("ZORVEL_TEST_X_DISPLAYS").split(u'-');
        const int first = range.size() == 2 ? range[0].toInt() : -1;
        const int last = range.size() == 2 ? range[1].toInt() : -1;
        for (int number = first; !m_server.canReadLine() && number <= last; ++number) {
            QStringList arguments { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp") };
            if (number >= 0)
                arguments.prepend(QStringLiteral(":") + QString::number(number));
            // The server writes its display number once it takes connections.
            m_server.start(QStringLiteral("Xvfb"), arguments);
            if (!m_server.waitForStarted()
                || !QTest::qWaitFor(
                    [&] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; }, 60000))
                return;
            if (!m_server.canReadLine())
                m_server.waitForFinished();
        }
        if (!m_server.canReadLine())
            return;
        bool number = false;
        const int display = m_server.readLine().trimmed().toInt(&number);
        if (!number)
            return;
        m_name = QStringLiteral(":") + QString::number(display);
        m_manager.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_manager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        if (!m_manager.waitForStarted())
            m_name.clear();
    }

    ~VirtualXDisplay()
    {
        for (QProcess *process : { &m_manager, &m_server }) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    VirtualXDisplay(const VirtualXDisplay &) = delete;
    VirtualXDisplay &operator=(const VirtualXDisplay &) = delete;

    bool usable() const { return !m_name.isEmpty(); }

    // `base` with this display, for a program that shows its windows here through xcb.
    QProcessEnvironment environment(QProcessEnvironment base) const
    {
        base.insert(QStringLiteral("DISPLAY"), m_name);
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // xkbcommon-x11 hands strndup X strings without a terminator: a false alarm of the strict string
        // checks in a sanitizer build, in the system's library.
        if (base.contains(QStringLiteral("ASAN_OPTIONS")))
            base.insert(QStringLiteral("ASAN_OPTIONS"),
                base.value(QStringLiteral("ASAN_OPTIONS"))
                    .replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0")));
        return base;
    }

    // Whether process `pid` shows a window here (waits for it).
    bool showsWindowOf(qint64 pid) const
    {
        return xdotool({ QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--all"),
            QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid), QString() });
    }

    // Closes the first visible window of process `pid` as a user does: activated, then Alt+F4 to the
    // window manager. True when xdotool did so. The keys go through XTEST in a run of their own: keys
    // sent to a named window that has no input focus yet are sent to the window itself, and the
    // manager, which closes it on the press, never sees them.
    bool closeWindowOf(qint64 pid) const
    {
        return xdotool({ QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--all"),
                   QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid), QString(),
                   QStringLiteral("windowactivate"), QStringLiteral("--sync") })
            && xdotool({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4") });
    }

private:
    bool xdotool(const QStringList &arguments) const
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        xdotool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xdotool.start(QStringLiteral("xdotool"), arguments);
        return xdotool.waitForStarted()
            && QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 120000)
            && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    }

    QString m_name;
    QProcess m_server;
    QProcess m_manager;
};
