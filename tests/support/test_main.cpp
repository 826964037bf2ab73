// Shared test main: a Qt application object exists for every test, on the offscreen platform
// unless the caller chose another one, so test discovery works without a display.
#include ZORVEL_TEST_APP_HEADER

#include "contract/viewer_memory_policy.h"
#include "contract/viewer_worker_pool.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#if !defined(__SANITIZE_ADDRESS__)
#include <execinfo.h>
#include <unistd.h>
#endif

#ifdef ZORVEL_TEST_REGISTER_FONTS
#include "resources/bundled_fonts.h"
#endif

#ifdef ZORVEL_TEST_APPLICATION_LOOK
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"
#endif

namespace {

// Qt's words when an object is used from a thread it does not belong to: a fault of the program, so
// the running test fails (the message still goes to stderr).
constexpr std::array kThreadAffinityWarnings {
    "Cannot set parent, new parent is in a different thread",
    "Timers cannot be stopped from another thread",
    "Timers cannot be started from another thread",
    "Timers can only be used with threads started with QThread",
    "Cannot create children for a parent that is in a different thread",
    "Cannot send events to objects owned by a different thread",
    "Cannot send posted events for objects in another thread",
    "It is not safe to use pixmaps outside the GUI thread",
    "It is not safe to use text and fonts outside the gui thread",
    "Socket notifiers cannot be enabled or disabled from another thread",
    "is not the object's thread",
    "Destroyed while thread is still running",
    "Possibly trying to stop from a different thread",
};

QtMessageHandler g_passOn = nullptr;
// Warnings of that kind outside any test (before the first or after the last one).
std::atomic<int> g_strayThreadWarnings { 0 };

bool isThreadAffinityWarning(const QString &message)
{
    for (const char *words : kThreadAffinityWarnings)
        if (message.contains(QLatin1String(words)))
            return true;
    return false;
}

void failOnThreadAffinityWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_passOn)
        g_passOn(type, context, message);
    if (type == QtDebugMsg || type == QtInfoMsg || !isThreadAffinityWarning(message))
        return;
    // Google Test takes failures from any thread.
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << "Qt warned of an object used from the wrong thread: " << message.toStdString();
    else
        ++g_strayThreadWarnings;
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// A crash prints its stack (addresses resolve with `addr2line -f -C -e <program>`), so that a rare one
// in a loaded run can be found; the sanitizers print their own.
void printStackAndCrash(int signal)
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    static const char heading[] = "\nThe test program crashed; its stack:\n";
    (void)!write(STDERR_FILENO, heading, sizeof heading - 1);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace
#endif

int main(int argc, char **argv)
{
    // The allocator set up as the viewer's main does it, before any thread starts.
    viewerKeepFreedMemoryForReuse();
#if !defined(__SANITIZE_ADDRESS__)
    for (const int signal : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        std::signal(signal, printStackAndCrash);
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ZORVEL_TEST_APP app(argc, argv);
#ifdef ZORVEL_TEST_REGISTER_FONTS
    if (!registerBundledFonts())
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
#endif
#ifdef ZORVEL_TEST_APPLICATION_LOOK
    // Pictures for a person to look at show the application's look: its theme and style sheet. Only
    // runs that ask for pictures get it, so the ordinary runs are untouched.
    if (!qEnvironmentVariable("ZORVEL_TEST_SCREENSHOTS").trimmed().isEmpty()
        || !qEnvironmentVariable("ZORVEL_TEST_SCREEN_CAPTURES").trimmed().isEmpty())
        applyViewerOvrikTheme(app, buildViewerOvrikTheme(PelvarBrightness::light));
#endif
    g_passOn = qInstallMessageHandler(failOnThreadAffinityWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // Work still running on the thread pools (photo decoding, background drawing) ends before the
    // application object and its fonts go.
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    if (g_strayThreadWarnings.load() > 0) {
        std::fprintf(stderr, "Qt warned %d times of an object used from the wrong thread outside a test.\n",
            g_strayThreadWarnings.load());
        result = 1;
    }
    return result;
}
