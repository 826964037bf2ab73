#pragma once

#include "contract/measurement_document.h"
#include "contract/sketch_selection.h"
#include "src/package/photo_metadata.h"
#include "src/package/viewer_models.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

// What the photo information dialog lists, as plain data: sections of rows, notes and annotation
// items built from the shown capture and the page's state. Pure; any thread.

// Code points of the "Material Icons Round" glyphs the information views show.
namespace photo_info_icons {
inline constexpr char32_t info = 0xE88E;
inline constexpr char32_t photo = 0xE410;
inline constexpr char32_t camera = 0xE412;
inline constexpr char32_t location = 0xE0C8;
inline constexpr char32_t folder = 0xE2C7;
inline constexpr char32_t comment = 0xE0B9;
inline constexpr char32_t data = 0xE1AF;
inline constexpr char32_t shield = 0xE8E8;
inline constexpr char32_t text = 0xE262;
inline constexpr char32_t addPhoto = 0xE43E;
inline constexpr char32_t stickyNote = 0xF1FC;
inline constexpr char32_t pin = 0xE55F;
inline constexpr char32_t openInNew = 0xE89E;
inline constexpr char32_t expand = 0xE5CF;
} // namespace photo_info_icons

// A caption over a selectable value. `key` (may be empty) names the row's value widget.
struct PhotoInfoRow
{
    QString label;
    QString value;
    bool monospace = false;
    QString key;

    friend bool operator==(const PhotoInfoRow &, const PhotoInfoRow &) = default;
};

// A line of small text inside a section (the missing-EXIF note, the empty annotations message).
struct PhotoInfoNote
{
    QString text;

    friend bool operator==(const PhotoInfoNote &, const PhotoInfoNote &) = default;
};

// A text note or marker of the document: a click focuses it on the canvas; a marker with a target
// capture also offers to open that capture.
struct PhotoInfoAnnotation
{
    QString key;
    char32_t icon = 0;
    QString title;
    QString subtitle;
    // At most this many lines of subtitle, then an ellipsis; 0 for no limit.
    int subtitleMaxLines = 0;
    SketchSelection selection;
    NormalizedPoint position;
    std::optional<QString> targetCaptureId;
};

using PhotoInfoChild = std::variant<PhotoInfoRow, PhotoInfoNote, PhotoInfoAnnotation>;

// A collapsible section; its widget's key is "photo-info-section-" + id.
struct PhotoInfoSection
{
    QString id;
    QString title;
    char32_t icon = 0;
    QString subtitle;
    QList<PhotoInfoChild> children;

    // The rows among the children, in order.
    QList<PhotoInfoRow> rows() const;
    // The row with that label, or none.
    std::optional<PhotoInfoRow> row(const QString &label) const;
};

// The page's state the dialog reads.
struct ViewerPhotoInfoInput
{
    // The shown capture as currently edited (the page's effective capture).
    ViewerCapture capture;
    // The active editor's working document, else the capture's own document.
    MeasurementDocument document;
    ViewerPhotoMetadata metadata;
    // The open package; null for a photo opened on its own.
    std::shared_ptr<const ViewerProjectPackage> package;
    std::optional<SketchSelection> selection;
    // The setting: measured values carry their unit word.
    bool showMeasurementUnits = true;
};

// The sections in order: photograph, camera, location, project context (inside a package only),
// annotations, measurement metadata (only for a selected line that exists), integrity.
QList<PhotoInfoSection> photoInfoSections(const ViewerPhotoInfoInput &input);

// The label of a laser meter's connection.
QString photoInfoTransportLabel(MeasurementDeviceTransport transport);
