/*
 * Matches the switch exactly, case included, and takes the path as given, even an empty one;
 * onlyWithoutReceipt keeps its default of false.
 */
#include "src/ovrik/windows_ovrik_bridge_launch.h"

std::optional<WindowsOvrikBridgeLaunch> WindowsOvrikBridgeLaunch::fromArguments(const QStringList &arguments)
{
    if (arguments.size() != 2)
        return std::nullopt;
    if (arguments[0] == u"--ovrik-bridge")
        return WindowsOvrikBridgeLaunch{arguments[1], false};
    if (arguments[0] == u"--ovrik-bridge-background")
        return WindowsOvrikBridgeLaunch{arguments[1], true};
    return std::nullopt;
}
