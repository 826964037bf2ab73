/*
 * Shows a list of photos as tiles and turns clicks into opening a photo, changing the selection or
 * asking for a move. The constructor builds the widgets once; after that setInput() replaces the
 * data, and refresh() derives texts, visibility and enabled states from m_input and m_selection.
 * Tile signals pass through m_selection, which decides what a click means, and a changed selection
 * is followed by refresh(), which ends by syncing the tile area. Opening, moving and rechecking
 * are left to the page through its callbacks.
 */
#include "src/structure_dialogs/unorganized_grid.h"

#include "src/structure_dialogs/structure_dialog_theme.h"
#include "src/structure_dialogs/unorganized_glyphs.h"
#include "src/structure_dialogs/unorganized_tile_area.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

using structure_dialog_theme::theme;

namespace {

constexpr int kPadding = 16;
constexpr int kSectionGap = 14;
constexpr int kHeaderIconSize = 24;

// The text is shown as plain text, so markup in it appears as typed. An invalid colour stands for
// the theme's onSurface, which is how the title asks for the default.
QLabel *paletteLabel(const QString &text, const std::optional<PelvarTextStyle> &style, const QColor &color)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(viewerTextStyle(style).font());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.isValid() ? color : theme().colorScheme.onSurface);
    label->setPalette(palette);
    return label;
}

QStringList idsOf(const QList<ViewerCapture> &captures)
{
    QStringList ids;
    ids.reserve(captures.size());
    for (const ViewerCapture &capture : captures)
        ids.append(capture.capture.id);
    return ids;
}

// Compares position by position, so the same photos in another order count as different: [a, b]
// does not match [b, a]. Only the id, the source path and the displayed name are looked at; a
// change in another part of a capture does not make the lists differ.
bool sameFiles(const QList<ViewerCapture> &a, const QList<ViewerCapture> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype index = 0; index < a.size(); ++index) {
        if (a[index].capture.id != b[index].capture.id || a[index].sourcePath != b[index].sourcePath
            || a[index].capture.displayPhotoName() != b[index].capture.displayPhotoName())
            return false;
    }
    return true;
}

// A rounded box in the accent container colour behind the notice of an unconfirmed move.
class NoticeBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PelvarColorScheme &s = theme().colorScheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 14, 14);
        // A scheme without a primary container colour gets surfaceVariant instead.
        painter.fillPath(box, s.primaryContainer.isValid() ? s.primaryContainer : s.surfaceVariant);
    }
};

} // namespace

