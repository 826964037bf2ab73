#pragma once

// The pieces of the cloud projects dialog. Each returns a new widget without a parent. UI thread.

#include "cloud/viewer_cloud_records.h"
#include "pelvar_design_system/src/theme/pelvar_typography.h"
#include "theme/viewer_dialog_labels.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QWidget;

namespace viewer_cloud_dialog_parts {

// Material glyphs the dialog draws.
inline constexpr char32_t cloudGlyph = 0xE2BD; // cloud
inline constexpr char32_t cloudOffGlyph = 0xE2C1; // cloud_off
inline constexpr char32_t loginGlyph = 0xEA77; // login
inline constexpr char32_t personAddGlyph = 0xE7FE; // person_add
inline constexpr char32_t personGlyph = 0xE7FD; // person
inline constexpr char32_t folderGlyph = 0xE2C7; // folder
inline constexpr char32_t openGlyph = 0xE89E; // open_in_new
inline constexpr char32_t refreshGlyph = 0xE5D5; // refresh
inline constexpr char32_t errorGlyph = 0xE000; // error
inline constexpr char32_t infoGlyph = 0xE88E; // info
inline constexpr char32_t syncProblemGlyph = 0xE629; // sync_problem
inline constexpr char32_t visibilityGlyph = 0xE8F4; // visibility
inline constexpr char32_t visibilityOffGlyph = 0xE8F5; // visibility_off

using viewer_dialog_labels::glyphLabel;
using viewer_dialog_labels::textLabel;

// Keeps `widget` at least `width` wide. The application's style sheet sets a push button's minimum
// width whenever it polishes the button (first shown, or a sheet applied again), over whatever was set
// before; this sets it again after each polish.
void keepMinimumWidth(QWidget *widget, int width);

// "Zadnja kopija <date> • <size>" of a project's latest revision.
QString projectCardDetail(const ViewerCloudProject &project);

// A project on a relief surface: folder avatar, name (cut with an ellipsis), the detail line and the
// button "viewer-cloud-open-<project id>" ("Odpri", or a loading emblem and "Odpiram" while
// opening), disabled unless `enabled`. `onOpen` runs on a press.
QWidget *projectCard(
    const ViewerCloudProject &project, bool opening, bool enabled, const std::function<void()> &onOpen);

// An icon and the text in a rounded box: error colours for an error, accent colours for information.
// Its object name is `objectName` ("viewer-cloud-message" unless given).
QWidget *cloudMessage(
    const QString &text, bool isError, const QString &objectName = QStringLiteral("viewer-cloud-message"));

// The centred empty state of an account without backups.
QWidget *emptyCloudProjects();

// The warning box "viewer-cloud-unavailable-projects" about projects waiting for their head.
QWidget *unavailableCloudProjectsNotice(const QList<ViewerCloudUnavailableProject> &projects);

} // namespace viewer_cloud_dialog_parts
