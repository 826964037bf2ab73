// The real program started by Ovrik: a hidden launch answers its request and ends by itself, and a
// second launch hands its request to the viewer that already runs.

#include "tests/workspace/ovrik_launch_folders.h"
#include "tests/support/child_test_process.h"
#include "tests/support/ovrik_receipt_writes.h"
#include "tests/support/virtual_x_display.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace ovrik_launch;

namespace {

// Names the variable that carries a task to a re-run of this test program. The owner test below
// takes its three strings from it and skips when it does not get exactly three.
const char *const kOwnerChildVariable = "ZORVEL_OVRIK_LAUNCH_CHILD";

} // namespace

// Nothing here signals or closes the viewer, so the wait for its end succeeds only if the program
// decides by itself that it is done.
TEST(ViewerOvrikLaunch, AHiddenLaunchWithABadRequestAnswersItAndEndsByItself)
{
    OvrikLaunchFolders folders;
    // The text has an opening brace but no quoted key and no closing brace, so it cannot be parsed
    // as JSON. The launch has to answer it from the file's id alone.
    writeRequestFile(folders.request(kLaunchRequestId), "{not a request");

    QProcessEnvironment environment = folders.environment();
    // A window that is shown prints "first-frame" and quits.
    environment.insert(QStringLiteral("ZORVEL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    QProcess viewer;
    viewer.setProcessEnvironment(environment);
    watchViewerStderr(viewer);
    viewer.start(builtViewerProgram(), {QStringLiteral("--ovrik-bridge-background"), folders.request(kLaunchRequestId)});
    ASSERT_TRUE(viewer.waitForStarted());
    ASSERT_TRUE(viewer.waitForFinished(120000));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    // Exit code 0 does not prove that the launch stayed hidden, because a shown window also quits
    // by itself under the variable set above. Only the missing output tells the two apart.
    EXPECT_FALSE(viewer.readAllStandardOutput().contains("first-frame"));

    const auto receipt = folders.receiptOf(kLaunchRequestId);
    // The json library's value() throws on anything but an object, so a missing receipt must end
    // the test here.
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(receipt.value("status", ""), "error");
    EXPECT_EQ(receipt.value("code", ""), "invalid_request");
    // The channel's socket went with the process.
    EXPECT_FALSE(QFileInfo::exists(WindowsOvrikBridge::socketPath(folders.runtime())));
}

// Two processes share one runtime folder. The second must end with code 0 after its hand-over,
// while the first answers the request and stays up.
TEST(ViewerOvrikLaunch, ASecondLaunchHandsItsRequestToTheRunningViewer)
{
    OvrikLaunchFolders folders;
    QProcess running;
    ASSERT_TRUE(folders.startOwner(running));
    const QString socket = WindowsOvrikBridge::socketPath(folders.runtime());

    // Written only once the owner runs, so the owner cannot have come upon the request during its
    // own start.
    writeRequestFile(folders.request(kLaunchRequestId), syncRequestBytes());

    // Started in the requests folder with the file's bare name: the path is made absolute.
    QProcess second;
    second.setProcessEnvironment(folders.environment());
    second.setWorkingDirectory(folders.store().requests());
    watchViewerStderr(second);
    // A bare file name has a meaning only in the second process's working folder, which the
    // running viewer need not share. The receipt below therefore depends on the path being
    // completed before it is handed over.
    second.start(builtViewerProgram(), {QStringLiteral("--ovrik-bridge"), kLaunchRequestId + QStringLiteral(".json")});
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    // The running viewer took it: its receipt (the build has no signed-in account here).
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders.receiptOf(kLaunchRequestId).is_object(); }, 120000));
    EXPECT_EQ(folders.receiptOf(kLaunchRequestId).value("requestId", ""), kLaunchRequestId.toStdString());
    // Taking a request must not end the viewer that already ran, unlike a hidden launch, which
    // ends after its answer.
    EXPECT_EQ(running.state(), QProcess::Running);

    ::kill(pid_t(running.processId()), SIGTERM);
    ASSERT_TRUE(running.waitForFinished(120000));
    EXPECT_EQ(running.exitCode(), 0);
    // A Unix socket's file outlives its process unless someone unlinks it, so its absence shows
    // that SIGTERM led to an orderly end and not to a sudden death.
    EXPECT_FALSE(QFileInfo::exists(socket));
}

