#pragma once

// What the tree's source files share; not for use outside the tree.
#include "pelvar_design_system/src/theme/pelvar_colors.h"

#include <QIcon>
#include <QString>

namespace project_tree_internal {

// The in-application drag of a thumbnail carries the capture id in this format.
inline const QString captureMimeType = QStringLiteral("application/x-zorvel-viewer-capture");
// Marks folder nodes and the project tile with the id of the folder they stand for.
inline constexpr char folderIdProperty[] = "zorvelFolderId";

const PelvarColorScheme &scheme();
// A glyph in the on-surface-variant colour.
QIcon glyphIcon(char32_t glyph);

} // namespace project_tree_internal
