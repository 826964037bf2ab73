/*
 * Shows the sections computed by photoInfoSections as a scrolling column of collapsible tiles
 * inside a modal dialog. buildPhotoInfoPanel makes one tile per section, each tile turns its rows,
 * notes and annotations into child widgets, and the list widget paints the raised surfaces behind
 * the tiles. The input is read during construction only; afterwards the widgets change just their
 * expansion, highlight and size. Clicks on annotations leave through callbacks copied from
 * ViewerPhotoInfoActions. The dialog's body is built before its base class is constructed, and
 * resize events later keep the body's height in proportion to the window.
 */
#include "src/info/viewer_photo_info_dialog.h"

#include "src/info/viewer_info_widgets.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int sectionGap = 6;
constexpr double sectionRadius = 12;
constexpr int sectionIconSize = 18;
constexpr int annotationIconSize = 19;
constexpr int valueFontSize = 13;
constexpr int noteFontSize = 12;
constexpr int extraBold = 800;

const PelvarThemeData &theme()
{
    return viewerOvrikTheme();
}

// Colour of secondary text and glyphs. A scheme that leaves onSurfaceVariant unset falls back to
// onSurface, so callers get the normal text colour instead of an invalid one.
QColor mutedColor()
{
    const PelvarColorScheme &s = theme().colorScheme;
    return s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
}

// A theme without bodyMedium yields a default style, and the colour is set to onSurface in either
// case.
PelvarTextStyle bodyStyle()
{
    return theme().textTheme.bodyMedium.value_or(PelvarTextStyle {}).withColor(theme().colorScheme.onSurface);
}

// The pixel size is set last, so the system's fixed-width font and the theme's body font both come
// out at 13 pixels and IDs match ordinary values in size.
QFont valueFont(bool monospace)
{
    QFont font = monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : bodyStyle().font();
    font.setPixelSize(valueFontSize);
    return font;
}

// A header or list item that reacts to a click anywhere on it.
class ClickableRow : public QAbstractButton
{
public:
    explicit ClickableRow(QWidget *parent = nullptr)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the row but a mouse click does not focus it. Since paintEvent also
        // highlights a focused row, click focus would leave the highlight behind after the pointer
        // has gone.
        setFocusPolicy(Qt::TabFocus);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The row takes its size from the layout placed inside it, so it grows taller when wrapped
    // text needs more lines at a narrow width. Each of these overrides checks for a missing
    // layout, because the row exists before its layout is installed.
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        return layout() ? layout()->totalHeightForWidth(width) : QAbstractButton::heightForWidth(width);
    }
    QSize sizeHint() const override { return layout() ? layout()->totalSizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->totalMinimumSize() : QSize(); }

protected:
    // Draws only the highlight for hover or keyboard focus. The glyphs and texts are child widgets
    // that paint themselves on top, so a row at rest needs no painting of its own.
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse() && !hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(theme().colorScheme.primary, 0.06));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    // The highlight depends on underMouse(), so entering the row has to request a repaint for it
    // to appear.
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    // Requests the repaint that removes the highlight; it stays if the row still has keyboard
    // focus.
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

// The widget has no parent yet; the layout it is added to gives it one, and with that an owner.
QWidget *rowWidget(const PhotoInfoRow &row)
{
    return new ViewerInfoRow(row.label, row.value, row.key, valueFont(row.monospace));
}

QWidget *noteWidget(const PhotoInfoNote &note)
{
    auto *label = new QLabel(note.text);
    // Without this QLabel guesses the format, and text that happens to look like markup would be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = bodyStyle().font();
    font.setPixelSize(noteFontSize);
    label->setFont(font);
    // HexArgb keeps the alpha channel in the style sheet: a half-transparent colour is written as
    // "#80" followed by its six colour digits. The default name() would drop the alpha and make
    // the text opaque.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(mutedColor().name(QColor::HexArgb)));
    return label;
}