// A stopped process keeps its listening socket, and the kernel still takes connections and bytes
// for it. The second start can thus deliver its line yet get no answer, and it must leave the
// request to the viewer.
TEST(ViewerOvrikLaunch, ASecondLaunchWhoseHandOverIsNotAnsweredInTimeRunsNothingAndTheViewerRunsItOnce)
{
    OvrikLaunchFolders folders;
    QProcess running;
    ASSERT_TRUE(folders.startOwner(running));
    const QString socket = WindowsOvrikBridge::socketPath(folders.runtime());
    // Bad content: whoever runs it answers with an "error" receipt at once, without a cloud.
    writeRequestFile(folders.request(kLaunchRequestId), "{not a request");

    const bool handedOver = folders.handOverToAStoppedViewer(running, kLaunchRequestId);
    // Looked up while the viewer is still stopped: a receipt at this moment could only come from
    // the second start. After SIGCONT the two could no longer be told apart.
    const bool noReceiptMeanwhile = !QFileInfo::exists(folders.receipt(kLaunchRequestId));
    ASSERT_EQ(::kill(pid_t(running.processId()), SIGCONT), 0);
    // Checked only after SIGCONT, so that a failed hand-over does not leave the test with a
    // stopped viewer.
    ASSERT_TRUE(handedOver);
    EXPECT_TRUE(noReceiptMeanwhile) << "the second start ran the request itself";

    // Woken, the running viewer reads the line and answers the request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders.receiptOf(kLaunchRequestId).is_object(); }, 120000));
    EXPECT_EQ(folders.receiptOf(kLaunchRequestId).value("code", ""), "invalid_request");
    EXPECT_EQ(running.state(), QProcess::Running);

    ::kill(pid_t(running.processId()), SIGTERM);
    ASSERT_TRUE(running.waitForFinished(120000));
    EXPECT_EQ(running.exitCode(), 0);
}

// Child: owns the channel of a folder as a viewer does, reads one line, writes the receipt that is
// given (as a viewer that ran the request would) and is killed before it answers.
TEST(ViewerOvrikLaunchChild, OwnsTheChannelAndIsKilledAfterReadingALine)
{
    // The three strings are the runtime folder, the path of the receipt to write, and the
    // receipt's content. The path is empty when no receipt is to be written.
    const QStringList task = ChildTestProcess::task(kOwnerChildVariable);
    if (task.size() != 3)
        GTEST_SKIP() << "runs only as a child of the launch tests";
    // The descriptor is never closed here, because the lock lives as long as the open file does.
    // The kernel releases it when the process is killed.
    const int lock = ::open(QFile::encodeName(WindowsOvrikBridge::lockPath(task[0])).constData(),
        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Zeroed fields matter: start 0 with length 0 covers the whole file however long it grows, and
    // this kind of lock requires a process id of 0.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // This call does not wait. If another process holds the lock it fails at once, and the child
    // stops before it touches the socket.
    ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &whole), 0);
    // bind fails when the path already exists, even if no process listens there any more, so a
    // leftover socket file is removed first. Holding the lock comes before that, since the file
    // could otherwise belong to a living owner.
    const QByteArray socketPath = QFile::encodeName(WindowsOvrikBridge::socketPath(task[0]));
    ::unlink(socketPath.constData());
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address also supplies the end of the path, as memcpy below copies the path's
    // bytes without a terminator.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(server, 8), 0);
    // Printed only after listen, because the parent starts the viewer as soon as it reads this.
    // The flush is needed since output to a pipe would otherwise stay in the buffer while accept
    // blocks.
    std::printf("listening\n");
    std::fflush(stdout);
    const int peer = ::accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    QByteArray line;
    char byte = 0;
    // Reading single bytes stops right behind the first newline. The loop also ends when the peer
    // closes or the read fails, and the check below then catches the incomplete line.
    while (!line.endsWith('\n') && ::read(peer, &byte, 1) == 1)
        line += byte;
    ASSERT_TRUE(line.endsWith('\n'));
    // With an empty path the child dies having read the line but left no trace of it. Either way
    // SIGKILL cannot be caught, so the peer gets no reply, only a closed connection.
    if (!task[1].isEmpty()) {
        writeRequestFile(task[1] + QStringLiteral(".tmp"), task[2].toUtf8());
        // The rename puts the complete receipt in place in one step, so a reader sees either no
        // receipt or all of it.
        ASSERT_EQ(::rename(QFile::encodeName(task[1] + QStringLiteral(".tmp")).constData(),
                      QFile::encodeName(task[1]).constData()),
            0);
    }
    ::raise(SIGKILL);
}

