#pragma once

#include <QColor>
#include <QIcon>

// Glyphs of the bundled "Material Icons Round" font that the editor's toolbar, panel and dialogs show.
namespace viewer_editor_glyph {
inline constexpr char32_t addPhoto = 0xE439; // add_a_photo
inline constexpr char32_t panHand = 0xE925; // pan_tool
inline constexpr char32_t arrowPointer = 0xE569; // near_me
inline constexpr char32_t ruler = 0xE41C; // straighten
inline constexpr char32_t polyline = 0xEBBB; // polyline
inline constexpr char32_t textFields = 0xE262; // text_fields
inline constexpr char32_t addLocation = 0xE567; // add_location
inline constexpr char32_t transform = 0xE428; // transform
inline constexpr char32_t check = 0xE5CA; // check
inline constexpr char32_t close = 0xE5CD; // close
inline constexpr char32_t undo = 0xE166; // undo
inline constexpr char32_t redo = 0xE15A; // redo
inline constexpr char32_t deleteOutline = 0xE92E; // delete_outline
inline constexpr char32_t saveAs = 0xEB60; // save_as
inline constexpr char32_t cloudUpload = 0xE2C3; // cloud_upload
inline constexpr char32_t edit = 0xE3C9; // edit
inline constexpr char32_t editNote = 0xE745; // edit_note
inline constexpr char32_t tune = 0xE429; // tune
inline constexpr char32_t dot = 0xE061; // fiber_manual_record
inline constexpr char32_t checkCircle = 0xE86C; // check_circle
inline constexpr char32_t visibility = 0xE8F4; // visibility
} // namespace viewer_editor_glyph

// A glyph icon in `color`, dimmed to the theme's disabled opacity when its button is disabled.
QIcon viewerEditorIcon(char32_t glyph, const QColor &color);
// A glyph icon in the theme's on-surface colour.
QIcon viewerEditorIcon(char32_t glyph);
