// Shared test main: a Qt application object exists for every test, on the offscreen platform
// unless the caller chose another one, so test discovery works without a display.
#include ZORVEL_TEST_APP_HEADER

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ZORVEL_TEST_APP app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
