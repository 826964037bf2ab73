// zorvel-devcloud: the loopback back end with a demo account, for trying the cloud features by
// hand. It prints each sign-up's confirmation link in place of an e-mail, then the two
// environment lines a loopback build of the viewer reads. A development aid only.

#include "devcloud/dev_cloud_server.h"
#include "devcloud/program/dev_cloud_demo.h"
#include "devcloud/program/dev_cloud_seed_file.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected socket pair: the signal handler writes to [1] and the event loop watches [0]. Both
// are -1 until main() opens them.
int signalPipe[2] = { -1, -1 };

// A signal can interrupt the program anywhere, so the handler does nothing but write(), which is
// allowed there. The byte's value does not matter; its arrival wakes the notifier, and quitting
// happens in the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void printLine(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // Standard output is buffered in blocks when it goes to a pipe or file, so without the flush a
    // reading script would wait for its lines.
    std::fflush(stdout);
}

} // namespace

// Gives 1 when the socket pair, the port, a fault text, the work folder or the seed file fails,
// otherwise the event loop's exit code.
int main(int argc, char *argv[])
{
    // Must come before the application object, which picks its platform as it is built. The
    // offscreen one needs no display; a value already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback cloud back end for development"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption smallOption(
        QStringLiteral("no-large-project"), QStringLiteral("Leave out the project stored in parts."));
    const QCommandLineOption autoconfirmOption(
        QStringLiteral("autoconfirm"), QStringLiteral("Sign-up signs in at once, without a confirmation link."));
    const QCommandLineOption manifestOption(QStringLiteral("update-manifest"),
        QStringLiteral("Serve FILE as the update manifest of CHANNEL (repeatable)."), QStringLiteral("CHANNEL=FILE"));
    const QCommandLineOption downloadOption(QStringLiteral("update-download"),
        QStringLiteral("Serve FILE at /downloads/NAME (repeatable)."), QStringLiteral("NAME=FILE"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
        QStringLiteral("Seed users, rows, catalogs and lasting faults from a JSON FILE in place of the demo account."),
        QStringLiteral("FILE"));
    const QCommandLineOption faultOption(QStringLiteral("fault"),
        QStringLiteral("Arm a fault for the next request to ROUTE (\"POST /path\", a trailing * matches any rest): "
                       "\"lost\" carries it out and closes without an answer, \"delay MS\" answers it after MS "
                       "milliseconds, \"STATUS BODY\" answers so (repeatable; each fault serves one request)."),
        QStringLiteral("ROUTE=FAULT"));
    parser.addOptions({ portOption, smallOption, autoconfirmOption, manifestOption, downloadOption, seedOption, faultOption });
    // Ends the program itself for --help or an unknown option, before the server starts.
    parser.process(app);

    // The pair must be open before the handlers are installed, or an early signal would write to
    // descriptor -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // A signal that comes before the event loop runs is not lost: its byte waits in the socket
    // until the notifier is served.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    DevCloudServer server;
    if (!server.start(quint16(parser.value(portOption).toUInt()))) {
        std::fputs("zorvel-devcloud: cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    // Read only after the start, since with port 0 the system chooses the port while binding.
    const QString base = server.baseUrl().toString();
    server.setSiteUrl(base + QStringLiteral("/account-confirmed"));
    server.setAutoconfirm(parser.isSet(autoconfirmOption));
    // Connected before the seeding and the event loop, so that a link sent during either is
    // printed. Both texts go into one arg() call, which fills the places in a single pass, so a
    // percent sign in the address is not taken for a place.
    QObject::connect(&server, &DevCloudServer::confirmationSent, &app, [](const QString &email, const QUrl &link) {
        printLine(QStringLiteral("Potrditvena povezava za %1: %2").arg(email, link.toString(QUrl::FullyEncoded)));
    });
    QObject::connect(&server, &DevCloudServer::teamInvitationSent, &app, [](const QString &email, const QUrl &link) {
        printLine(QStringLiteral("Povabilo v ekipo za %1: %2").arg(email, link.toString(QUrl::FullyEncoded)));
    });
    QObject::connect(&server, &DevCloudServer::appInvitationSent, &app, [](const QString &email, const QString &id) {
        printLine(QStringLiteral("Povabilo v aplikacijo za %1 (%2)").arg(email, id));
    });

    // Split at the first equals sign only, so a file name may hold more of them:
    // "beta=/tmp/a=b.json" gives "beta" and "/tmp/a=b.json".
    for (const QString &value : parser.values(manifestOption))
        server.setUpdateManifest(value.section(u'=', 0, 0), value.section(u'=', 1));
    for (const QString &value : parser.values(downloadOption))
        server.setUpdateDownload(value.section(u'=', 0, 0), value.section(u'=', 1));

    // The route ends at the first equals sign, so a route cannot hold one, but a body can.
    for (const QString &value : parser.values(faultOption)) {
        const QString route = value.section(u'=', 0, 0);
        const QString fault = value.section(u'=', 1);
        bool delayed = false;
        // "delay 250" gives 250 and sets `delayed`. "delay abc" leaves it false and "delay -5"
        // fails the range check below; both then fall to the status branch, where "delay" is no
        // number, and the program ends with 1.
        const int delayMs = fault.startsWith(u"delay ") ? fault.section(u' ', 1).toInt(&delayed) : 0;
        if (fault == u"lost") {
            server.addFault(route, DevCloudFault::of(DevCloudFault::Kind::answerLost));
        } else if (delayed && delayMs >= 0) {
            DevCloudFault held = DevCloudFault::of(DevCloudFault::Kind::delay);
            held.delayMs = delayMs;
            // Added without forever(), unlike the faults of a seed file, so it serves one request.
            server.addFault(route, held);
        } else {
            bool number = false;
            // The first word is the status and the rest, spaces included, the body: "503 try again
            // later" answers 503 with "try again later". A status alone gives an empty body.
            const int status = fault.section(u' ', 0, 0).toInt(&number);
            if (!number) {
                std::fputs("zorvel-devcloud: a fault is \"lost\", \"delay MS\" or \"STATUS BODY\"\n", stderr);
                return 1;
            }
            server.addFault(route, DevCloudFault::replyWith(status, fault.section(u' ', 1).toUtf8()));
        }
    }

    // Lives until main() returns, so packages built in it stay on disk while the server runs. Its
    // destructor deletes the folder, which is why SIGTERM and SIGINT end the event loop instead of
    // killing the process.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    // A seed file replaces the administration accounts as well as the demo account.
    if (parser.isSet(seedOption)) {
        const QString failure = seedDevCloudFromFile(server, parser.value(seedOption));
        if (!failure.isEmpty()) {
            std::fputs(qPrintable(QStringLiteral("zorvel-devcloud: %1\n").arg(failure)), stderr);
            return 1;
        }
    } else {
        const DevCloudDemoAccount demo = seedDevCloudDemo(server, work.path(), !parser.isSet(smallOption));
        printLine(QStringLiteral("Demo račun: %1 / %2").arg(demo.email, demo.password));
        printLine(QStringLiteral("Povabilo v ekipo za %1: zorvel-viewer://invitation/%2").arg(demo.email, kDevCloudDemoInvitationId));
        const QList<DevCloudDemoAccount> administration = seedDevCloudAdministration(server);
        printLine(QStringLiteral("Skrbniški račun: %1 / %2")
                      .arg(administration.first().email, administration.first().password));
        // Starts at 1 because the administrator comes first in the list and is printed above. The
        // blocked mark is asked of the server, not taken from the list.
        for (qsizetype i = 1; i < administration.size(); ++i) {
            printLine(QStringLiteral("Uporabniški račun: %1 / %2%3")
                          .arg(administration[i].email, administration[i].password,
                              server.isUserBlocked(administration[i].userId) ? QStringLiteral(" (blokiran)")
                                                                              : QString()));
        }
    }
    // Printed last, when the server listens and the seeding is done, so a script that waits for
    // these lines can start the viewer at once.
    printLine(QStringLiteral("ZORVEL_CLOUD_URL=") + base);
    printLine(QStringLiteral("ZORVEL_CLOUD_ANON_KEY=") + server.anonKey());
    printLine(QStringLiteral("ZORVEL_UPDATE_URL=") + base);
    return app.exec();
}
