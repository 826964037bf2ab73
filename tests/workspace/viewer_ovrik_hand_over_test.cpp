// The real program started by Ovrik while another viewer runs: whoever answers a request, it is
// answered exactly once, also when the hand-over cannot reach the running viewer after it was
// marked, when the marked owner's id runs another process, and when the request entry cannot be
// read at all.

#include "src/ovrik/ovrik_process_identity.h"
#include "tests/support/ovrik_receipt_writes.h"
#include "tests/support/virtual_x_display.h"
#include "tests/workspace/ovrik_launch_folders.h"

#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace ovrik_launch;

namespace {

// Starts the program with the request, stopping itself after `step` of its hand-over (none: never).
void startHandingOver(QProcess &second, const OvrikLaunchFolders &folders, const QString &requestId, const char *step)
{
    // All processes of a test take their environment from the same folders, which is how they find
    // each other's requests, marks and socket.
    QProcessEnvironment environment = folders.environment();
    // With a null step the variable is not set at all, so the hand-over runs through without
    // stopping.
    if (step != nullptr)
        environment.insert(QStringLiteral("ZORVEL_OVRIK_HAND_OVER_STOP"), QString::fromLatin1(step));
    second.setProcessEnvironment(environment);
    watchViewerStderr(second);
    second.start(builtViewerProgram(), { QStringLiteral("--ovrik-bridge-background"), folders.request(requestId) });
}

// 'T' is the state Linux reports for a process stopped by a signal. Such a process is still alive,
// so it can be made to go on later with SIGCONT.
bool heldStillInTime(const QProcess &process)
{
    return QTest::qWaitFor([&] { return processState(process.processId()) == 'T'; }, 120000);
}

// The exit status is checked before the code, because QProcess gives no valid exit code for a
// process that crashed.
bool endedWithExitCodeZero(QProcess &process)
{
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A plain start that shows its window and ends: it answers what viewers that have gone left.
bool runOnePlainStart(const OvrikLaunchFolders &folders)
{
    // Returns only after the process has ended, so what the start did can be checked at once, and
    // a second call is a separate, later start.
    QProcessEnvironment environment = folders.environment();
    environment.insert(QStringLiteral("ZORVEL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    QProcess start;
    start.setProcessEnvironment(environment);
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(builtViewerProgram(), QStringList {});
    return start.waitForStarted() && endedWithExitCodeZero(start);
}

// The receipt's status; empty without a receipt.
std::string statusOf(const OvrikLaunchFolders &folders, const QString &requestId)
{
    const nlohmann::ordered_json receipt = folders.receiptOf(requestId);
    return receipt.is_object() ? receipt.value("status", "") : std::string();
}

// A file that cannot be opened gives empty bytes, so a missing mark shows up as a failed
// comparison.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a mark and, for a positive age, moves its access and modification times back by that many
// seconds. With 0 the file keeps the time of writing. The age matters for marks that carry no
// start time.
void writeMarkWrittenAgo(const QString &path, const QByteArray &bytes, qint64 secondsAgo)
{
    writeRequestFile(path, bytes);
    if (secondsAgo > 0) {
        const timespec times[2] { { ::time(nullptr) - secondsAgo, 0 }, { ::time(nullptr) - secondsAgo, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
}

} // namespace

// A second start is stopped in the middle of handing its request to a running viewer, that viewer
// goes away in one of four ways, and the second start is then let go on. However the viewer ended,
// there must be exactly one receipt and no mark left.
TEST(ViewerOvrikHandOver, AHandOverThatCannotReachTheViewerAfterItWasMarkedIsAnsweredOnce)
{
    enum class End { terminated, windowClosed, killedAndStartedAgain, refusedAndTerminated };
    struct EndCase
    {
        const char *name;
        End end;
    };
    const EndCase cases[] = { { "the viewer terminated", End::terminated },
        { "the viewer's window closed", End::windowClosed },
        { "the viewer killed and a new one started", End::killedAndStartedAgain },
        { "refused by a full channel, then the viewer terminated", End::refusedAndTerminated } };
    for (const EndCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        OvrikLaunchFolders folders;
        // Made before any viewer starts, so that the count covers the writes of all processes of
        // this round.
        ReceiptWrites writes(folders.store().requests());
        ASSERT_TRUE(writes.watching);
        std::unique_ptr<VirtualXDisplay> display;
        // Closing a window needs a real window manager, so this row alone runs on a virtual
        // display.
        if (entry.end == End::windowClosed) {
            display = std::make_unique<VirtualXDisplay>();
            if (!display->usable()) {
                std::fprintf(stderr, "window row left out: needs Xvfb, openbox and xdotool\n");
                // Without the tools only this row is left out; the other three still run.
                continue;
            }
        }
        QProcess running;
        ASSERT_TRUE(folders.startOwner(
            running, display ? std::optional(display->environment(folders.environment())) : std::nullopt));
        if (display) {
            // The window has to be up before it can be closed from outside.
            ASSERT_TRUE(display->showsWindowOf(running.processId()));
        }
        writeRequestFile(folders.request(kLaunchRequestId), syncRequestBytes());
        std::vector<std::unique_ptr<IdlePeer>> idle;
        if (entry.end == End::refusedAndTerminated) {
            // The connections are held open without sending anything, to take up the viewer's
            // channel so that the hand-over is refused.
            for (int i = 0; i < 40; ++i)
                idle.push_back(std::make_unique<IdlePeer>(WindowsOvrikBridge::socketPath(folders.runtime())));
        }

        // Held still with its mark written and its line not sent (or, refused, with its answer read).
        QProcess second;
        // The refused start is stopped after it has read the refusal, the others once their mark
        // is written but their line is not yet sent.
        startHandingOver(second, folders, kLaunchRequestId, entry.end == End::refusedAndTerminated ? "answered" : "marked");
        ASSERT_TRUE(second.waitForStarted());
        // The viewer may be ended only once the second start is known to stand still; otherwise
        // the line could still reach it and the case would not be tested.
        ASSERT_TRUE(heldStillInTime(second));

        // Started in the killed row alone. In the others it stays in the state NotRunning, which
        // the clean-up below relies on.
        QProcess next;
        switch (entry.end) {
        case End::terminated:
        case End::refusedAndTerminated:
            ASSERT_EQ(::kill(pid_t(running.processId()), SIGTERM), 0);
            break;
        case End::windowClosed:
            ASSERT_TRUE(display->closeWindowOf(running.processId()));
            break;
        case End::killedAndStartedAgain:
            // SIGKILL gives the viewer no chance to finish or tidy anything, unlike the SIGTERM
            // above.
            ASSERT_EQ(::kill(pid_t(running.processId()), SIGKILL), 0);
            break;
        }
        ASSERT_TRUE(running.waitForFinished(120000));
        if (entry.end == End::killedAndStartedAgain) {
            ASSERT_TRUE(folders.startOwner(next));
            // The new viewer has to answer before the stopped start goes on. That start then meets
            // a request which already has its receipt, and the count of one below shows that it
            // adds no second one.
            ASSERT_TRUE(QTest::qWaitFor([&] { return folders.receiptOf(kLaunchRequestId).is_object(); }, 120000));
        }
        idle.clear();

        // Let go on, the line cannot go: this start answers or runs the request only if nobody has.
        ASSERT_EQ(::kill(pid_t(second.processId()), SIGCONT), 0);
        EXPECT_TRUE(endedWithExitCodeZero(second));
        // The new viewer is ended before the count, so it cannot write another receipt afterwards.
        if (next.state() != QProcess::NotRunning) {
            ::kill(pid_t(next.processId()), SIGTERM);
            ASSERT_TRUE(next.waitForFinished(120000));
        }
        // Zero would mean a lost request and two a request answered by both sides. Looking at the
        // receipt file alone would not show the second case, since a later write could replace the
        // first.
        EXPECT_EQ(writes.of(kLaunchRequestId), 1);
        EXPECT_EQ(statusOf(folders, kLaunchRequestId), "pending");
        EXPECT_FALSE(QFileInfo::exists(folders.claim(kLaunchRequestId)));
    }
}

// Lays out marks whose owners are gone, replaced, impossible or alive, and runs plain starts over
// them. A start must answer a request whose owner no longer runs and leave one whose owner does,
// because the owner may still answer it.
TEST(ViewerOvrikHandOver, AMarkIsAnsweredByTheNextStartOnceNoProcessRunsAsItsOwner)
{
    OvrikLaunchFolders folders;
    ReceiptWrites writes(folders.store().requests());
    ASSERT_TRUE(writes.watching);
    // A real hand-over to a viewer held still, which is then killed; its id goes to another process
    // (below): what the mark names is the id of that process, started later.
    const QString handedId = QStringLiteral("6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6aff");
    // This id ends in "ff", while the ids made for the cases below end in 00 to 07, so they cannot
    // collide.
    writeRequestFile(folders.request(handedId), syncRequestBytes(handedId));
    {
        QProcess running;
        ASSERT_TRUE(folders.startOwner(running));
        ASSERT_TRUE(folders.handOverToAStoppedViewer(running, handedId));
        const qint64 ownerId = running.processId();
        ASSERT_EQ(::kill(pid_t(ownerId), SIGKILL), 0);
        ASSERT_TRUE(running.waitForFinished(120000));
        // The second field of a mark is the owner's process id. It is trimmed because it may be
        // the last field and carry the newline.
        ASSERT_EQ(fileBytes(folders.claim(handedId)).split(' ').value(1).trimmed(), QByteArray::number(ownerId))
            << "the hand-over is marked";
    }

    // An unrelated process: the id that the marks below name.
    QProcess unrelated;
    unrelated.start(QStringLiteral("sleep"), { QStringLiteral("600") });
    ASSERT_TRUE(unrelated.waitForStarted());
    // A shared_ptr calls its deleter even for a null pointer, so the process is ended also when an
    // ASSERT leaves the test early. It is declared after `unrelated` and therefore destroyed
    // before it.
    const std::shared_ptr<void> endsWithTheTest(nullptr, [&unrelated](void *) {
        unrelated.kill();
        unrelated.waitForFinished();
    });
    // An identity is a process id together with a start time, since the id alone can be given to
    // another process later.
    const std::optional<OvrikProcessIdentity> other = OvrikProcessIdentity::of(unrelated.processId());
    ASSERT_TRUE(other);
    const QByteArray otherId = QByteArray::number(other->pid);
    QFile limit(QStringLiteral("/proc/sys/kernel/pid_max"));
    ASSERT_TRUE(limit.open(QIODevice::ReadOnly));
    // One above the kernel's limit: with a limit of 4194304 this is 4194305, an id no process can
    // have.
    const QByteArray beyondLimit = QByteArray::number(limit.readAll().trimmed().toLongLong() + 1);

    {
        // Only the id is replaced, and any further fields stay those of the killed viewer. The
        // mark now names a living process that is not the one it was written for.
        QList<QByteArray> fields = fileBytes(folders.claim(handedId)).trimmed().split(' ');
        fields[1] = otherId;
        writeRequestFile(folders.claim(handedId), fields.join(' ') + '\n');
    }
    struct MarkCase
    {
        const char *name;
        QByteArray mark;
        // How long ago the mark was written.
        qint64 secondsAgo;
        // Answered while the unrelated process runs.
        bool answered;
    };
    // A mark is "1", the process id and optionally the start time. With a start time, one tick of
    // difference already means another process. Without it the age decides: a mark from an hour
    // ago is older than the process just started. The large ids guard against narrowing to 32
    // bits, where 2^32-1 and 2^63-1 become -1 and 2^32 becomes 0, values that kill() takes for
    // groups of processes and that would look alive.
    const MarkCase cases[] = {
        { "the owner's id runs another process", "1 " + otherId + ' ' + QByteArray::number(other->startTime + 1),
            0, true },
        { "an older mark, its owner's id runs a process started later", "1 " + otherId, 3600, true },
        { "an owner of 2^32-1", "1 4294967295", 0, true },
        { "an owner of 2^32", "1 4294967296", 0, true },
        { "an owner of 2^63-1", "1 9223372036854775807", 0, true },
        { "an owner beyond the highest process id", "1 " + beyondLimit, 0, true },
        { "a living owner", "1 " + otherId + ' ' + QByteArray::number(other->startTime), 0, false },
        { "an older mark of a living owner", "1 " + otherId, 0, false },
    };
    QStringList ids;
    for (const MarkCase &entry : cases) {
        // The number is padded to two digits, so the fourth case gets "03". The id is made before
        // it is appended, which keeps ids[i] and cases[i] in step.
        const QString id = QStringLiteral("6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a%1").arg(ids.size(), 2, 10, QChar(u'0'));
        ids.append(id);
        writeRequestFile(folders.request(id), syncRequestBytes(id));
        writeMarkWrittenAgo(folders.claim(id), entry.mark + '\n', entry.secondsAgo);
    }
    // One start has to deal with all marks, so a mark it leaves alone must not keep it from the
    // others.
    ASSERT_TRUE(runOnePlainStart(folders));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(writes.of(ids[i]), cases[i].answered ? 1 : 0);
        // The mark stays exactly where the owner still lives, which leaves the request to that
        // owner.
        EXPECT_EQ(QFileInfo::exists(folders.claim(ids[i])), !cases[i].answered);
        if (cases[i].answered) {
            EXPECT_EQ(statusOf(folders, ids[i]), "pending");
        }
    }
    EXPECT_EQ(writes.of(handedId), 1) << "the handed-over request whose owner's id was taken";
    EXPECT_FALSE(QFileInfo::exists(folders.claim(handedId)));

    // Once the unrelated process has ended, the marks that named it are answered too, each once.
    unrelated.kill();
    // Waiting also collects the ended child. Until then it would remain in the process table under
    // its id.
    ASSERT_TRUE(unrelated.waitForFinished());
    ASSERT_TRUE(runOnePlainStart(folders));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The count covers both starts: requests answered by the first must not be answered again,
        // and the two left over get their only receipt now.
        EXPECT_EQ(writes.of(ids[i]), 1);
        EXPECT_FALSE(QFileInfo::exists(folders.claim(ids[i])));
    }
    EXPECT_EQ(writes.of(handedId), 1);
}

// Puts four kinds of unreadable entry in place of a request, once for the start itself and once
// for a viewer that is already running. Both ways must give the same single error receipt and
// leave the entry in place.
TEST(ViewerOvrikHandOver, ARequestEntryThatCannotBeReadGetsOneErrorReceiptThatSaysWhy)
{
    enum class Entry { othersFile, link, folder, fifo };
    struct EntryCase
    {
        const char *name;
        Entry entry;
        const char *code;
        const char *message;
    };
    const EntryCase cases[] = {
        { "a file this user may not read", Entry::othersFile, "invalid_request",
            "Zahteve povezave Ovrik ni mogoče prebrati, ker datoteka ni dostopna temu uporabniku. Zaženi Ovrik kot "
            "isti uporabnik kot Zorvel Viewer, nato ponovi zahtevo." },
        { "a link to a request elsewhere", Entry::link, "invalid_path", "Zahteva mora biti v zasebni mapi povezave Ovrik." },
        { "a folder", Entry::folder, "invalid_path", "Zahteva mora biti v zasebni mapi povezave Ovrik." },
        { "a fifo", Entry::fifo, "invalid_path", "Zahteva mora biti v zasebni mapi povezave Ovrik." },
    };
    // As root the viewer may read any file: it runs without that power here.
    const auto withoutReadingAnyFile = [](QProcess &process) {
        // The modifier runs in the child between fork and exec. Capabilities dropped from the
        // bounding set cannot be gained at exec, so even a viewer started by root is bound by file
        // modes. For an ordinary user the calls change nothing, and modes apply anyway.
        process.setChildProcessModifier([] {
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        });
    };
    for (const bool handedOver : { false, true }) {
        for (const EntryCase &entry : cases) {
            SCOPED_TRACE(entry.name);
            SCOPED_TRACE(handedOver ? "handed to a running viewer" : "run by the start itself");
            OvrikLaunchFolders folders;
            ReceiptWrites writes(folders.store().requests());
            ASSERT_TRUE(writes.watching);
            const QString request = folders.request(kLaunchRequestId);
            const QString elsewhere = folders.temporary.path() + QStringLiteral("/elsewhere.json");
            // A valid request that can be read, so the link is refused for being a link and not
            // for what it leads to.
            writeRequestFile(elsewhere, syncRequestBytes());
            const QByteArray path = QFile::encodeName(request);
            switch (entry.entry) {
            case Entry::othersFile:
                writeRequestFile(request, syncRequestBytes());
                if (::geteuid() == 0) {
                    ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
                }
                // As root the file belongs to another user and 0600 shuts the viewer out.
                // Otherwise the file is the user's own, and mode 0 takes away even the owner's
                // access.
                ASSERT_EQ(::chmod(path.constData(), ::geteuid() == 0 ? 0600 : 0), 0);
                break;
            case Entry::link:
                ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), path.constData()), 0);
                break;
            case Entry::folder:
                ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
                break;
            case Entry::fifo:
                // Opening a fifo for reading normally blocks until there is a writer, and here
                // there is none. A viewer that simply opened the entry would hang, and the waits
                // below would run out.
                ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
                break;
            }

            QProcess running;
            if (handedOver) {
                // The running viewer needs the same restriction as the start, since in this round
                // it may be the one that reads the entry. It has to be set before the process
                // starts.
                withoutReadingAnyFile(running);
                ASSERT_TRUE(folders.startOwner(running));
            }
            QProcess start;
            withoutReadingAnyFile(start);
            startHandingOver(start, folders, kLaunchRequestId, nullptr);
            ASSERT_TRUE(start.waitForStarted());
            EXPECT_TRUE(endedWithExitCodeZero(start));
            // After a hand-over the receipt may come from the other process, possibly later than
            // the end of this start, so it is waited for.
            ASSERT_TRUE(QTest::qWaitFor([&] { return writes.of(kLaunchRequestId) > 0; }, 120000));
            if (handedOver) {
                ::kill(pid_t(running.processId()), SIGTERM);
                // The running viewer has ended before the receipts are counted, so a late second
                // one would be included.
                ASSERT_TRUE(running.waitForFinished(120000));
            }

            EXPECT_EQ(writes.of(kLaunchRequestId), 1);
            const nlohmann::ordered_json receipt = folders.receiptOf(kLaunchRequestId);
            ASSERT_TRUE(receipt.is_object());
            EXPECT_EQ(receipt.value("status", ""), "error");
            EXPECT_EQ(receipt.value("code", ""), entry.code);
            // The message is compared in full, as it is what tells the user the reason; only the
            // unreadable file gets the advice about running as the same user.
            EXPECT_EQ(receipt.value("message", ""), entry.message);
            EXPECT_FALSE(QFileInfo::exists(folders.claim(kLaunchRequestId)));
            // The entry and what a link leads to are left as they were.
            EXPECT_EQ(fileBytes(elsewhere), syncRequestBytes());
            struct stat status {};
            // lstat does not follow links, so for the link this checks the link itself and not its
            // target.
            EXPECT_EQ(::lstat(path.constData(), &status), 0);
        }
    }
}
