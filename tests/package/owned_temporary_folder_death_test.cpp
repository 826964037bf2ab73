// A process that dies at any step of making, deleting or cleaning up a temporary folder leaves
// nothing the next start's cleanup keeps, and the cleanup never takes a folder still being made.
//
// The child dies (or stops) right after the libc call it was told of: this program's own mkdtemp,
// flock, unlink and unlinkat pass every call on and check the armed step after it.

#include "src/package/owned_temporary_folder.h"
#include "tests/support/await_blocking.h"
#include "tests/support/child_test_process.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char *const kTaskVariable = "ZORVEL_FOLDER_DEATH_TASK";

// The step a child dies or stops after: the first call of `function` whose path's last part starts
// with `prefix`.
struct ArmedStep
{
    std::atomic<const char *> function { nullptr };
    QByteArray prefix;
    int signal = SIGKILL;
};
ArmedStep g_step;

void arm(const QByteArray &function, const QByteArray &prefix, int signal)
{
    static QByteArray name;
    name = function;
    g_step.prefix = prefix;
    g_step.signal = signal;
    g_step.function.store(name.constData());
}

void afterCall(const char *function, const char *path)
{
    const char *armed = g_step.function.load();
    if (armed == nullptr || std::strcmp(armed, function) != 0)
        return;
    const char *slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    const char *name = slash != nullptr ? slash + 1 : (path != nullptr ? path : "");
    if (std::strncmp(name, g_step.prefix.constData(), std::size_t(g_step.prefix.size())) != 0)
        return;
    if (g_step.function.exchange(nullptr) == armed)
        ::raise(g_step.signal);
}

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Runs `call`, then the armed step's check, keeping the call's errno.
template <typename Call>
auto passOn(const char *function, const char *path, Call call)
{
    const auto result = call();
    const int error = errno;
    afterCall(function, path);
    errno = error;
    return result;
}

} // namespace

extern "C" {

char *mkdtemp(char *pattern) noexcept
{
    static const auto real = next<char *(*)(char *)>("mkdtemp");
    return passOn("mkdtemp", pattern, [&] { return real(pattern); });
}

int flock(int descriptor, int operation) noexcept
{
    static const auto real = next<int (*)(int, int)>("flock");
    return passOn("flock", nullptr, [&] { return real(descriptor, operation); });
}

int unlink(const char *path) noexcept
{
    static const auto real = next<int (*)(const char *)>("unlink");
    return passOn("unlink", path, [&] { return real(path); });
}

int unlinkat(int directory, const char *path, int flags) noexcept
{
    static const auto real = next<int (*)(int, const char *, int)>("unlinkat");
    return passOn("unlinkat", path, [&] { return real(directory, path, flags); });
}

} // extern "C"

namespace {

// A folder as a viewer fills it: files and a subfolder.
void fill(const QString &folder)
{
    for (const QString &name : { QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("sub/c.jpg") }) {
        QDir().mkpath(QFileInfo(folder + u'/' + name).absolutePath());
        QFile file(folder + u'/' + name);
        if (file.open(QIODevice::WriteOnly))
            file.write("image");
    }
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The single-letter state of process `id` in /proc ('T' stopped).
char processState(qint64 id)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() ? line[end + 2] : '?';
}

} // namespace

// Child: "<task>|<function>|<prefix>|<signal>" in the TMPDIR it was given. create: makes a folder,
// then says "made" and deletes it; stale: makes and fills a folder and is killed; clean: removes
// stale folders; release: makes, fills and deletes a folder. The step is armed before the work.
TEST(OwnedTemporaryFolderDeathChild, DoesItsTaskUntilItsStep)
{
    const QStringList task = ChildTestProcess::task(kTaskVariable);
    if (task.size() != 4)
        GTEST_SKIP() << "runs only as a child of the temporary folder death tests";
    const QString &kind = task[0];
    const auto armStep = [&] { arm(task[1].toLatin1(), task[2].toLatin1(), task[3].toInt()); };
    if (kind == u"create") {
        armStep();
        const auto folder = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-"));
        fill(folder->directory());
        EXPECT_TRUE(QFile::exists(folder->directory() + QStringLiteral("/sub/c.jpg")));
        EXPECT_TRUE(QFile::exists(folder->directory() + u'/' + QLatin1String(OwnedTemporaryFolder::kLockFileName)));
        std::fputs("made\n", stdout);
        std::fflush(stdout);
        awaitBlocking(folder->release());
    } else if (kind == u"stale") {
        const auto folder = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-"));
        fill(folder->directory());
        ::raise(SIGKILL);
    } else if (kind == u"clean") {
        armStep();
        removeStaleTemporaryFolders();
    } else if (kind == u"release") {
        const auto folder = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-"));
        fill(folder->directory());
        armStep();
        awaitBlocking(folder->release());
    }
}