// Builds a row with two separate click targets: the row itself focuses the annotation, and the
// optional button at the right opens the linked capture. The button handles its own mouse events,
// so opening a link does not also trigger the focus callback.
QWidget *annotationWidget(const PhotoInfoAnnotation &item, const ViewerPhotoInfoActions &actions)
{
    const PelvarColorScheme &s = theme().colorScheme;
    auto *button = new ClickableRow;
    button->setObjectName(item.key);
    button->setAccessibleName(item.title);
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(8, 6, 4, 6);
    layout->setSpacing(14);
    layout->addWidget(new ViewerInfoGlyph(item.icon, annotationIconSize, mutedColor()), 0, Qt::AlignVCenter);

    auto *texts = new QWidget;
    // Lets clicks on the title and subtitle pass through to the row button beneath, as the
    // attribute covers the child widgets too.
    texts->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(1);
    // A limit of 0 lines shows the whole title, so a long text note is not cut off.
    auto *title = new ViewerInfoClampedText(item.title, bodyStyle(), 0);
    title->setObjectName(item.key + QStringLiteral("-title"));
    textLayout->addWidget(title);
    auto *subtitle = new ViewerInfoClampedText(item.subtitle,
        theme().textTheme.bodySmall.value_or(PelvarTextStyle { .fontSize = 12 }).withColor(mutedColor()),
        item.subtitleMaxLines);
    subtitle->setObjectName(item.key + QStringLiteral("-subtitle"));
    textLayout->addWidget(subtitle);
    layout->addWidget(texts, 1);

    // Text notes carry no target, so only markers that link to a capture get this button.
    if (item.targetCaptureId) {
        auto *open = new QToolButton;
        open->setObjectName(item.key + QStringLiteral("-open-link"));
        open->setToolTip(QStringLiteral("Odpri povezano fotografijo"));
        open->setAccessibleName(QStringLiteral("Odpri povezano fotografijo"));
        open->setIcon(viewerMaterialIcon(photo_info_icons::openInNew, s.primary, withOpacity(s.onSurface, 0.38)));
        open->setIconSize(QSize(20, 20));
        open->setAutoRaise(true);
        open->setCursor(Qt::PointingHandCursor);
        // Inside the lambda, open is the copied callback and not the button. The callback and the
        // id are held by value, so they outlive the references passed to this function. An unset
        // callback is skipped, because calling an empty std::function throws.
        QObject::connect(open, &QToolButton::clicked, open, [open = actions.openPhotoLink, id = *item.targetCaptureId] {
            if (open)
                open(id);
        });
        layout->addWidget(open, 0, Qt::AlignVCenter);
    }

    // The selection and position are copies from the time the panel was built. The selection holds
    // an index into the document's list, so it refers to the order the list had then.
    QObject::connect(button, &QAbstractButton::clicked, button,
        [focus = actions.focusAnnotation, selection = item.selection, position = item.position] {
            if (focus)
                focus(selection, position);
        });
    return button;
}

constexpr char32_t expandLessGlyph = 0xE5CE; // expand_less

// A collapsible section: the header toggles the children, which are built once and kept while
// collapsed. The list under it paints its relief surface.
class SectionTile : public QWidget
{
public:
    SectionTile(const PhotoInfoSection &section, const ViewerPhotoInfoActions &actions)
    {
        // Has to come first, because the names of the inner widgets are derived from objectName().
        // A section with id "c1-camera" gives "photo-info-section-c1-camera" and a header named
        // "photo-info-section-c1-camera-header".
        setObjectName(QStringLiteral("photo-info-section-") + section.id);
        const PelvarColorScheme &s = theme().colorScheme;

        auto *columnLayout = new QVBoxLayout(this);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->setSpacing(0);

        m_header = new ClickableRow;
        m_header->setObjectName(objectName() + QStringLiteral("-header"));
        m_header->setAccessibleName(section.title);
        // The checked state is the only record of whether the section is open. A click or the
        // space key flips it, and toggled then updates the visible parts.
        m_header->setCheckable(true);
        auto *headerLayout = new QHBoxLayout(m_header);
        headerLayout->setContentsMargins(16, 10, 12, 10);
        headerLayout->setSpacing(14);
        headerLayout->addWidget(new ViewerInfoGlyph(section.icon, sectionIconSize, s.primary), 0, Qt::AlignVCenter);
        auto *titles = new QWidget;
        titles->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *titleLayout = new QVBoxLayout(titles);
        titleLayout->setContentsMargins(0, 0, 0, 0);
        titleLayout->setSpacing(1);
        titleLayout->addWidget(new ViewerInfoClampedText(section.title,
            theme().textTheme.titleSmall.value_or(PelvarTextStyle {}).withColor(s.onSurface).withWeight(extraBold), 0));
        // The subtitle is limited to two lines, which keeps a collapsed header compact even with a
        // long project name.
        auto *subtitle = new ViewerInfoClampedText(section.subtitle,
            theme().textTheme.bodySmall.value_or(PelvarTextStyle { .fontSize = 12 }).withColor(mutedColor()), 2);
        subtitle->setObjectName(objectName() + QStringLiteral("-subtitle"));
        titleLayout->addWidget(subtitle);
        headerLayout->addWidget(titles, 1);
        // The chevron turns up while the section is open.
        auto *chevron = new ViewerInfoGlyph(photo_info_icons::expand, 22, mutedColor());
        chevron->setObjectName(objectName() + QStringLiteral("-chevron"));
        headerLayout->addWidget(chevron, 0, Qt::AlignVCenter);
        // Both chevrons are built up front and exactly one of them is meant to show; the toggled
        // handler swaps them.
        auto *chevronOpen = new ViewerInfoGlyph(expandLessGlyph, 22, mutedColor());
        chevronOpen->setObjectName(objectName() + QStringLiteral("-chevron-open"));
        chevronOpen->setVisible(false);
        headerLayout->addWidget(chevronOpen, 0, Qt::AlignVCenter);
        columnLayout->addWidget(m_header);

        m_children = new QWidget;
        m_children->setObjectName(objectName() + QStringLiteral("-children"));
        auto *childLayout = new QVBoxLayout(m_children);
        childLayout->setContentsMargins(16, 2, 16, 14);
        childLayout->setSpacing(10);
        // The last branch relies on PhotoInfoChild having just three alternatives. If a fourth is
        // added without a branch of its own, std::get throws std::bad_variant_access here.
        for (const PhotoInfoChild &child : section.children) {
            if (const auto *row = std::get_if<PhotoInfoRow>(&child))
                childLayout->addWidget(rowWidget(*row));
            else if (const auto *note = std::get_if<PhotoInfoNote>(&child))
                childLayout->addWidget(noteWidget(*note));
            else
                childLayout->addWidget(annotationWidget(std::get<PhotoInfoAnnotation>(child), actions));
        }
        // Matches the header's initial unchecked state. No toggled signal is sent for that state,
        // so the children have to be hidden explicitly.
        m_children->setVisible(false);
        columnLayout->addWidget(m_children);

        // Hidden children take no space in the column layout, so the tile shrinks to its header
        // when closed. They are kept rather than rebuilt, so reopening only makes them visible
        // again.
        QObject::connect(m_header, &QAbstractButton::toggled, m_children, [this, chevron, chevronOpen](bool expanded) {
            m_children->setVisible(expanded);
            chevron->setVisible(!expanded);
            chevronOpen->setVisible(expanded);
        });
    }

private:
    ClickableRow *m_header = nullptr;
    QWidget *m_children = nullptr;
};

