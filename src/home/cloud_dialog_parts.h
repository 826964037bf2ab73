#pragma once

// Small pieces the cloud dialogs of the home screen share: glyph labels, dividers, round badges and
// pill labels, drawn from the application's theme. UI thread.

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

// Material glyphs the cloud dialogs use.
namespace cloud_glyph {
inline constexpr char32_t history = 0xE889;
inline constexpr char32_t download = 0xE2C4;
inline constexpr char32_t open = 0xE89E; // open_in_new
inline constexpr char32_t shield = 0xE8E8; // verified_user
inline constexpr char32_t warning = 0xE002;
inline constexpr char32_t folder = 0xE2C7;
inline constexpr char32_t cloudOff = 0xE2C1;
inline constexpr char32_t newFolder = 0xE2CC;
inline constexpr char32_t person = 0xE7FD;
inline constexpr char32_t location = 0xE0C8;
inline constexpr char32_t room = 0xEB4F; // meeting_room
inline constexpr char32_t sync = 0xE627;
inline constexpr char32_t cloudUpload = 0xE2C3;
inline constexpr char32_t check = 0xE5CA;
} // namespace cloud_glyph

// A label showing one glyph of `size` pixels.
QLabel *cloudGlyphLabel(char32_t glyph, const QColor &color, int size, QWidget *parent = nullptr);

// A thin horizontal divider in the theme's outline variant.
QWidget *cloudDivider(QWidget *parent = nullptr);

// A word-wrapped label in the theme's body text.
QLabel *cloudBodyText(const QString &text, QWidget *parent = nullptr);

// A circle of `diameter` filled with `fill` and `text` centred in `textColor`, bold.
class CloudRoundBadge : public QWidget
{
public:
    CloudRoundBadge(const QString &text, QColor fill, QColor textColor, int diameter, QWidget *parent = nullptr);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_fill;
    QColor m_textColor;
};

// A pill-shaped label: a glyph, then `label` + ": " and `count` in bold, in `foreground` on `fill`.
class CloudPillLabel : public QWidget
{
public:
    CloudPillLabel(
        char32_t glyph, const QString &label, int count, QColor fill, QColor foreground, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QColor fill() const { return m_fill; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char32_t m_glyph;
    QString m_label;
    QString m_count;
    QString m_text;
    QColor m_fill;
    QColor m_foreground;
};