// A line that was read but not answered leaves the second start unsure whether the request ran.
// Only the receipt file can settle it: without one it runs the request, with one it must leave it
// alone.
TEST(ViewerOvrikLaunch, ARequestReadByAViewerKilledBeforeItAnsweredRunsOnceUnlessItHasAReceipt)
{
    struct KillCase
    {
        const char *name;
        // What the killed viewer wrote as the receipt before it died; empty for nothing.
        QByteArray receipt;
    };
    // The message "ran before" marks this receipt as the child's, so the checks below can tell
    // whether the second start overwrote it.
    const QByteArray ranBefore = "{\"schemaVersion\":1,\"requestId\":\"" + kLaunchRequestId.toUtf8()
        + "\",\"status\":\"pending\",\"code\":\"busy\",\"message\":\"ran before\"}";
    const KillCase cases[] = {{"killed before it ran the request", {}}, {"killed after its receipt", ranBefore}};
    for (const KillCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        OvrikLaunchFolders folders;
        writeRequestFile(folders.request(kLaunchRequestId), syncRequestBytes());
        // Watching begins before any process that could write a receipt is started, so the count
        // at the end misses none.
        ReceiptWrites writes(folders.store().requests());
        ASSERT_TRUE(writes.watching);

        // The receipt path is passed only together with a content; the first row passes two empty
        // strings, which makes the child die without writing.
        ChildTestProcess owner(kOwnerChildVariable, "ViewerOvrikLaunchChild.OwnsTheChannelAndIsKilledAfterReadingALine",
            {folders.runtime(), entry.receipt.isEmpty() ? QString() : folders.receipt(kLaunchRequestId),
                QString::fromUtf8(entry.receipt)},
            folders.environment());
        ASSERT_TRUE(owner.process.waitForReadyRead(120000));
        ASSERT_EQ(owner.process.readAllStandardOutput(), "listening\n");

        QProcess second;
        second.setProcessEnvironment(folders.environment());
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watchViewerStderr(second);
        second.start(builtViewerProgram(),
            {QStringLiteral("--ovrik-bridge-background"), folders.request(kLaunchRequestId)});
        ASSERT_TRUE(second.waitForStarted());
        // The owner is waited for first: it dies only after reading the line, so its end proves
        // that the second start really reached the channel.
        ASSERT_TRUE(owner.process.waitForFinished(120000));
        EXPECT_EQ(owner.process.exitStatus(), QProcess::CrashExit) << "the owner was killed";
        ASSERT_TRUE(second.waitForFinished(120000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);

        // One receipt: the second start's own, or the one the killed viewer had written.
        EXPECT_EQ(writes.of(kLaunchRequestId), 1);
        const auto receipt = folders.receiptOf(kLaunchRequestId);
        ASSERT_TRUE(receipt.is_object());
        // In the first row the second start runs the request itself and stops at the missing
        // account, hence "needs_sign_in". In the second row the child's "busy" must still stand.
        EXPECT_EQ(receipt.value("code", ""), entry.receipt.isEmpty() ? "needs_sign_in" : "busy");
        // Compares two truths, so one line serves both rows: false equals false when the second
        // start wrote the receipt, true equals true when the child's text was kept.
        EXPECT_EQ(receipt.value("message", "") == "ran before", !entry.receipt.isEmpty());
    }
}

// Peers that connect and ask for nothing must neither block the channel for good nor cost a
// request its answer. The request is refused with "busy" for a later try, and the viewer itself
// survives.
TEST(ViewerOvrikLaunch, IdlePeersAreClosedAndASecondLaunchOverTheBoundAnswersItsRequestBusyOnce)
{
    OvrikLaunchFolders folders;
    QProcess running;
    ASSERT_TRUE(folders.startOwner(running));
    const QString socket = WindowsOvrikBridge::socketPath(folders.runtime());
    writeRequestFile(folders.request(kLaunchRequestId), syncRequestBytes());
    ReceiptWrites writes(folders.store().requests());
    ASSERT_TRUE(writes.watching);

    // More connections than the channel takes. Those it took keep it full with a line now and then
    // while the second start runs; then none sends anything more.
    std::vector<std::unique_ptr<IdlePeer>> idle;
    for (int i = 0; i < 40; ++i) {
        // Each peer is held by pointer, so the growing vector moves only pointers and the open
        // connections stay as they are.
        idle.push_back(std::make_unique<IdlePeer>(socket));
        ASSERT_TRUE(idle.back()->connected) << i;
    }
    QProcess second;
    second.setProcessEnvironment(folders.environment());
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watchViewerStderr(second);
    second.start(builtViewerProgram(), {QStringLiteral("--ovrik-bridge-background"), folders.request(kLaunchRequestId)});
    ASSERT_TRUE(second.waitForStarted());
    QElapsedTimer sinceLines;
    sinceLines.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The lines are sent from inside the wait's condition, so no second thread is needed.
            // At most one round goes out per second, and none after the second start has ended,
            // which lets the peers fall idle.
            if (sinceLines.elapsed() >= 1000) {
                for (const auto &peer : idle)
                    peer->sendLine();
                sinceLines.restart();
            }
            return second.state() == QProcess::NotRunning;
        },
        120000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // Answered by the second start: it has not the running viewer's session to run it with.
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders.receiptOf(kLaunchRequestId).is_object(); }, 120000));
    EXPECT_EQ(folders.receiptOf(kLaunchRequestId).value("status", ""), "pending");
    EXPECT_EQ(folders.receiptOf(kLaunchRequestId).value("code", ""), "busy");
    // The exact text is checked because it is what the user gets to read: other requests are being
    // handled and Ovrik will repeat this one.
    EXPECT_EQ(folders.receiptOf(kLaunchRequestId).value("message", ""),
        "Zorvel Viewer trenutno obdeluje druge zahteve Ovrik. Ovrik bo zahtevo ponovil.");
    // The refused request must not stay claimed once its receipt is there.
    EXPECT_FALSE(QFileInfo::exists(folders.claim(kLaunchRequestId)));

    // The channel lets go of every idle connection.
    for (std::size_t i = 0; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->closedByTheChannel()) << i;
    EXPECT_EQ(running.state(), QProcess::Running);
    ::kill(pid_t(running.processId()), SIGTERM);
    ASSERT_TRUE(running.waitForFinished(120000));
    EXPECT_EQ(running.exitCode(), 0);
    // Counted after the viewer has ended as well, so that a late second receipt from either
    // process would show up.
    EXPECT_EQ(writes.of(kLaunchRequestId), 1) << "the request ran once";
}


