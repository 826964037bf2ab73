#pragma once

#include <QObject>

#include <chrono>

// Whether the platform asks for reduced motion. Linux desktops have no such flag; the environment
// variable ZORVEL_VIEWER_REDUCED_MOTION=1 asks for it, and tests set it directly. When reduced, animations
// take no time, the launch intro is skipped and the loading elements stand still.
// One instance per process; UI thread.
class MotionPolicy : public QObject
{
    Q_OBJECT

public:
    static inline constexpr char environmentVariable[] = "ZORVEL_VIEWER_REDUCED_MOTION";

    // Created on first use from the environment.
    static MotionPolicy &instance();

    bool reducedMotion() const { return m_reducedMotion; }
    // Changes the policy; emits reducedMotionChanged when the value changes.
    void setReducedMotion(bool reduced);

    // `duration`, or zero under reduced motion, in whole milliseconds for Qt's animations.
    static int animationMilliseconds(std::chrono::milliseconds duration);

Q_SIGNALS:
    void reducedMotionChanged(bool reduced);

private:
    MotionPolicy();

    bool m_reducedMotion = false;
};
