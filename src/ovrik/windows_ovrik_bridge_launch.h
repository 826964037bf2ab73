#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// An Ovrik request named on the command line: "--ovrik-bridge <file>" or, for a launch that stays
// hidden, "--ovrik-bridge-background <file>".
struct WindowsOvrikBridgeLaunch
{
    QString path;
    bool background = false;
    // Run only while the request has no receipt: a viewer that had read it went without answering,
    // perhaps after running it.
    bool onlyWithoutReceipt = false;

    // A launch only for exactly two arguments whose first is one of the two switches; never fails.
    static std::optional<WindowsOvrikBridgeLaunch> fromArguments(const QStringList &arguments);
};