// The hand-over succeeds from the second start's side, yet its receiver ends without having to
// answer. What is left in the folders must be enough for a later viewer to finish the job, without
// a double answer.
TEST(ViewerOvrikLaunch, ARequestHandedToAViewerThatNeverReadsItIsAnsweredOnceByTheNextStart)
{
    struct EndCase
    {
        const char *name;
        // Sent to the viewer, held still past the hand-over's wait.
        std::vector<int> signals;
    };
    // SIGKILL ends even a stopped process, so the first viewer never gets to run again. In the
    // second row SIGCONT comes first, so the viewer may or may not get to the line before SIGTERM;
    // both must give one receipt.
    const EndCase cases[] = { { "killed", { SIGKILL } }, { "woken and ended at once", { SIGCONT, SIGTERM } } };
    for (const EndCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        OvrikLaunchFolders folders;
        ReceiptWrites writes(folders.store().requests());
        ASSERT_TRUE(writes.watching);
        QProcess running;
        ASSERT_TRUE(folders.startOwner(running));
        writeRequestFile(folders.request(kLaunchRequestId), syncRequestBytes());

        const bool handedOver = folders.handOverToAStoppedViewer(running, kLaunchRequestId);
        for (const int signal : entry.signals)
            ASSERT_EQ(::kill(pid_t(running.processId()), signal), 0);
        // Checked after the signals, so the viewer is no longer held still even when the hand-over
        // failed.
        ASSERT_TRUE(handedOver);
        ASSERT_TRUE(running.waitForFinished(120000));

        // The next start answers what nobody ran: exactly one receipt in the end.
        QProcess next;
        // Uses the same folders as the ended viewer, which is how it can find the request that was
        // left.
        ASSERT_TRUE(folders.startOwner(next));
        ASSERT_TRUE(QTest::qWaitFor([&] { return folders.receiptOf(kLaunchRequestId).is_object(); }, 120000));
        // A receipt in place does not yet mean that the claim is gone, so its removal is waited
        // for separately before the viewer is told to end.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(folders.claim(kLaunchRequestId)); }, 120000));
        ::kill(pid_t(next.processId()), SIGTERM);
        ASSERT_TRUE(next.waitForFinished(120000));
        EXPECT_EQ(writes.of(kLaunchRequestId), 1);
        EXPECT_EQ(folders.receiptOf(kLaunchRequestId).value("status", ""), "pending");
    }
}

