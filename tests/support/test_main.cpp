// Shared test main: a Qt application object exists for every test, on the offscreen platform
// unless the caller chose another one, so test discovery works without a display.
#include ZORVEL_TEST_APP_HEADER

#include "contract/viewer_memory_policy.h"
#include "contract/viewer_worker_pool.h"
#include "tests/support/qt_fault_warnings.h"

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

QtMessageHandler g_passOn = nullptr;
// Warnings of a fault outside any test (before the first or after the last one).
std::atomic<int> g_strayFaultWarnings { 0 };

void failOnFaultWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_passOn)
        g_passOn(type, context, message);
    if (type == QtDebugMsg || type == QtInfoMsg || !isQtFaultWarning(message))
        return;
    // Google Test takes failures from any thread.
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << "Qt warned of a fault (an object used from the wrong thread, a reply ended twice): " << message.toStdString();
    else
        ++g_strayFaultWarnings;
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
    g_passOn = qInstallMessageHandler(failOnFaultWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // Work still running on the thread pools (photo decoding, background drawing) ends before the
    // application object and its fonts go.
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    if (g_strayFaultWarnings.load() > 0) {
        std::fprintf(stderr, "Qt warned %d times of a fault outside a test.\n", g_strayFaultWarnings.load());
        result = 1;
    }
    return result;
}