// The column of section tiles; it paints each tile's relief surface (radius 12) behind it. Painting the
// surfaces here, rather than giving each tile a shadow effect of its own, keeps graphics effects from
// nesting inside the dialog's own surface.
class SectionList : public QWidget
{
public:
    SectionList() { setAutoFillBackground(false); }

protected:
    // Paints shadows first, then the fill, then the border for each tile. A parent widget paints
    // before its children, which places all of this behind the tiles' own content.
    void paintEvent(QPaintEvent *) override
    {
        // Looked up on every paint, so a repaint uses whatever theme is current at that moment.
        const ViewerOvrikDecoration decoration = ViewerOvrikNeumorphism::decorationIn(
            theme(), ViewerOvrikSurfaceLook { .radius = sectionRadius, .elevation = ViewerOvrikElevation::relief });
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const SectionTile *tile : findChildren<SectionTile *>(Qt::FindDirectChildrenOnly)) {
            const QRectF box = tile->geometry();
            for (const ViewerOvrikBoxShadow &shadow : decoration.shadows) {
                const double sigma = viewerOvrikBlurSigma(shadow.blurRadius);
                const double s = shadow.spreadRadius;
                // The shadow is the tile's box moved by the offset and grown by the spread on all
                // four sides: a spread of 2 makes a box 100 wide 104 wide. A negative spread
                // shrinks it.
                const QRectF shape = box.translated(shadow.offset).adjusted(-s, -s, s, s);
                // The corner radius follows the spread so the shadow's corners stay parallel to
                // the tile's: radius 12 with spread 2 gives 14. With spread -15 it would be
                // negative, so it stops at 0.
                const double radius = std::max(0.0, decoration.radius + s);
                viewerOvrikBlurredLayer(painter, viewerOvrikBlurredBounds(shape, sigma), sigma, [&](QPainter &p) {
                    p.setRenderHint(QPainter::Antialiasing);
                    QPainterPath path;
                    path.addRoundedRect(shape, radius, radius);
                    p.fillPath(path, shadow.color);
                }).draw(painter);
            }
            QPainterPath fill;
            fill.addRoundedRect(box, decoration.radius, decoration.radius);
            painter.fillPath(fill, decoration.fill);
            // The width check matters because a QPen of width 0 still draws a one-pixel line.
            if (decoration.border.color.alpha() > 0 && decoration.border.width > 0) {
                // A pen is centred on its path, so the path is moved inwards by half the width to
                // keep the whole stroke inside the box. For a width of 2 and radius 12, the path
                // lies 1 inside with radius 11, and the stroke covers the outermost 2 pixels.
                const double inset = decoration.border.width / 2;
                QPainterPath border;
                border.addRoundedRect(
                    box.adjusted(inset, inset, -inset, -inset), decoration.radius - inset, decoration.radius - inset);
                painter.setPen(QPen(decoration.border.color, decoration.border.width));
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(border);
            }
        }
    }
};

} // namespace