// A hidden launch whose request fails for a local cause says which; planted entries stay untouched.
TEST(ViewerOvrikLaunch, AHiddenLaunchNamesTheLocalCauseOfItsFailure)
{
    // Each value but nothing puts one kind of obstacle at the claim's path before the launch, so
    // the viewer cannot simply create its own file there.
    enum class Plant { nothing, link, folder, othersFile };
    struct CauseCase
    {
        const char *name;
        QByteArray request;
        // What is in the place of the request's claim file.
        Plant plant;
        const char *status;
        const char *code;
        const char *message;
    };
    // The messages spell out the file name with the launch request's id, so a change of that id
    // has to be made here too.
    const CauseCase cases[] = {
        { "an empty request", QByteArray(), Plant::nothing, "error", "invalid_request",
            "Zahteva povezave Ovrik je prazna." },
        { "a claim that is a link", syncRequestBytes(), Plant::link, "pending", "invalid_path",
            "Datoteka zaklepa request-6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b.lock v mapi povezave Ovrik je povezava na "
            "drugo mesto. Odstrani jo, nato ponovi zahtevo v Ovriku." },
        { "a claim that is a folder", syncRequestBytes(), Plant::folder, "pending", "invalid_path",
            "Na mestu datoteke zaklepa request-6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b.lock v mapi povezave Ovrik je "
            "mapa. Odstrani jo, nato ponovi zahtevo v Ovriku." },
        { "a claim of another user's", syncRequestBytes(), Plant::othersFile, "pending", "invalid_path",
            ::geteuid() == 0 ? "Datoteka zaklepa request-6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b.lock v mapi povezave "
                               "Ovrik pripada drugemu uporabniku. Odstrani jo, nato ponovi zahtevo v Ovriku."
                             : "Datoteka zaklepa request-6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b.lock v mapi povezave "
                               "Ovrik ni dostopna temu uporabniku. Odstrani jo, nato ponovi zahtevo v Ovriku." },
    };
    for (const CauseCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        OvrikLaunchFolders folders;
        writeRequestFile(folders.request(kLaunchRequestId), entry.request);
        const QString claim = folders.claim(kLaunchRequestId);
        // The file that the planted link leads to. It is written in every row, so the check of its
        // content at the end needs no special case.
        const QString target = folders.temporary.path() + QStringLiteral("/elsewhere");
        writeRequestFile(target, "kept");
        switch (entry.plant) {
        case Plant::nothing:
            break;
        case Plant::link:
            ASSERT_TRUE(QFile::link(target, claim));
            break;
        case Plant::folder:
            // Creates a folder at the claim's own path, name and ending included, not a folder to
            // hold it.
            ASSERT_TRUE(QDir().mkpath(claim));
            break;
        case Plant::othersFile:
            // Another user's as root; else one this user may not open.
            writeRequestFile(claim, "1\n");
            // Root may open files whatever their permissions, so only a foreign owner makes a
            // difference there. An ordinary user cannot give files away, so all permissions are
            // removed instead; that is why the expected message also depends on the user.
            if (::geteuid() == 0)
                ASSERT_EQ(::chown(QFile::encodeName(claim).constData(), 65534, 65534), 0);
            else
                ASSERT_TRUE(QFile::setPermissions(claim, {}));
            break;
        }

        QProcess viewer;
        viewer.setProcessEnvironment(folders.environment());
        watchViewerStderr(viewer);
        viewer.start(builtViewerProgram(), { QStringLiteral("--ovrik-bridge-background"), folders.request(kLaunchRequestId) });
        ASSERT_TRUE(viewer.waitForStarted());
        ASSERT_TRUE(viewer.waitForFinished(120000));
        // A request that fails for such a cause is still an answered launch, so the program ends
        // with 0 and the cause stands in the receipt alone.
        EXPECT_EQ(viewer.exitCode(), 0);

        const auto receipt = folders.receiptOf(kLaunchRequestId);
        ASSERT_TRUE(receipt.is_object());
        EXPECT_EQ(receipt.value("status", ""), entry.status);
        EXPECT_EQ(receipt.value("code", ""), entry.code);
        EXPECT_EQ(receipt.value("message", ""), entry.message);
        // exists() follows a link and would be false if its target had been deleted, so the link
        // itself is asked for too. In the row without an obstacle both must be false: the viewer
        // left no claim behind.
        EXPECT_EQ(QFileInfo(claim).exists() || QFileInfo(claim).isSymLink(), entry.plant != Plant::nothing);
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // Had the viewer written through the link, or emptied the file on opening it, the content
        // would differ.
        EXPECT_EQ(kept.readAll(), "kept");
    }
}

