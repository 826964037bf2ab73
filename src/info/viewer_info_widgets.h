#pragma once

#include "pelvar_design_system/src/theme/pelvar_typography.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

// Small building blocks of the information views. UI thread.

// One glyph of "Material Icons Round", `size` square, in `color`.
class ViewerInfoGlyph : public QWidget
{
public:
    ViewerInfoGlyph(char32_t codePoint, int size, QColor color, QWidget *parent = nullptr);

    char32_t codePoint() const { return m_codePoint; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char32_t m_codePoint;
    QColor m_color;
};

// Text wrapped at word boundaries to at most `maxLines` lines (0: no limit), the last one cut with an
// ellipsis. Its text is also its accessible name.
class ViewerInfoClampedText : public QWidget
{
public:
    ViewerInfoClampedText(const QString &text, PelvarTextStyle style, int maxLines, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    // The lines drawn at `width`.
    QStringList visibleLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int lineHeight() const;

    QString m_text;
    PelvarTextStyle m_style;
    int m_maxLines;
};

// A caption in the theme's small label style and muted colour over a selectable value. The value
// label is named `valueKey` when that is not empty; `valueFont` overrides its font when given.
class ViewerInfoRow : public QWidget
{
public:
    ViewerInfoRow(const QString &label, const QString &value, const QString &valueKey, const QFont &valueFont,
        QWidget *parent = nullptr);

    QLabel *labelWidget() const { return m_label; }
    QLabel *valueWidget() const { return m_value; }

private:
    QLabel *m_label;
    QLabel *m_value;
};

// The theme's small label style (labelSmall, else a 11-px default).
PelvarTextStyle viewerInfoLabelStyle();
