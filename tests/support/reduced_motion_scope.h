#pragma once

// Sets the motion policy for the lifetime of a scope and restores the previous value.
#include "theme/motion_policy.h"

class ReducedMotionScope
{
public:
    explicit ReducedMotionScope(bool reduced)
        : m_previous(MotionPolicy::instance().reducedMotion())
    {
        MotionPolicy::instance().setReducedMotion(reduced);
    }
    ~ReducedMotionScope() { MotionPolicy::instance().setReducedMotion(m_previous); }
    ReducedMotionScope(const ReducedMotionScope &) = delete;
    ReducedMotionScope &operator=(const ReducedMotionScope &) = delete;

private:
    bool m_previous;
};