// Whatever ends the viewer is already waiting when it wakes, together with the unread line. It has
// to answer that line before it goes, in whichever order it meets the two.
TEST(ViewerOvrikLaunch, AViewerEndedWithAHandedOverLineUnreadAnswersItItselfOnce)
{
    struct EndCase
    {
        const char *name;
        // Sent while the viewer is held still with the line unread, then it is let go on; none: its
        // window is closed as a user does meanwhile.
        int signal;
    };
    // The 0 stands for the window row and is never sent; the code below branches on it or on the
    // display it leads to.
    const EndCase cases[] = { { "terminated", SIGTERM }, { "interrupted", SIGINT }, { "window closed", 0 } };
    for (const EndCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        OvrikLaunchFolders folders;
        ReceiptWrites writes(folders.store().requests());
        ASSERT_TRUE(writes.watching);
        // Declared before the viewer's process, so it is destroyed after it and the display
        // outlives the viewer on every way out of the row.
        std::unique_ptr<VirtualXDisplay> display;
        if (entry.signal == 0) {
            display = std::make_unique<VirtualXDisplay>();
            if (!display->usable()) {
                std::fprintf(stderr, "window row left out: needs Xvfb, openbox and xdotool\n");
                // Only this row is left out when the tools are missing; skipping the whole test
                // would hide the results of the signal rows.
                continue;
            }
        }
        QProcess running;
        ASSERT_TRUE(folders.startOwner(running,
            display ? std::optional(display->environment(folders.environment())) : std::nullopt));
        if (display) {
            // The window has to be there before the viewer is stopped, because a stopped process
            // cannot open one.
            ASSERT_TRUE(display->showsWindowOf(running.processId()));
        }
        writeRequestFile(folders.request(kLaunchRequestId), syncRequestBytes());

        ASSERT_TRUE(folders.handOverToAStoppedViewer(running, kLaunchRequestId));
        if (display) {
            // A stopped viewer cannot react yet, so the request to close waits for it until
            // SIGCONT.
            ASSERT_TRUE(display->closeWindowOf(running.processId()));
        } else {
            // SIGTERM or SIGINT stays pending on a stopped process. Sent before SIGCONT, it is
            // there the moment the viewer runs on; the other order would give the viewer time to
            // answer normally first.
            ASSERT_EQ(::kill(pid_t(running.processId()), entry.signal), 0);
        }
        ASSERT_EQ(::kill(pid_t(running.processId()), SIGCONT), 0);
        ASSERT_TRUE(running.waitForFinished(120000));
        EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(running.exitCode(), 0);

        // Answered once by the viewer itself as it ended (also when it read the line after all): a
        // viewer started while it still ran would not look at the request again.
        EXPECT_EQ(writes.of(kLaunchRequestId), 1);
        const nlohmann::ordered_json receipt = folders.receiptOf(kLaunchRequestId);
        // Without a receipt this compares an empty text, which fails the check but does not throw,
        // so the checks after it still run.
        EXPECT_EQ(receipt.is_object() ? receipt.value("status", "") : std::string(), "pending");
        EXPECT_FALSE(QFileInfo::exists(folders.claim(kLaunchRequestId)));

        // The next start finds nothing left to answer.
        QProcess next;
        ASSERT_TRUE(folders.startOwner(next));
        ::kill(pid_t(next.processId()), SIGTERM);
        ASSERT_TRUE(next.waitForFinished(120000));
        // Counted again after the next viewer has ended: a second answer written during its whole
        // run would raise the count to 2.
        EXPECT_EQ(writes.of(kLaunchRequestId), 1);
    }
}