// The returned widget has no parent, so the caller owns it until it is placed in a layout or given
// a parent. The two outcomes have different types and object names: a plain label without input, a
// scroll area with it.
QWidget *buildPhotoInfoPanel(const std::optional<ViewerPhotoInfoInput> &input, const ViewerPhotoInfoActions &actions)
{
    if (!input) {
        auto *empty = new QLabel(QStringLiteral("Nobena fotografija ni izbrana"));
        empty->setTextFormat(Qt::PlainText);
        empty->setObjectName(QStringLiteral("photo-info-empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setFont(bodyStyle().font());
        return empty;
    }
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("photo-info-panel"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the list follow the viewport's width, so long texts wrap. That is needed because the
    // horizontal scroll bar is switched off.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new SectionList;
    auto *layout = new QVBoxLayout(list);
    // Room for the surfaces' shadows at the edges.
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(sectionGap);
    for (const PhotoInfoSection &section : photoInfoSections(*input))
        layout->addWidget(new SectionTile(section, actions));
    // Takes up the spare height, so collapsed tiles stay together at the top instead of being
    // stretched over the viewport.
    layout->addStretch(1);
    // QScrollArea expects the widget's layout to be in place before this call, and it takes
    // ownership of the list.
    scroll->setWidget(list);
    // The theme draws its scroll bar.
    return scroll;
}

namespace {

// A free function because it runs while the arguments for the dialog's base class are evaluated,
// when no dialog object can be used yet.
ViewerModalDialogContent photoInfoContent(QWidget *box)
{
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Informacije o fotografiji");
    content.icon = photo_info_icons::info;
    content.body = box;
    content.maxWidth = 650;
    // The frame sizes itself to the fixed box; its own scrolling only engages in a window too short
    // for the dialog, so the panel's list is the one that scrolls.
    content.scrollable = true;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    content.showCloseButton = true;
    content.canClose = true;
    return content;
}

QWidget *photoInfoBox(const ViewerPhotoInfoInput &input, const ViewerPhotoInfoActions &actions, QWidget *parent)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("photo-info-box"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildPhotoInfoPanel(input, actions));
    // Without a parent the window height counts as 0, which bodyHeightFor raises to its minimum of
    // 160. This is only the starting height; resizeEvent sets it again from the dialog's size.
    const QWidget *window = parent ? parent->window() : nullptr;
    box->setFixedHeight(ViewerPhotoInfoDialog::bodyHeightFor(window ? window->height() : 0));
    return box;
}

} // namespace

// The widgets copy the callbacks they need while the body is built, so the dialog keeps neither
// the input nor the actions.
ViewerPhotoInfoDialog::ViewerPhotoInfoDialog(
    const ViewerPhotoInfoInput &input, ViewerPhotoInfoActions actions, QWidget *parent)
    : ViewerModalDialog(photoInfoContent(photoInfoBox(input, actions, parent)), parent)
{
    setObjectName(QStringLiteral("viewer-photo-info-dialog"));
    setAccessibleName(QStringLiteral("Informacije o fotografiji"));
    // Until this assignment m_box is null, and resizeEvent leaves the body's height alone.
    m_box = body();
}

ViewerPhotoInfoDialog *ViewerPhotoInfoDialog::showFor(
    QWidget *parent, const ViewerPhotoInfoInput &input, ViewerPhotoInfoActions actions)
{
    auto *dialog = new ViewerPhotoInfoDialog(input, std::move(actions), parent);
    // The dialog is deleted after it closes, so a caller must neither delete the returned pointer
    // nor use it beyond that point.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

int ViewerPhotoInfoDialog::bodyHeightFor(int windowHeight)
{
    // For example, a window 900 high gives 585; one of 200 gives 130, raised to 160; one of 1200
    // gives 780, lowered to 650. The upper limit is reached at a height of 1000.
    return std::clamp(int(std::lround(windowHeight * 0.65)), 160, 650);
}

void ViewerPhotoInfoDialog::resizeEvent(QResizeEvent *event)
{
    // The dialog covers its window, so its height is the window's.
    if (m_box)
        m_box->setFixedHeight(bodyHeightFor(event->size().height()));
    ViewerModalDialog::resizeEvent(event);
}
