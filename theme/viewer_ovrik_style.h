#pragma once

#include "pelvar_design_system/src/theme/pelvar_theme_data.h"

#include <QHash>
#include <QIcon>
#include <QPalette>
#include <QProxyStyle>

class QApplication;
struct ViewerOvrikFieldMetrics;

// Qt Widgets rendering of a theme structure: an application palette, one generated style sheet and a
// proxy style for what style sheets cannot say (tooltip delay, icon and indicator sizes, check boxes,
// radio buttons, and combo and spin boxes drawn as fields). Every colour and metric comes from the theme.
// UI thread.
//
// Drawn from the theme: push buttons (filled, outlined, text), icon (tool) buttons, input fields, check
// boxes, radio buttons, list items, tab bars, progress bars, pop-up and drop-down menus, tooltips,
// dialogs' background, tool bars and dividers. Text styles carry their line heights as data: Qt lays
// text out by font metrics. Qt has no switch, chip, card, snack bar or bottom sheet widget: their themes stay data
// for the components that draw them. Qt style sheets draw no shadows, so elevations and shadow colours
// are data too, as are dialog barriers.

// The dynamic property that picks a push button's variant: "filled" or "text"; anything else is outlined.
inline constexpr char viewerButtonVariantProperty[] = "ovrikButton";
// The dynamic property that, while true, leaves out a text button's start padding so that its content starts
// on the layout's edge: a text button under a column of text. Set it before the button is shown (or re-polish
// the button). See viewerFlushStart.
inline constexpr char viewerButtonFlushStartProperty[] = "ovrikFlushStart";
// The dynamic property that shows a field's error borders while true. Set it before the field is shown
// (or re-polish the field): style sheets read properties when they polish.
inline constexpr char viewerInputErrorProperty[] = "ovrikError";
// The dynamic property, set by the style when it polishes an item view that is a window of its own (a
// completer's list), that gives the view the menu's colours.
inline constexpr char viewerFloatingListProperty[] = "ovrikFloatingList";

// A colour for a style sheet, its alpha kept: "rgba(r, g, b, a)". (QColor::name() drops the alpha.)
QString viewerCssColor(const QColor &color);

QPalette viewerOvrikPalette(const PelvarThemeData &theme);
QString viewerOvrikStyleSheet(const PelvarThemeData &theme);

class ViewerOvrikStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Built on Qt's Fusion style, so that nothing depends on the desktop's style.
    explicit ViewerOvrikStyle(PelvarThemeData theme);

    const PelvarThemeData &theme() const { return m_theme; }

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
        QStyleHintReturn *returnData = nullptr) const override;
    int pixelMetric(
        PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    // Framed combo and spin boxes are drawn as the theme's input fields with bare chevrons.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
        const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contentsSize,
        const QWidget *widget = nullptr) const override;
    // One icon per standard pixmap (and direction) for the style's life: every file dialog shows the same
    // icons, so the pixmaps Qt scales and caches for them are made once, not again for each new dialog.
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;
    using QProxyStyle::polish;
    void polish(QWidget *widget) override;
    // Menus, tooltips and drop-down pop-ups: windows drawn with rounded corners.
    static bool isRoundedPopup(const QWidget *widget);

private:
    void drawCheckBox(const QStyleOption *option, QPainter *painter) const;
    void drawRadioButton(const QStyleOption *option, QPainter *painter) const;
    ViewerOvrikFieldMetrics fieldMetrics() const;
    bool drawsField(ComplexControl control, const QStyleOption *option) const;
    void drawField(const QStyleOption *option, const QWidget *widget, QPainter *painter) const;
    void drawChevron(const QRect &rect, bool down, bool enabled, QPainter *painter) const;

    PelvarThemeData m_theme;
    mutable QHash<std::pair<int, bool>, QIcon> m_standardIcons;
};

// Installs the theme on the application: style, palette, default font (bodyMedium) and style sheet.
void applyViewerOvrikTheme(QApplication &app, const PelvarThemeData &theme);

// The theme last applied to the application; before any, the application's light theme.
const PelvarThemeData &viewerOvrikTheme();
