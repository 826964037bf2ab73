// One property of the real program, whatever the timing: every request that Ovrik hands to a start
// gets exactly one receipt, and once every viewer has gone and one more has started, no claim or
// mark is left. Rounds of random starts (viewers, and starts with a random request, some held still
// at a step of their hand-over), stops, ends, kills and, where the system lets the test choose
// process ids, the id of a killed viewer given to another process.
//
// ZORVEL_OVRIK_STRESS_STARTS sets how many starts run (the suite runs few; scripts/ovrik-stress.sh
// many), ZORVEL_OVRIK_STRESS_SEED repeats a run; the seed is printed with every failure.

#include "tests/support/ovrik_receipt_writes.h"
#include "tests/workspace/ovrik_launch_folders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <memory>
#include <random>
#include <vector>

using namespace ovrik_launch;

namespace {

constexpr int kSuiteStarts = 80;

int stressSetting(const char *variable, int fallback)
{
    bool isNumber = false;
    const int value = qEnvironmentVariableIntValue(variable, &isNumber);
    return isNumber && value > 0 ? value : fallback;
}

// Gives the next new process the id `pid` where this process may choose it: only as the first
// process of a pid namespace of its own (as scripts/ovrik-stress.sh runs it), never the system's.
// Whether it did.
bool startUnderId(QProcess &process, qint64 pid)
{
    if (::getpid() != 1)
        return false;
    QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    if (!last.open(QIODevice::WriteOnly) || last.write(QByteArray::number(pid - 1)) <= 0)
        return false;
    last.close();
    process.start(QStringLiteral("sleep"), { QStringLiteral("3600") });
    return process.waitForStarted() && process.processId() == pid;
}

struct StressCounts
{
    int starts = 0;
    int requests = 0;
    int heldStill = 0;
    int stops = 0;
    int ends = 0;
    int kills = 0;
    int reusedIds = 0;
    int rounds = 0;
};

} // namespace

