// Shared test main: a Qt application object exists for every test, on the offscreen platform
// unless the caller chose another one, so test discovery works without a display.
#include ZORVEL_TEST_APP_HEADER

#include "contract/viewer_memory_policy.h"
#include "contract/viewer_worker_pool.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <csignal>
#if !defined(__SANITIZE_ADDRESS__)
#include <execinfo.h>
#include <unistd.h>
#endif

#ifdef ZORVEL_TEST_REGISTER_FONTS
#include "resources/bundled_fonts.h"

#include <cstdio>
#endif

#ifdef ZORVEL_TEST_APPLICATION_LOOK
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"
#endif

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
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work still running on the thread pools (photo decoding, background drawing) ends before the
    // application object and its fonts go.
    waitForViewerWorkers();
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
