/*
 * Holds one process-wide reduced-motion flag, seeded from the environment, which makes animation
 * durations zero while set.
 */
#include "theme/motion_policy.h"

// Only "1", ignoring surrounding spaces, turns it on; "true" does not.
MotionPolicy::MotionPolicy()
    : m_reducedMotion(qEnvironmentVariable(environmentVariable).trimmed() == QStringLiteral("1"))
{
}

MotionPolicy &MotionPolicy::instance()
{
    static MotionPolicy policy;
    return policy;
}

void MotionPolicy::setReducedMotion(bool reduced)
{
    if (m_reducedMotion == reduced)
        return;
    m_reducedMotion = reduced;
    Q_EMIT reducedMotionChanged(reduced);
}

int MotionPolicy::animationMilliseconds(std::chrono::milliseconds duration)
{
    return instance().reducedMotion() ? 0 : int(duration.count());
}