TEST(ViewerOvrikStress, EveryRequestGetsExactlyOneReceiptWhateverHappensMeanwhile)
{
    const int total = stressSetting("ZORVEL_OVRIK_STRESS_STARTS", kSuiteStarts);
    const quint64 seed = qEnvironmentVariableIsSet("ZORVEL_OVRIK_STRESS_SEED")
        ? qgetenv("ZORVEL_OVRIK_STRESS_SEED").toULongLong()
        : std::random_device {}();
    SCOPED_TRACE(testing::Message() << "ZORVEL_OVRIK_STRESS_SEED=" << seed);
    std::mt19937_64 random(seed);
    const auto chance = [&](int percent) { return int(random() % 100) < percent; };
    const auto pick = [&](std::size_t count) { return std::size_t(random() % count); };

    OvrikLaunchFolders folders;
    ReceiptWrites writes(folders.store().requests());
    ASSERT_TRUE(writes.watching);
    StressCounts counts;
    QElapsedTimer clock;
    clock.start();
    const auto startAt = [&](QProcess &process, const QStringList &arguments, const QProcessEnvironment &environment) {
        process.setProcessEnvironment(environment);
        watchViewerStderr(process);
        process.start(builtViewerProgram(), arguments);
        ++counts.starts;
        return process.waitForStarted();
    };

    while (counts.starts < total && !HasFailure()) {
        ++counts.rounds;
        // Viewers started without a request, which the round stops, ends and kills; starts with a
        // request, left to end by themselves (some held still at a step and let go on later).
        std::vector<std::unique_ptr<QProcess>> viewers;
        std::vector<std::unique_ptr<QProcess>> starts;
        std::vector<std::unique_ptr<QProcess>> others;
        QStringList requestIds;
        const auto running = [](const std::vector<std::unique_ptr<QProcess>> &processes) {
            std::vector<QProcess *> living;
            for (const auto &process : processes)
                if (process->state() != QProcess::NotRunning)
                    living.push_back(process.get());
            return living;
        };

        const int steps = 3 + int(pick(10));
        for (int step = 0; step < steps && counts.starts < total; ++step) {
            // Each round begins with a viewer.
            const int action = step == 0 ? 0 : int(pick(10));
            if (action <= 1 && running(viewers).size() < 2) {
                auto &viewer = viewers.emplace_back(std::make_unique<QProcess>());
                ASSERT_TRUE(startAt(*viewer, {}, folders.environment()));
                // Now and then its channel is up before anything else happens.
                if (chance(50)) {
                    ASSERT_TRUE(QTest::qWaitFor(
                        [&] { return QFileInfo::exists(WindowsOvrikBridge::socketPath(folders.runtime()))
                                  || viewer->state() == QProcess::NotRunning; },
                        120000));
                }
            } else if (action <= 5) {
                const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                requestIds.append(id);
                ++counts.requests;
                // Every third one cannot be read: it is answered "error" at once.
                writeRequestFile(folders.request(id), chance(33) ? QByteArray("{not a request") : syncRequestBytes(id));
                QProcessEnvironment environment = folders.environment();
                const int hold = int(pick(100));
                if (hold < 50) {
                    environment.insert(QStringLiteral("ZORVEL_OVRIK_HAND_OVER_STOP"),
                        hold < 35 ? QStringLiteral("marked") : QStringLiteral("answered"));
                    ++counts.heldStill;
                }
                auto &start = starts.emplace_back(std::make_unique<QProcess>());
                // Hidden, so that a start that runs the request itself ends by itself.
                ASSERT_TRUE(startAt(*start, { QStringLiteral("--ovrik-bridge-background"), folders.request(id) },
                    environment));
                if (chance(50)) {
                    ASSERT_TRUE(QTest::qWaitFor([&] {
                        return start->state() == QProcess::NotRunning || processState(start->processId()) == 'T';
                    }, 120000));
                }
            } else if (const std::vector<QProcess *> living = running(viewers); !living.empty()) {
                QProcess *viewer = living[pick(living.size())];
                const pid_t pid = pid_t(viewer->processId());
                if (action == 6) {
                    ++counts.stops;
                    ::kill(pid, processState(pid) == 'T' ? SIGCONT : SIGSTOP);
                } else if (action == 7) {
                    ++counts.ends;
                    ::kill(pid, SIGTERM);
                    ::kill(pid, SIGCONT);
                } else {
                    ++counts.kills;
                    ::kill(pid, SIGKILL);
                    ASSERT_TRUE(viewer->waitForFinished(120000));
                    // Its id runs another process now, where the test can choose ids.
                    auto &other = others.emplace_back(std::make_unique<QProcess>());
                    counts.reusedIds += startUnderId(*other, pid) ? 1 : 0;
                }
            }
            // Starts held still go on at random moments.
            for (QProcess *start : running(starts)) {
                if (processState(start->processId()) == 'T' && chance(25))
                    ::kill(pid_t(start->processId()), SIGCONT);
            }
        }

        // The round ends: the viewers are ended, the starts go on and end by themselves; the viewers
        // first or last, so that starts held still find the viewer they marked gone or there.
        const auto endViewers = [&] {
            for (QProcess *viewer : running(viewers)) {
                ::kill(pid_t(viewer->processId()), SIGTERM);
                ::kill(pid_t(viewer->processId()), SIGCONT);
                if (!viewer->waitForFinished(120000))
                    return false;
            }
            return true;
        };
        const bool viewersFirst = chance(70);
        if (viewersFirst) {
            ASSERT_TRUE(endViewers());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QProcess *start : running(starts))
                ::kill(pid_t(start->processId()), SIGCONT);
            return running(starts).empty();
        }, 300000));
        if (!viewersFirst) {
            ASSERT_TRUE(endViewers());
        }
        for (const auto &start : starts) {
            EXPECT_EQ(start->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(start->exitCode(), 0);
        }
        // One more start answers what killed viewers left, while other processes may run under
        // their ids.
        QProcess last;
        QProcessEnvironment environment = folders.environment();
        environment.insert(QStringLiteral("ZORVEL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        ASSERT_TRUE(startAt(last, {}, environment));
        ASSERT_TRUE(last.waitForFinished(120000));
        EXPECT_EQ(last.exitCode(), 0);
        for (const QString &id : requestIds)
            EXPECT_EQ(writes.of(id), 1) << "request " << id.toStdString() << " of round " << counts.rounds;
        const QStringList left = QDir(folders.store().folder()).entryList({ QStringLiteral("request-*.lock") },
            QDir::AllEntries | QDir::Hidden | QDir::System);
        EXPECT_EQ(left, QStringList {}) << "round " << counts.rounds;
        for (const auto &other : others) {
            other->kill();
            other->waitForFinished();
        }
        // Long runs say how far they are.
        if (total > kSuiteStarts && counts.rounds % 20 == 0) {
            std::printf("ovrik stress: %d of %d starts, %d rounds, %d requests, %d kills, %d ids reused, %lld s\n",
                counts.starts, total, counts.rounds, counts.requests, counts.kills, counts.reusedIds,
                clock.elapsed() / 1000);
            std::fflush(stdout);
        }
    }
    std::printf("ovrik stress: seed %llu, %d starts in %d rounds, %d requests (%d held still at a hand-over step), "
                "%d stops, %d ends, %d kills, %d ids reused, %lld s\n",
        static_cast<unsigned long long>(seed), counts.starts, counts.rounds, counts.requests, counts.heldStill,
        counts.stops, counts.ends, counts.kills, counts.reusedIds, clock.elapsed() / 1000);
    std::fflush(stdout);
}