ViewerUnorganizedGrid::ViewerUnorganizedGrid(
    ViewerUnorganizedGridInput input, ViewerUnorganizedGridActions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    const PelvarColorScheme &s = theme().colorScheme;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_surface = new ViewerOvrikSurface(20, ViewerOvrikElevation::basePlate);
    m_surface->setObjectName(QStringLiteral("viewer-unorganized-surface"));
    m_surface->setPadding(QMargins(kPadding, kPadding, kPadding, kPadding));
    outer->addWidget(m_surface);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSectionGap);

    // Header: icon and title, then the selection tools.
    auto *titleRow = new QWidget;
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(10);
    auto *icon = new QLabel;
    icon->setTextFormat(Qt::PlainText);
    icon->setObjectName(QStringLiteral("viewer-unorganized-icon"));
    // Passing the device pixel ratio keeps the icon sharp on scaled screens: at ratio 2 the 24
    // pixel icon is asked for with 48 device pixels a side.
    icon->setPixmap(viewerMaterialIcon(viewerPhotoLibraryGlyph, s.primary, s.primary)
                        .pixmap(QSize(kHeaderIconSize, kHeaderIconSize), devicePixelRatioF()));
    titleLayout->addWidget(icon);
    // Left empty here, as refresh() writes the title with its counts.
    m_title = paletteLabel(QString(), theme().textTheme.titleMedium, QColor());
    m_title->setObjectName(QStringLiteral("viewer-unorganized-title"));
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(titleFont);
    titleLayout->addWidget(m_title, 1);

    // One container for both tools lets refresh() show or hide them together.
    m_buttons = new QWidget;
    auto *buttonLayout = new QHBoxLayout(m_buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(10);
    m_selectAll = viewerDialogActionButton(QStringLiteral("Izberi vse"), "text", std::nullopt);
    m_selectAll->setObjectName(QStringLiteral("viewer-unorganized-select-all"));
    m_move = viewerDialogActionButton(QStringLiteral("Premakni v projekt"), "filled", viewerMoveGlyph);
    m_move->setObjectName(QStringLiteral("viewer-unorganized-move"));
    buttonLayout->addWidget(m_selectAll);
    buttonLayout->addWidget(m_move);

    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("viewer-unorganized-header"));
    // A plain QBoxLayout rather than a QHBoxLayout, because arrangeForWidth() switches its
    // direction; the notice row is made the same way.
    m_header = new QBoxLayout(QBoxLayout::LeftToRight, header);
    m_header->setContentsMargins(0, 0, 0, 0);
    m_header->setSpacing(10);
    m_header->addWidget(titleRow, 1);
    // The left alignment keeps the buttons at their own width when the header is stacked
    // vertically, instead of stretching them across it.
    m_header->addWidget(m_buttons, 0, Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(header);

    // Notice of a move whose outcome is not confirmed.
    m_notice = new NoticeBox;
    m_notice->setObjectName(QStringLiteral("viewer-unorganized-notice"));
    m_noticeRow = new QBoxLayout(QBoxLayout::LeftToRight, m_notice);
    m_noticeRow->setContentsMargins(14, 10, 10, 10);
    m_noticeRow->setSpacing(10);
    QLabel *noticeText = paletteLabel(QStringLiteral("Izid premika še ni potrjen. Ponovno pošiljanje čaka na "
                                                     "preverjanje obeh projektov."),
        theme().textTheme.bodyMedium, s.onPrimaryContainer);
    noticeText->setObjectName(QStringLiteral("viewer-unorganized-notice-text"));
    noticeText->setWordWrap(true);
    m_noticeRow->addWidget(noticeText, 1);
    m_recheck = viewerDialogActionButton(QStringLiteral("Preveri izid"), "text", viewerRefreshGlyph);
    m_recheck->setObjectName(QStringLiteral("viewer-unorganized-recheck-move"));
    m_noticeRow->addWidget(m_recheck, 0, Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(m_notice);

    // The empty text and the tile area take the same stretch in the column; refresh() shows
    // exactly one of them, so the visible one gets the free space.
    m_empty
        = paletteLabel(QStringLiteral("V Neurejeno ni fotografij."), theme().textTheme.bodyLarge, viewerMutedColor());
    m_empty->setObjectName(QStringLiteral("viewer-unorganized-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    column->addWidget(m_empty, 1);
    m_area = new ViewerUnorganizedTileArea(m_selection);
    column->addWidget(m_area, 1);
    m_surface->setChild(content);

    connect(m_selectAll, &QPushButton::clicked, this, &ViewerUnorganizedGrid::toggleSelectAll);
    connect(m_move, &QPushButton::clicked, this, &ViewerUnorganizedGrid::moveSelection);
    // The callback is looked up in m_input at the time of the click, so the one from the latest
    // setInput() runs.
    connect(m_recheck, &QPushButton::clicked, this, [this] {
        if (!m_input.busy && m_input.onRecheckMove)
            m_input.onRecheckMove();
    });
    connect(m_area, &ViewerUnorganizedTileArea::tileClicked, this, &ViewerUnorganizedGrid::openOrSelectCapture);
    // The checkbox signal carries only the id, so the modifiers are read from the application to
    // let Shift select a range.
    connect(m_area, &ViewerUnorganizedTileArea::tileCheckToggled, this,
        [this](const QString &id) { selectCapture(id, QGuiApplication::keyboardModifiers()); });

    // Has to come after all the widgets are made and connected, because refresh() writes through
    // their pointers without checking them.
    setInput(std::move(input));
    // Sets the direction for the starting width; later widths arrive through resizeEvent().
    arrangeForWidth();
}

ViewerUnorganizedGrid::~ViewerUnorganizedGrid() = default;

QString ViewerUnorganizedGrid::keyFor(const QString &packageSha256)
{
    return QStringLiteral("viewer-unorganized-") + packageSha256;
}

void ViewerUnorganizedGrid::setInput(ViewerUnorganizedGridInput input)
{
    // The name is empty only until the first call sets one, which is never empty because of its
    // prefix. Without this test a first input with an empty SHA-256 would equal the default
    // m_input and not count as fresh.
    const bool first = objectName().isEmpty();
    const bool fresh = first || input.packageSha256 != m_input.packageSha256;
    // Must be worked out before m_input is overwritten below. A fresh package counts as new files
    // without comparing the lists.
    const bool newFiles = fresh || !sameFiles(input.captures, m_input.captures);
    m_input = std::move(input);
    setObjectName(keyFor(m_input.packageSha256));
    // Assigned in place, so m_selection stays the same object the constructor passed to the tile
    // area.
    if (fresh)
        m_selection = ViewerUnorganizedGridSelection();
    m_selection.setInputs(idsOf(m_input.captures), m_input.busy, m_input.canMove);
    // When only busy, canMove or the recheck callback changed, the tiles are left as they are and
    // refresh() alone brings the controls up to date.
    if (newFiles)
        m_area->setCaptures(m_input.captures, fresh);
    refresh();
}

void ViewerUnorganizedGrid::selectCapture(const QString &captureId, Qt::KeyboardModifiers modifiers)
{
    m_selection.select(captureId, modifiers);
    refresh();
}

// Only a click that changed the selection needs a refresh; opening a photo leaves the selection
// display alone.
void ViewerUnorganizedGrid::openOrSelectCapture(const QString &captureId, Qt::KeyboardModifiers modifiers)
{
    switch (m_selection.click(captureId, modifiers)) {
    case ViewerUnorganizedClick::ignored:
        return;
    case ViewerUnorganizedClick::selected:
        refresh();
        return;
    case ViewerUnorganizedClick::opened:
        // The signal gives only an id, so the capture is looked up in the current list; an id no
        // longer listed opens nothing.
        for (const ViewerCapture &capture : std::as_const(m_input.captures)) {
            if (capture.capture.id == captureId) {
                if (m_actions.onOpenCapture)
                    m_actions.onOpenCapture(capture);
                // Leaves the loop at once, as the callback may have set new input and so replaced
                // the list being walked.
                return;
            }
        }
        return;
    }
}

void ViewerUnorganizedGrid::toggleSelectAll()
{
    m_selection.toggleAll();
    refresh();
}

// Can be called without the button, so it repeats the conditions that otherwise disable or hide
// it. The selection is not cleared here; it stays until the user or a new input changes it.
void ViewerUnorganizedGrid::moveSelection()
{
    // A local copy, so the ids stay valid if the callback changes the selection.
    const QStringList ids = m_selection.selectedInOrder();
    if (m_input.busy || !m_input.canMove || ids.isEmpty() || !m_actions.onMoveCaptures)
        return;
    m_actions.onMoveCaptures(ids);
}

void ViewerUnorganizedGrid::refresh()
{
    const int listed = int(m_input.captures.size());
    m_title->setText(viewerUnorganizedGridTitle(listed, m_selection.selectedCount()));
    // Without canMove the tools are hidden, while a busy page only disables them.
    m_buttons->setVisible(m_input.canMove);
    m_selectAll->setText(m_selection.allSelected() ? QStringLiteral("Počisti izbor") : QStringLiteral("Izberi vse"));
    m_selectAll->setEnabled(!m_input.busy);
    m_move->setEnabled(!m_input.busy && m_selection.selectedCount() > 0);
    // The presence of the callback is itself the sign of an unconfirmed move, so there is no
    // separate flag to keep in step.
    m_notice->setVisible(bool(m_input.onRecheckMove));
    m_recheck->setEnabled(!m_input.busy);
    m_empty->setVisible(listed == 0);
    m_area->setVisible(listed > 0);
    m_area->syncSelection();
}

void ViewerUnorganizedGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeForWidth();
}

// Goes by the grid's own width, not the window's: at 700 the header and the notice lie side by
// side, at 699 they stack.
void ViewerUnorganizedGrid::arrangeForWidth()
{
    const bool wide = width() >= wideFromWidth;
    m_header->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_noticeRow->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}
