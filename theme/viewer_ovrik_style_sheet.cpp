// The application palette and the generated style sheet.
#include "theme/viewer_ovrik_fields.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_toolkit_defaults.h"

#include <algorithm>
#include <cmath>
#include <optional>

using namespace viewer_ovrik_defaults;

namespace {

// A spin box's editor keeps a margin of its own inside the edit field.
constexpr double spinEditorMargin = 2;

// A short local name for viewerCssColor, so colours in the rules below go through one formatter
// and keep their alpha.
QString css(const QColor &color)
{
    return viewerCssColor(color);
}

// Rounds to whole pixels, so 1.5 becomes "2px" and 0.4 becomes "0px". It does not clamp: a caller
// whose subtraction can go below zero has to limit the value first.
QString px(double value)
{
    return QString::number(qRound(value)) + QStringLiteral("px");
}

// A missing side and one without width both give "none". The width goes through px(), which rounds
// as borderWidth() does, so a padding reduced by borderWidth() matches the border that is drawn.
QString border(const std::optional<PelvarBorderSide> &side)
{
    if (!side || side->width <= 0)
        return QStringLiteral("none");
    return px(side->width) + QStringLiteral(" solid ") + css(side->color);
}

// The whole-pixel width that border() writes, for subtracting from paddings. A side of 1.5 counts
// as 2 here and is written as "2px" there; with different rounding the contents would sit a pixel
// off.
double borderWidth(const std::optional<PelvarBorderSide> &side)
{
    return side ? std::max(0.0, double(qRound(side->width))) : 0.0;
}

// Gives the family, size and weight only; colour is left to the caller, because several rules must
// not set one. Each family name is quoted so that names with spaces stay whole, and their order is
// kept as the order of fallback.
QStringList fontDeclarations(const PelvarTextStyle &style)
{
    QStringList quoted;
    for (const QString &family : style.families())
        quoted.append(QLatin1Char('"') + family + QLatin1Char('"'));
    return {QStringLiteral("font-family: ") + quoted.join(QStringLiteral(", ")),
        QStringLiteral("font-size: ") + px(style.fontSize),
        QStringLiteral("font-weight: ") + QString::number(style.fontWeight)};
}

// `overlay` drawn over `base` (source over).
QColor composite(const QColor &base, const QColor &overlay)
{
    // The weight of each layer: the overlay's own alpha, and what it lets through of the base.
    // Black at 0.08 over opaque white gives oa 0.08, ba 0.92, alpha 1 and channels of 0.92. Over a
    // fully transparent base ba is 0 and the result is the overlay itself.
    const double oa = overlay.alphaF();
    const double ba = base.alphaF() * (1 - oa);
    const double alpha = oa + ba;
    // Two fully transparent colours would otherwise divide by zero in channel().
    if (alpha <= 0)
        return Qt::transparent;
    auto channel = [&](double o, double b) { return float((o * oa + b * ba) / alpha); };
    return QColor::fromRgbF(channel(overlay.redF(), base.redF()), channel(overlay.greenF(), base.greenF()),
        channel(overlay.blueF(), base.blueF()), float(alpha));
}

// Collects rules as text in the order of the calls. That order carries meaning: between selectors
// of equal weight the later rule wins, so moving a call can change which state or widget colour
// shows.
class StyleSheet
{
public:
    // Declarations come without their semicolon, which is added here together with the
    // indentation.
    void rule(const QString &selector, const QStringList &declarations)
    {
        m_text += selector + QStringLiteral(" {\n");
        for (const QString &declaration : declarations)
            m_text += QStringLiteral("    ") + declaration + QStringLiteral(";\n");
        m_text += QStringLiteral("}\n");
    }
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Builds one "property: value" pair for StyleSheet::rule(), which ends it with the semicolon.
QString decl(const char *property, const QString &value)
{
    return QLatin1StringView(property) + QStringLiteral(": ") + value;
}

// Falls back from the component's own style to the theme's bodyMedium and then to a
// default-constructed style, so callers always get a style to read.
PelvarTextStyle styleOr(const std::optional<PelvarTextStyle> &style, const PelvarThemeData &theme)
{
    if (style)
        return *style;
    return theme.textTheme.bodyMedium.value_or(PelvarTextStyle{});
}

// The theme's own hover colour wins; otherwise it is a faint tint of onSurface. The result may be
// translucent, so where it replaces an opaque fill it has to be composited first, as the header
// sections do.
QColor hoverColorOf(const PelvarThemeData &theme)
{
    return theme.hoverColor.value_or(withOpacity(theme.colorScheme.onSurface, hoverOpacity));
}

QColor disabledColorOf(const PelvarThemeData &theme)
{
    return withOpacity(theme.colorScheme.onSurface, disabledOpacity);
}

// Writes the base rule and the state rules of one button variant. The state selectors are made by
// appending to `selector`, so it must be a single selector: with a comma list the suffix would
// reach only the last entry.
void buttonRules(
    StyleSheet &sheet, const QString &selector, const PelvarButtonTheme &button, const PelvarThemeData &theme)
{
    const QColor background = button.backgroundColor.value_or(Qt::transparent);
    // Without an overlay of its own the button tints with its foreground colour: the first and
    // third entries at the pressed opacity, the middle one at the hover opacity.
    const PelvarOverlay overlay
        = button.overlay.value_or(PelvarOverlay{withOpacity(button.foregroundColor, pressedOpacity),
            withOpacity(button.foregroundColor, hoverOpacity), withOpacity(button.foregroundColor, pressedOpacity)});
    // The toolkit's padding is measured from the outer edge; a style sheet's lies inside the border.
    const double edge = borderWidth(button.side);
    const PelvarInsets &p = button.padding;
    // With a padding of 10 and a border of 1 the sheet gets 9, so the content still starts 10 px
    // from the outer edge. A border wider than the padding leaves 0 rather than a negative
    // padding.
    const double top = std::max(0.0, p.top - edge);
    const double bottom = std::max(0.0, p.bottom - edge);
    // A sheet's minimum sizes are for the content alone, so border and padding come off the
    // theme's outer minimum. A minimum height of 40 with a border of 1 and paddings of 10 gives 40
    // - 2 - 9 - 9 = 20. The width subtracts the full paddings, which already include the border:
    // 64 - 24 - 24 = 16.
    QStringList base{
        decl("background-color", css(background)),
        decl("color", css(button.foregroundColor)),
        decl("border", border(button.side)),
        decl("border-radius", px(button.radius)),
        decl("padding",
            px(top) + u' ' + px(std::max(0.0, p.right - edge)) + u' ' + px(bottom) + u' '
                + px(std::max(0.0, p.left - edge))),
        decl("min-height", px(std::max(0.0, button.minimumHeight - 2 * edge - top - bottom))),
        decl("min-width", px(std::max(0.0, button.minimumWidth - p.left - p.right))),
    };
    base += fontDeclarations(styleOr(button.textStyle, theme));
    sheet.rule(selector, base);
    // A state's background replaces the base one instead of being laid over it, so the overlay is
    // blended in beforehand. The states weigh the same and the last match wins: a focused button
    // that is hovered and pressed shows the pressed colour, which is why the order is focus,
    // hover, pressed, disabled.
    sheet.rule(
        selector + QStringLiteral(":focus"), {decl("background-color", css(composite(background, overlay.focused)))});
    sheet.rule(
        selector + QStringLiteral(":hover"), {decl("background-color", css(composite(background, overlay.hovered)))});
    sheet.rule(
        selector + QStringLiteral(":pressed"), {decl("background-color", css(composite(background, overlay.pressed)))});
    // Without a disabled background the normal one stays, and only the text colour tells that the
    // button is disabled.
    sheet.rule(selector + QStringLiteral(":disabled"),
        {decl("background-color", css(button.disabledBackgroundColor.value_or(background))),
            decl("color", css(button.disabledForegroundColor))});
}

void iconButtonRules(StyleSheet &sheet, const PelvarIconButtonTheme &button, const PelvarThemeData &theme)
{
    // As for push buttons, the padding is measured from the outer edge, so the border's width
    // comes off it.
    const double padding = std::max(0.0, iconButtonPadding - borderWidth(button.side));
    sheet.rule(QStringLiteral("QToolButton"),
        {decl("color", css(button.foregroundColor)), decl("background-color", css(button.backgroundColor)),
            decl("border", border(button.side)), decl("border-radius", px(button.radius)),
            decl("padding", px(padding))});
    // The hover colour is used as it is, not blended over the background as the pressed colour is,
    // so it stands for the whole fill.
    sheet.rule(QStringLiteral("QToolButton:hover"), {decl("background-color", css(button.hoverColor))});
    // Comes after the hover rule, so that a checked or pressed button keeps this fill while the
    // pointer is over it.
    sheet.rule(QStringLiteral("QToolButton:pressed, QToolButton:checked"),
        {decl("background-color",
            css(composite(button.backgroundColor, withOpacity(button.foregroundColor, pressedOpacity))))});
    sheet.rule(QStringLiteral("QToolButton:disabled"), {decl("color", css(disabledColorOf(theme)))});
}

// Framed line edits and editable text areas; editors inside other controls and read-only text stay plain.
// Combo and spin boxes take text and selection colours here; the style draws them as fields.
struct FieldKind
{
    // The attribute in the selector limits the rules to framed or editable widgets. It also makes
    // them outweigh the plain QAbstractScrollArea rule from scrollRules(), which would otherwise
    // take the fill and border from text areas.
    const char *selector;
    // Qt's own margins inside the frame: a line edit's text margins, a text document's margin.
    double horizontalMargin;
    double verticalMargin;
    // True where the field's height is fixed by the theme. Text areas get no minimum height here,
    // so their height is left to the widget and its layout.
    bool singleLine;
};

constexpr FieldKind fieldKinds[] = {
    {"QLineEdit[frame=\"true\"]", 2, 1, true},
    {"QTextEdit[readOnly=\"false\"]", 4, 4, false},
    {"QPlainTextEdit[readOnly=\"false\"]", 4, 4, false},
};

// Writes text rules for combo and spin boxes, then full field rules for each entry of fieldKinds.
// The measures come from the same text style and metrics as ViewerOvrikStyle::fieldMetrics(), so
// fields drawn by the sheet and fields drawn by the style line up; change both sides together.
void inputRules(StyleSheet &sheet, const PelvarInputDecorationTheme &input, const PelvarThemeData &theme)
{
    const PelvarColorScheme &s = theme.colorScheme;
    const PelvarTextStyle text = viewerOvrikFieldTextStyle(theme);
    const ViewerOvrikFieldMetrics metrics = ViewerOvrikFieldMetrics::of(input, text);
    const PelvarInsets &p = metrics.padding;

    // Text takes the palette's colours: a style-sheet colour would also replace the placeholder colour
    // (the hint style's), which Qt 6.4 sheets cannot set.
    QStringList textDeclarations;
    // Without a selection theme nothing is set and the palette's Highlight and HighlightedText
    // apply.
    if (theme.textSelectionTheme) {
        textDeclarations.append(decl("selection-background-color", css(theme.textSelectionTheme->selectionColor)));
        textDeclarations.append(decl("selection-color", css(s.onSurface)));
    }
    textDeclarations += fontDeclarations(text);
    // Only font and selection colours. A border in this rule would make Qt's style sheet code draw
    // the box itself, and ViewerOvrikStyle would no longer paint the field and its chevron.
    sheet.rule(QStringLiteral("QComboBox"), textDeclarations);
    // Style sheets size spin boxes without asking the style, so their edit field is laid out here, inside
    // the padding; the step buttons keep the sheet's default place at the end, where the style draws them.
    QStringList spin = textDeclarations;
    // The right padding keeps the text clear of the step buttons. On the left the editor adds its
    // own margin: with a field padding of 12 the sheet gets 10, and the text starts at 12.
    spin.append(decl("padding",
        QStringLiteral("0px ") + px(metrics.buttonWidth) + QStringLiteral(" 0px ") + px(p.left - spinEditorMargin)));
    // The vertical padding is 0 and the rule sets no border, so the content height is the full
    // field height and nothing is subtracted.
    spin.append(decl("min-height", px(metrics.height)));
    sheet.rule(QStringLiteral("QAbstractSpinBox"), spin);

    for (const FieldKind &kind : fieldKinds) {
        const QString selector = QLatin1StringView(kind.selector);
        // The toolkit's padding is measured from the outer edge; a style sheet's lies inside the border,
        // and Qt adds its own margins inside that.
        auto stateDeclarations = [&](ViewerOvrikFieldState state) {
            const std::optional<PelvarBorderSide> side = viewerOvrikFieldBorder(input, state);
            // The border's width can differ from state to state, so each state gets a padding of
            // its own. Leaving the padding to the base rule would shift the text when a field
            // gains focus and its border thickens.
            const double edge = borderWidth(side);
            // For a line edit with a padding of 12 and Qt's margin of 2, a border of 1 gives 9 and
            // a border of 2 gives 8; either way the text starts at 12. The clamp keeps small
            // paddings from going negative.
            auto inset = [&](double padding, double margin) { return px(std::max(0.0, padding - edge - margin)); };
            return QStringList{
                decl("border", border(side)),
                decl("padding",
                    inset(p.top, kind.verticalMargin) + u' ' + inset(p.right, kind.horizontalMargin) + u' '
                        + inset(p.bottom, kind.verticalMargin) + u' ' + inset(p.left, kind.horizontalMargin)),
            };
        };
        QStringList base = textDeclarations;
        base.append(decl("background-color", css(input.filled ? input.fillColor : QColor(Qt::transparent))));
        base.append(decl("border-radius", px(metrics.radius)));
        base += stateDeclarations(ViewerOvrikFieldState::enabled);
        // The content height that brings the whole field to metrics.height. With a height of 48,
        // paddings of 12 and a margin of 1 it is 48 - 24 + 2 = 26; a border of 1 leaves sheet
        // paddings of 10, and 26 + 20 + 2 is 48 again. Qt's margin is added back because it lies
        // inside the content.
        if (kind.singleLine)
            base.append(decl("min-height", px(metrics.height - p.top - p.bottom + 2 * kind.verticalMargin)));
        sheet.rule(selector, base);
        sheet.rule(selector + QStringLiteral(":focus"), stateDeclarations(ViewerOvrikFieldState::focused));
        const QString error = QStringLiteral("[%1=\"true\"]").arg(QLatin1StringView(viewerInputErrorProperty));
        // This selector weighs the same as the focus rule and comes later, so alone it would hide
        // the focused border of a field in error. The next rule combines both conditions and
        // outweighs each of them.
        sheet.rule(selector + error, stateDeclarations(ViewerOvrikFieldState::error));
        sheet.rule(selector + error + QStringLiteral(":focus"), stateDeclarations(ViewerOvrikFieldState::focusedError));
        // Placed after the error rule, which has the same weight, so a disabled field in error
        // shows the disabled border.
        QStringList disabled = stateDeclarations(ViewerOvrikFieldState::disabled);
        // The one state that sets a text colour in the sheet; the others leave it to the palette
        // for the placeholder's sake.
        disabled.append(decl("color", css(disabledColorOf(theme))));
        sheet.rule(selector + QStringLiteral(":disabled"), disabled);
    }
}

// Radius and padding are optional in the theme and are left out when absent, so that Qt's own
// values hold instead of a zero.
void listRules(StyleSheet &sheet, const PelvarListTileTheme &tile, const PelvarThemeData &theme)
{
    QStringList item{decl("color", css(tile.textColor))};
    if (tile.radius)
        item.append(decl("border-radius", px(*tile.radius)));
    if (tile.contentPadding)
        item.append(decl("padding",
            px(tile.contentPadding->top) + u' ' + px(tile.contentPadding->right) + u' '
                + px(tile.contentPadding->bottom) + u' ' + px(tile.contentPadding->left)));
    sheet.rule(QStringLiteral("QListView::item"), item);
    sheet.rule(QStringLiteral("QListView::item:hover"), {decl("background-color", css(hoverColorOf(theme)))});
    // After the hover rule, so a selected row keeps its selected fill under the pointer.
    sheet.rule(QStringLiteral("QListView::item:selected"),
        {decl("background-color", css(tile.selectedTileColor.value_or(theme.colorScheme.primaryContainer))),
            decl("color", css(tile.selectedColor.value_or(theme.colorScheme.primary)))});
}

void tabRules(StyleSheet &sheet, const PelvarTabBarTheme &tabs, const PelvarThemeData &theme)
{
    // Without a divider both lines have to go: the pane's frame and the base line the tab bar
    // draws under its tabs. The second is a widget property rather than a style, hence the
    // qproperty- form.
    if (tabs.dividerHeight <= 0) {
        sheet.rule(QStringLiteral("QTabWidget::pane"), {decl("border", QStringLiteral("none"))});
        sheet.rule(QStringLiteral("QTabBar"), {decl("qproperty-drawBase", QStringLiteral("0"))});
    }
    // The indicator is the tab's bottom border, so it is as wide as the tab.
    QStringList tab{
        decl("background-color", QStringLiteral("transparent")),
        decl("color", css(tabs.unselectedLabelColor)),
        decl("border", QStringLiteral("none")),
        decl("border-bottom", px(tabIndicatorWeight) + QStringLiteral(" solid transparent")),
        decl("padding", QStringLiteral("0px ") + px(tabLabelPadding)),
        decl("min-height", px(tabHeight - tabIndicatorWeight)),
    };
    tab += fontDeclarations(tabs.unselectedLabelStyle);
    sheet.rule(QStringLiteral("QTabBar::tab"), tab);
    sheet.rule(QStringLiteral("QTabBar::tab:hover"), {decl("background-color", css(hoverColorOf(theme)))});
    // Only the colour of the bottom border changes. Each tab already reserves that border as a
    // transparent one, so selecting a tab does not alter its height or move its label. No
    // background is set, so a selected tab still shows the hover fill.
    QStringList selected{decl("color", css(tabs.labelColor)), decl("border-bottom-color", css(tabs.indicatorColor))};
    selected += fontDeclarations(tabs.labelStyle);
    sheet.rule(QStringLiteral("QTabBar::tab:selected"), selected);
}

// Covers two separate themes, either of which may be absent: popupMenuTheme for QMenu and
// menuTheme for the list in a combo box's drop-down.
void menuRules(StyleSheet &sheet, const PelvarThemeData &theme)
{
    const QColor hover = hoverColorOf(theme);
    if (theme.popupMenuTheme) {
        const PelvarPopupMenuTheme &menu = *theme.popupMenuTheme;
        QStringList base{decl("background-color", css(menu.color)), decl("color", css(menu.textStyle.color)),
            decl("border", border(menu.side)), decl("border-radius", px(menu.radius)),
            decl("padding", px(menu.verticalPadding) + QStringLiteral(" 0px"))};
        base += fontDeclarations(menu.textStyle);
        sheet.rule(QStringLiteral("QMenu"), base);
        // Splits what the text line leaves of the item height between top and bottom: an item of
        // 48 with a line of 20 gets 14 on each side. Text taller than the item gets no padding,
        // and the item grows with it.
        const double itemPadding = std::max(0.0, (menuItemHeight - menu.textStyle.lineHeight()) / 2);
        sheet.rule(QStringLiteral("QMenu::item"),
            {decl("background-color", QStringLiteral("transparent")),
                decl("padding", px(itemPadding) + u' ' + px(menuItemHorizontalPadding))});
        // Qt marks the current menu entry as selected whether the pointer or the keyboard chose
        // it, so this one rule serves both.
        sheet.rule(QStringLiteral("QMenu::item:selected"), {decl("background-color", css(hover))});
        sheet.rule(QStringLiteral("QMenu::item:disabled"), {decl("color", css(disabledColorOf(theme)))});
        sheet.rule(QStringLiteral("QMenu::separator"),
            {decl("height", px(1)), decl("background-color", css(theme.dividerColor)),
                decl("margin", px(menu.verticalPadding) + QStringLiteral(" 0px"))});
    }
    if (theme.menuTheme) {
        const PelvarMenuTheme &menu = *theme.menuTheme;
        const PelvarTextStyle text = styleOr(menu.dropdownTextStyle, theme);
        // The pop-up window of a drop-down is the rounded menu, which the style paints; the list inside it
        // is bare, so that no square frame shows around a rounded list.
        QStringList popup { decl("background-color", QStringLiteral("transparent")), decl("color", css(text.color)),
            decl("border", QStringLiteral("none")), decl("outline", QStringLiteral("none")),
            decl("padding", px(menu.verticalPadding) + QStringLiteral(" 0px")),
            decl("selection-background-color", css(hover)), decl("selection-color", css(text.color)) };
        popup += fontDeclarations(text);
        // Two type names in the selector outweigh the single QAbstractScrollArea of scrollRules(),
        // so this rule holds although that one comes later.
        sheet.rule(QStringLiteral("QComboBox QAbstractItemView"), popup);
    }
}

// Item views that are windows of their own (a completer's list) and the headers of item views (Qt's file
// dialog) are no panels on a surface: they take the menu's colour and the control colour, so that the
// transparent scrolling panels below leave nothing black behind them.
void itemViewSurfaceRules(StyleSheet &sheet, const PelvarThemeData &theme)
{
    const PelvarColorScheme &s = theme.colorScheme;
    // A colour the scheme leaves unset is an invalid QColor, which css() would write as black;
    // hence the checks here and for `muted`.
    const QColor divider = s.outlineVariant.isValid() ? s.outlineVariant : theme.dividerColor;
    const QColor control = theme.iconButtonTheme ? theme.iconButtonTheme->backgroundColor : s.surface;
    const QColor muted = s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
    if (theme.menuTheme) {
        const PelvarMenuTheme &menu = *theme.menuTheme;
        const PelvarTextStyle text = styleOr(menu.dropdownTextStyle, theme);
        QStringList floating{decl("background-color", css(menu.backgroundColor)), decl("color", css(text.color)),
            decl("border", border(menu.side)), decl("selection-background-color", css(hoverColorOf(theme))),
            decl("selection-color", css(text.color))};
        floating += fontDeclarations(text);
        // Matches the property that ViewerOvrikStyle::polish() sets from isWindow(). A list inside
        // a window has it false and stays transparent.
        sheet.rule(QStringLiteral("QAbstractItemView[%1=\"true\"]").arg(QLatin1StringView(viewerFloatingListProperty)),
            floating);
    }
    sheet.rule(QStringLiteral("QHeaderView"),
        {decl("background-color", css(control)), decl("border", QStringLiteral("none"))});
    // Lines are drawn only below and to the right, so neighbouring sections share one line instead
    // of showing two.
    QStringList section{decl("background-color", css(control)), decl("color", css(muted)),
        decl("border", QStringLiteral("none")), decl("border-bottom", QStringLiteral("1px solid ") + css(divider)),
        decl("border-right", QStringLiteral("1px solid ") + css(divider)), decl("padding", QStringLiteral("4px 8px"))};
    section += fontDeclarations(styleOr(theme.textTheme.labelMedium, theme));
    sheet.rule(QStringLiteral("QHeaderView::section"), section);
    // Blended over the control colour, since a translucent hover colour alone would replace the
    // opaque fill and let what lies behind show through.
    sheet.rule(QStringLiteral("QHeaderView::section:hover"),
        {decl("background-color", css(composite(control, hoverColorOf(theme))))});
}

// Scrolling panels lie on their surface: no viewport or content fill of their own, and one thin scroll
// bar without arrow buttons whose track shows faintly, so that a list that scrolls says so.
void scrollRules(StyleSheet &sheet, const PelvarThemeData &theme)
{
    const QColor ink = theme.colorScheme.onSurfaceVariant.isValid() ? theme.colorScheme.onSurfaceVariant
                                                                    : theme.colorScheme.onSurface;
    // The type selector also matches subclasses: lists, trees, text areas and header views. Those
    // that need a fill get it from a selector with more weight or from a later rule.
    sheet.rule(QStringLiteral("QAbstractScrollArea"),
        { decl("background-color", QStringLiteral("transparent")), decl("border", QStringLiteral("none")) });
    // Names the viewport's direct child, which is the scroll area's content widget. The child
    // combinators stop there, so widgets deeper in the content keep their backgrounds.
    sheet.rule(
        QStringLiteral("QScrollArea > QWidget > QWidget"), { decl("background-color", QStringLiteral("transparent")) });
    const QString thickness = px(scrollBarThickness);
    // Half the thickness, so that the ends of track and thumb are round.
    const QString radius = px(scrollBarThickness / 2);
    sheet.rule(QStringLiteral("QScrollBar:vertical"),
        { decl("background-color", css(withOpacity(ink, scrollTrackOpacity))), decl("width", thickness),
            decl("margin", QStringLiteral("0px")), decl("border", QStringLiteral("none")),
            decl("border-radius", radius) });
    sheet.rule(QStringLiteral("QScrollBar:horizontal"),
        { decl("background-color", css(withOpacity(ink, scrollTrackOpacity))), decl("height", thickness),
            decl("margin", QStringLiteral("0px")), decl("border", QStringLiteral("none")),
            decl("border-radius", radius) });
    sheet.rule(QStringLiteral("QScrollBar::handle"),
        { decl("background-color", css(withOpacity(ink, scrollThumbOpacity))), decl("border-radius", radius) });
    // Keeps the thumb large enough to grab when the content is very long; each orientation limits
    // the side that runs along its bar.
    sheet.rule(QStringLiteral("QScrollBar::handle:vertical"), { decl("min-height", px(scrollThumbMinimum)) });
    sheet.rule(QStringLiteral("QScrollBar::handle:horizontal"), { decl("min-width", px(scrollThumbMinimum)) });
    sheet.rule(QStringLiteral("QScrollBar::handle:hover, QScrollBar::handle:pressed"),
        { decl("background-color", css(withOpacity(ink, scrollThumbHoverOpacity))) });
    // With no size the arrow buttons take no room and the track runs the full length of the bar.
    sheet.rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
        { decl("width", QStringLiteral("0px")), decl("height", QStringLiteral("0px")),
            decl("border", QStringLiteral("none")), decl("background", QStringLiteral("none")) });
    // The areas before and after the thumb stay unpainted so that the track's faint fill shows
    // through them.
    sheet.rule(
        QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"), { decl("background", QStringLiteral("none")) });
}

} // namespace

QString viewerCssColor(const QColor &color)
{
    // Converts first, so that colours held in another model such as HSV give red, green and blue.
    // The alpha is written on Qt's 0 to 255 scale, not as a CSS fraction: half transparent becomes
    // 128.
    const QColor c = color.toRgb();
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QPalette viewerOvrikPalette(const PelvarThemeData &theme)
{
    const PelvarColorScheme &s = theme.colorScheme;
    // Windows fill with the surface: the scaffold is transparent so that the backdrop, whose base is
    // that surface, shows through.
    const QColor window = s.surface;
    const QColor button = theme.iconButtonTheme ? theme.iconButtonTheme->backgroundColor : s.surfaceContainer;
    // This constructor derives the bevel shades and other roles from two colours; the roles the
    // theme knows are then set one by one over them.
    QPalette palette(button, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, s.onSurface);
    palette.setColor(QPalette::Base, s.surface);
    palette.setColor(QPalette::AlternateBase, s.surfaceContainerLow);
    palette.setColor(QPalette::Text, s.onSurface);
    palette.setColor(QPalette::Button, button);
    palette.setColor(
        QPalette::ButtonText, theme.outlinedButtonTheme ? theme.outlinedButtonTheme->foregroundColor : s.onSurface);
    palette.setColor(QPalette::BrightText, s.error);
    const PelvarTextSelectionTheme selection = theme.textSelectionTheme.value_or(
        PelvarTextSelectionTheme{s.primary, withOpacity(s.primary, 0.4), s.primary});
    palette.setColor(QPalette::Highlight, selection.selectionColor);
    palette.setColor(QPalette::HighlightedText, s.onSurface);
    palette.setColor(QPalette::Link, s.primary);
    palette.setColor(QPalette::LinkVisited, s.primary);
    palette.setColor(QPalette::Shadow, s.shadow);
    // The placeholder colour is carried by the palette alone, which is why inputRules() sets no
    // text colour for enabled fields.
    const QColor hint = theme.inputDecorationTheme && theme.inputDecorationTheme->hintStyle
        ? theme.inputDecorationTheme->hintStyle->color
        : s.onSurfaceVariant;
    palette.setColor(QPalette::PlaceholderText, hint);
    if (theme.tooltipTheme) {
        palette.setColor(QPalette::ToolTipBase, theme.tooltipTheme->backgroundColor);
        palette.setColor(QPalette::ToolTipText, theme.tooltipTheme->textStyle.color);
    } else {
        palette.setColor(QPalette::ToolTipBase, s.inverseSurface);
        palette.setColor(QPalette::ToolTipText, s.onInverseSurface);
    }
    const QColor disabledText
        = theme.filledButtonTheme ? theme.filledButtonTheme->disabledForegroundColor : disabledColorOf(theme);
    // Must follow the calls above: setColor() without a group writes all groups, the disabled one
    // included, and would overwrite these colours.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

// Joins the rules of the components the theme defines. A component without a theme gets no rules,
// so its widgets keep the look the style and palette give them.
QString viewerOvrikStyleSheet(const PelvarThemeData &theme)
{
    StyleSheet sheet;
    const QString filled
        = QStringLiteral("QPushButton[%1=\"filled\"]").arg(QLatin1StringView(viewerButtonVariantProperty));
    const QString text = QStringLiteral("QPushButton[%1=\"text\"]").arg(QLatin1StringView(viewerButtonVariantProperty));
    // Outlined first: the variants' rules must come later to win over its state rules.
    if (theme.outlinedButtonTheme)
        buttonRules(sheet, QStringLiteral("QPushButton"), *theme.outlinedButtonTheme, theme);
    if (theme.filledButtonTheme)
        buttonRules(sheet, filled, *theme.filledButtonTheme, theme);
    if (theme.textButtonTheme) {
        buttonRules(sheet, text, *theme.textButtonTheme, theme);
        // The second attribute outweighs the base rule and its states, so the start padding stays
        // 0 in each of them, while the other three sides keep theirs.
        sheet.rule(text + QStringLiteral("[%1=\"true\"]").arg(QLatin1StringView(viewerButtonFlushStartProperty)),
            {decl("padding-left", px(0))});
    }
    if (theme.iconButtonTheme)
        iconButtonRules(sheet, *theme.iconButtonTheme, theme);
    if (theme.inputDecorationTheme)
        inputRules(sheet, *theme.inputDecorationTheme, theme);
    if (theme.listTileTheme)
        listRules(sheet, *theme.listTileTheme, theme);
    if (theme.tabBarTheme)
        tabRules(sheet, *theme.tabBarTheme, theme);
    if (theme.progressIndicatorTheme) {
        sheet.rule(QStringLiteral("QProgressBar"),
            {decl("background-color", css(theme.progressIndicatorTheme->trackColor)),
                decl("color", css(theme.colorScheme.onSurface)), decl("border", QStringLiteral("none")),
                decl("text-align", QStringLiteral("center"))});
        sheet.rule(QStringLiteral("QProgressBar::chunk"),
            {decl("background-color", css(theme.progressIndicatorTheme->color))});
    }
    menuRules(sheet, theme);
    scrollRules(sheet, theme);
    // Has to come after scrollRules(): a header view is a scroll area too, and its selector weighs
    // no more than QAbstractScrollArea, so in the other order headers would turn transparent.
    itemViewSurfaceRules(sheet, theme);
    if (theme.tooltipTheme) {
        const PelvarTooltipTheme &tooltip = *theme.tooltipTheme;
        // A tooltip label takes a uniform margin of 1 px plus the sheet's left padding, and the sheet's
        // padding again inside that; these paddings give it 8 px on the right and 4 px above and below
        // (7 px on the left).
        const double left = std::floor((tooltipHorizontalPadding - 1) / 2);
        // With a horizontal padding of 8 and a vertical one of 4, `left` is floor(3.5) = 3, the
        // right padding 8 - 1 - 3 = 4 and the vertical one 4 - 1 - 3 = 0. The label's uniform
        // margin is then 1 + 3 = 4, which makes 7 on the left, 8 on the right and 4 above and
        // below. The floor keeps these whole, so px() cannot round two halves up.
        QStringList declarations{decl("background-color", css(tooltip.backgroundColor)),
            decl("color", css(tooltip.textStyle.color)), decl("border-radius", px(tooltip.radius)),
            decl("padding",
                px(std::max(0.0, tooltipVerticalPadding - 1 - left)) + u' ' + px(tooltipHorizontalPadding - 1 - left)
                    + u' ' + px(std::max(0.0, tooltipVerticalPadding - 1 - left)) + u' ' + px(left))};
        declarations += fontDeclarations(tooltip.textStyle);
        sheet.rule(QStringLiteral("QToolTip"), declarations);
    }
    if (theme.dialogTheme) {
        sheet.rule(QStringLiteral("QDialog"), {decl("background-color", css(theme.dialogTheme->backgroundColor))});
        // The overlay dialogs paint their own barrier and panel. Kept here rather than in a sheet of the
        // dialog's own: a widget's sheet gives everything inside it a style of its own, so every widget
        // moved in or out of the dialog is styled again, subtree and all.
        sheet.rule(QStringLiteral("ViewerModalDialog"), {decl("background", QStringLiteral("transparent"))});
    }
    if (theme.appBarTheme)
        sheet.rule(QStringLiteral("QToolBar"),
            {decl("background-color", css(theme.appBarTheme->backgroundColor)),
                decl("color", css(theme.appBarTheme->foregroundColor)), decl("border", QStringLiteral("none"))});
    if (theme.dividerTheme) {
        const PelvarDividerTheme &divider = *theme.dividerTheme;
        // The frameShape property tells the two directions apart. Here the height is bounded, from
        // the thickness to the space; the vertical rule bounds the width in the same way, and the
        // length is left to the layout.
        sheet.rule(QStringLiteral("QFrame[frameShape=\"HLine\"]"),
            {decl("border", QStringLiteral("none")), decl("background-color", css(divider.color)),
                decl("min-height", px(divider.thickness)), decl("max-height", px(divider.space))});
        sheet.rule(QStringLiteral("QFrame[frameShape=\"VLine\"]"),
            {decl("border", QStringLiteral("none")), decl("background-color", css(divider.color)),
                decl("min-width", px(divider.thickness)), decl("max-width", px(divider.space))});
    }
    // A caller may append rules that override these by coming last, as applyViewerOvrikTheme()
    // does to square the corners of menus and tooltips.
    return sheet.text();
}
