/*
 * Makes the small widgets of the update dialogs: wrapped text, single glyphs, an inset plate and a
 * button with a busy state. The label makers apply colour and glyph through setters that can be
 * called again later to change a label in place. The free functions return widgets without a
 * parent, so the caller has to place them in a layout or another owner.
 */
#include "src/update_dialogs/viewer_update_dialog_parts.h"

#include "src/look/viewer_loading.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

QLabel *updateTextLabel(const QString &text, const std::optional<PelvarTextStyle> &style, const QColor &color, bool bold)
{
    auto *label = new QLabel(text);
    // Text from outside, such as the update's message, is shown literally, with no markup
    // interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    PelvarTextStyle chosen = viewerTextStyle(style);
    if (bold)
        chosen = chosen.withWeight(700);
    label->setFont(chosen.font());
    setUpdateLabelColor(label, color);
    return label;
}

// Replaces the label's whole style sheet, which is why the transparent background is repeated with
// each colour.
void setUpdateLabelColor(QLabel *label, const QColor &color)
{
    const QColor shown = color.isValid() ? color : viewerOvrikTheme().colorScheme.onSurface;
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(viewerCssColor(shown)));
}

QLabel *updateGlyphLabel(char32_t glyph, int size, const QColor &color)
{
    auto *label = new QLabel;
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    setUpdateGlyph(label, glyph, size, color);
    return label;
}

void setUpdateGlyph(QLabel *label, char32_t glyph, int size, const QColor &color)
{
    label->setPixmap(viewerMaterialIcon(glyph, color, color).pixmap(QSize(size, size)));
    // The pixmap does not tell which glyph it shows; the property keeps the code point readable.
    label->setProperty("glyph", uint(glyph));
}

ViewerOvrikSurface *updateInsetPlate(QWidget *child)
{
    auto *plate = new ViewerOvrikSurface(
        ViewerOvrikSurfaceLook{ .radius = 16, .elevation = ViewerOvrikElevation::inset, .opacity = 1.0, .depth = 1 });
    plate->setClipBehavior(ViewerOvrikClip::antiAlias);
    plate->setPadding(QMargins(14, 12, 14, 12));
    plate->setChild(child);
    return plate;
}

// `variant` is kept as a pointer and read again in setBusy(), so it must outlive this object, as a
// string literal does.
ViewerUpdateBusyButton::ViewerUpdateBusyButton(
    const QString &key, const char *variant, const QString &idleText, char32_t glyph, const QString &busyText)
    : m_button(viewerDialogActionButton(idleText, variant, glyph))
    , m_idleText(idleText)
    , m_busyText(busyText)
    , m_glyph(glyph)
    , m_variant(variant)
{
    m_button->setObjectName(key);
    // The indicator sits where the icon is drawn; the button keeps an empty icon of the same size meanwhile.
    auto *row = new QHBoxLayout(m_button);
    row->setContentsMargins(16, 0, 0, 0);
    // In the gradient colours: a busy button is drawn disabled, so the filled colour is gone.
    m_indicator = new ViewerLoadingIndicator(18, std::nullopt, QStringLiteral("Nalaganje"));
    m_indicator->setObjectName(key + QStringLiteral("-indicator"));
    m_indicator->setFixedSize(18, 18);
    // The indicator lies on top of the button; mouse events pass through it to what is beneath.
    m_indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_indicator, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addStretch(1);
    m_indicator->hide();
}

// Also sets the enabled state, so a caller with a further reason to disable the button must do
// that after this call.
void ViewerUpdateBusyButton::setBusy(bool busy)
{
    m_busy = busy;
    m_button->setText(busy ? m_busyText : m_idleText);
    m_button->setEnabled(!busy);
    if (busy) {
        QPixmap blank(18, 18);
        blank.fill(Qt::transparent);
        m_button->setIcon(QIcon(blank));
    } else {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        // The view compares the characters; comparing the bare pointers would depend on where the
        // literal is stored.
        const QColor color = QByteArrayView(m_variant) == "filled" ? s.onPrimary : s.primary;
        m_button->setIcon(viewerMaterialIcon(m_glyph, color, withOpacity(s.onSurface, 0.38)));
    }
    m_indicator->setVisible(busy);
}
