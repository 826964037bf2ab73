#pragma once

// Pieces shared by the folder, floor-level, space and PDF page dialogs. Each returns a new widget without
// a parent. UI thread.

#include "pelvar_design_system/src/theme/pelvar_typography.h"
#include "theme/viewer_dialog_labels.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace structure_dialog_parts {

// Material glyphs the dialogs draw.
inline constexpr char32_t tuneGlyph = 0xE429; // tune
inline constexpr char32_t folderGlyph = 0xE2C7; // folder
inline constexpr char32_t folderDeleteGlyph = 0xEB34; // folder_delete
inline constexpr char32_t deleteGlyph = 0xE872; // delete
inline constexpr char32_t checkGlyph = 0xE5CA; // check
inline constexpr char32_t layersGlyph = 0xE53B; // layers
inline constexpr char32_t addGlyph = 0xE145; // add
inline constexpr char32_t uploadGlyph = 0xF09B; // upload
inline constexpr char32_t arrowUpGlyph = 0xE5D8; // arrow_upward
inline constexpr char32_t arrowDownGlyph = 0xE5DB; // arrow_downward
inline constexpr char32_t editGlyph = 0xE3C9; // edit
inline constexpr char32_t roomGlyph = 0xEB4F; // meeting_room
inline constexpr char32_t addPhotoGlyph = 0xE43E; // add_photo_alternate
inline constexpr char32_t pdfGlyph = 0xE415; // picture_as_pdf
inline constexpr char32_t radioOnGlyph = 0xE837; // radio_button_checked
inline constexpr char32_t radioOffGlyph = 0xE836; // radio_button_unchecked

using viewer_dialog_labels::glyphLabel;
using viewer_dialog_labels::textLabel;

// A dialog action ("filled", "text", else outlined) with its key and an optional icon.
QPushButton *actionButton(
    const QString &key, const QString &text, const char *variant, std::optional<char32_t> icon = std::nullopt);
// Paints a filled action in the theme's error colours.
void useErrorColors(QPushButton *button);

// A round icon button with its tooltip (also its accessible name).
QToolButton *iconButton(const QString &key, char32_t glyph, const QString &tooltip);

// A caption over a single-line field "key", with an optional glyph in front and, when `counted`, a
// "typed/limit" counter under it (key "key-counter"). The field's length is limited to `maxLength`.
struct LabelledField
{
    QWidget *widget = nullptr;
    QLineEdit *field = nullptr;
};
LabelledField labelledField(const QString &key, const QString &caption, const QString &initialValue, int maxLength,
    std::optional<char32_t> leadingGlyph, bool counted);

// One choice of a list: a leading glyph (or a radio mark when `radio`), a title and an optional
// subtitle, on a rounded row that highlights under the pointer and while checked. A press emits clicked.
class ChoiceRow : public QAbstractButton
{
    Q_OBJECT

public:
    ChoiceRow(const QString &key, char32_t glyph, const QString &title, const std::optional<QString> &subtitle,
        bool radio = false, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void updateMark();

    QString m_title;
    char32_t m_glyph;
    bool m_radio;
    QLabel *m_mark = nullptr;
};

} // namespace structure_dialog_parts