namespace {

// Runs the child task in the current TMPDIR; whether it was killed.
bool killedChild(const QString &kind, const QString &function = {}, const QString &prefix = {})
{
    ChildTestProcess child(kTaskVariable, "OwnedTemporaryFolderDeathChild.DoesItsTaskUntilItsStep",
        { kind, function, prefix, QString::number(SIGKILL) });
    return child.process.waitForFinished(120000) && child.process.exitStatus() == QProcess::CrashExit;
}

} // namespace

TEST(OwnedTemporaryFolderDeath, WhatAProcessKilledAtAnyStepLeavesIsRemovedByTheNextStart)
{
    const struct
    {
        const char *name;
        const char *task;
        const char *function;
        const char *prefix;
        // A folder a killed viewer left, for the task to remove.
        bool staleBefore;
    } cases[] = {
        { "killed right after making its folder", "create", "mkdtemp", "zorvel-", false },
        { "killed before its lock file was in place", "create", "flock", "", false },
        { "killed while deleting its own folder", "release", "unlink", ".zorvel-lock", false },
        { "killed while removing a killed viewer's folder", "clean", "unlinkat", ".zorvel-lock", true },
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        ScopedTemporaryFolder temporary;
        // A living viewer's folder, in use throughout.
        const auto living = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-"));
        fill(living->directory());
        const QStringList livingEntries = entries(living->directory());
        if (entry.staleBefore) {
            ASSERT_TRUE(killedChild(QStringLiteral("stale")));
        }

        ASSERT_TRUE(killedChild(QString::fromLatin1(entry.task), QString::fromLatin1(entry.function),
            QString::fromLatin1(entry.prefix)));
        ASSERT_GT(entries(temporary.path()).size(), 1) << "the killed process left a folder";

        removeStaleTemporaryFolders();
        EXPECT_EQ(entries(temporary.path()), QStringList { QFileInfo(living->directory()).fileName() });
        EXPECT_EQ(entries(living->directory()), livingEntries);
    }
}

TEST(OwnedTemporaryFolderDeath, AFolderStillBeingMadeIsLeftToItsMaker)
{
    ScopedTemporaryFolder temporary;
    // Stopped right after it locked what it made, before its lock file is in place.
    ChildTestProcess maker(kTaskVariable, "OwnedTemporaryFolderDeathChild.DoesItsTaskUntilItsStep",
        { QStringLiteral("create"), QStringLiteral("flock"), QString(), QString::number(SIGSTOP) });
    ASSERT_TRUE(maker.process.waitForStarted());
    for (int waited = 0; waited < 120000 && processState(maker.process.processId()) != 'T'; waited += 5)
        QThread::msleep(5);
    ASSERT_EQ(processState(maker.process.processId()), 'T');
    const QStringList made = entries(temporary.path());
    ASSERT_EQ(made.size(), 1);

    removeStaleTemporaryFolders();
    EXPECT_EQ(entries(temporary.path()), made);

    // Let go on, it gets its folder with its files and lock file.
    ::kill(pid_t(maker.process.processId()), SIGCONT);
    EXPECT_TRUE(maker.succeeded());
    EXPECT_TRUE(maker.process.readAllStandardOutput().contains("made\n"));
    EXPECT_EQ(entries(temporary.path()), QStringList {});
}
