#pragma once

#include <QColor>
#include <QString>

// The named glass palette "Warm Amber"; the same in every colour mode. Immutable value; UI thread.
struct PelvarGlassPalette
{
    QString name;
    QColor backgroundLight;
    QColor backgroundMid;
    QColor ink;
    QColor glow;
    QColor accent;
    QColor highlight;
    QColor backgroundDark;
    QColor tintLight;
    QColor glowLight;
    QColor panelLight;
    QColor panelDark;
    QColor shadowTint;
    double blurFactor = 1;
    double opacityFactor = 1;

    static PelvarGlassPalette warmAmber();

    // This instance when `other` is absent; else the name kept, colours and factors interpolated.
    PelvarGlassPalette lerp(const PelvarGlassPalette *other, double t) const;

    bool operator==(const PelvarGlassPalette &) const = default;
};
