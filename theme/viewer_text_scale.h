#pragma once

#include <optional>

// How much larger than the theme's base size the application's text is drawn: the application font's
// size in pixels over the theme's body size, never below 1. Layouts that grow with the text multiply
// their text-bound heights by it. UI thread.
double viewerTextScale();

// Replaces the measured scale (tests); none measures again.
void setViewerTextScaleOverride(std::optional<double> scale);
