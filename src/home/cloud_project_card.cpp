/*
 * Shows cloud projects as cards, with a picture strip, a date tooltip and a context menu, in a
 * grid that builds widgets just for the rows near the visible band. New views enter through
 * setCards, apply drops the widgets whose view no longer matches, and updateBuilt creates, places
 * and removes widgets as the band moves. A built card keeps the view it was constructed with, so a
 * change is shown by replacing the widget. User actions leave through the shared callbacks with
 * the card's project. While a shift hold is on, places stay fixed and a project that left is
 * replaced by a note.
 */
#include "src/home/cloud_project_card.h"

#include "rendering/viewer_image_decoder.h"
#include "src/home/home_focus.h"
#include "src/home/home_icons.h"
#include "src/home/home_theme.h"
#include "src/home/library_section_header.h"
#include "src/home/viewer_card_dates.h"
#include "src/home/viewer_library_widgets.h"
#include "src/home/viewer_shift_hold.h"
#include "src/look/viewer_loading.h"
#include "theme/viewer_in_view_watcher.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_style.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Corner radius of the strip's clip path, in pixels; picture, background and glyph are all cut to
// it.
constexpr double kStripRadius = 11;

// The small dark chip with the photo count in the strip's bottom-right corner.
class PhotoCountChip : public QWidget
{
public:
    PhotoCountChip(const QString &projectId, int count, QWidget *parent) : QWidget(parent), m_text(QString::number(count))
    {
        setObjectName(QStringLiteral("cloud-preview-count-") + projectId);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont font = HomeTheme::current().bodySmall.font();
        font.setWeight(QFont::Bold);
        setFont(font);
        // The painted digits are not exposed to assistive tools, so a zero-size child carries the
        // spoken form: for 2 the chip draws "2" and the child is named "2 fotografiji".
        auto *semantics = new QWidget(this);
        semantics->setObjectName(QStringLiteral("cloud-preview-count-semantics-") + projectId);
        semantics->setAccessibleName(slovenianPhotoCountLabel(count));
        semantics->setFixedSize(0, 0);
        const int width = fontMetrics().horizontalAdvance(m_text) + 16;
        // The text gets 8 px on either side but never less than 26 px in all, so a single digit
        // still sits in a pill rather than a sliver. Needs the font set above, since the metrics
        // come from it.
        setFixedSize(std::max(26, width), fontMetrics().height() + 6);
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 178));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// The dimming busy layer with a light loading indicator announced by the busy label, and under it a
// bar of the share done when that is known.
class BusyLayer : public QWidget
{
public:
    // The layer sets no geometry of its own; the strip stretches it over its full area in
    // resizeEvent. The equal stretches above and below keep the indicator, with or without the
    // bar, centred vertically.
    BusyLayer(const QString &projectId, const QString &label, std::optional<double> progress, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("home-cloud-loading-") + projectId);
        setAccessibleName(label);
        auto *layout = new QVBoxLayout(this);
        layout->addStretch(1);
        layout->addWidget(new ViewerLoadingIndicator(32, QColor(Qt::white), label, this), 0, Qt::AlignCenter);
        // Tests whether a share is known, not its value: a share of 0 still gets a bar, an unknown
        // one leaves the indicator alone.
        if (progress) {
            auto *bar = new ViewerLoadingBar(*progress, 4, label, this);
            bar->setObjectName(QStringLiteral("home-cloud-progress-") + projectId);
            bar->setFixedSize(120, 4);
            layout->addSpacing(10);
            layout->addWidget(bar, 0, Qt::AlignCenter);
        }
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 110)); }
};

// The held place of a card whose project left the grid: a quiet rounded surface with its note.
class GoneNote : public QWidget
{
public:
    GoneNote(const QString &projectId, const QString &text, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("home-cloud-gone-") + projectId);
        const HomeTheme theme = HomeTheme::current();
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 20, 20, 20);
        auto *label = new QLabel(this);
        // Shown as plain text, so the label does not interpret markup in it.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(theme.bodyMedium.font());
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, theme.onSurfaceVariant);
        label->setPalette(palette);
        label->setText(text);
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(HomeTheme::current().surfaceContainerLow);
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};

QWidget *cloudGoneNote(const QString &projectId, const QString &text, QWidget *parent)
{
    return new GoneNote(projectId, text, parent);
}

} // namespace

// --- CloudProjectPreviewStrip ---

CloudProjectPreviewStrip::CloudProjectPreviewStrip(const CloudCardView &card, QWidget *parent)
    : QWidget(parent)
{
    const QString id = card.project.projectId;
    setObjectName(QStringLiteral("cloud-preview-") + id);
    setFixedHeight(176);
    // Clicks and hovering pass through the strip and its overlays to the widget beneath, which
    // handles the tap.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!card.imageBytes.isEmpty()) {
        // Half the picture's width: the JPEG decoder scales while decoding, and a card is rarely wider.
        const ViewerDecodedImage decoded = decodeViewerImage(card.imageBytes, { .width = 360 });
        // Bytes that fail to decode leave m_image null, so the strip then behaves as it does
        // without a picture: the preparing box or the library glyph.
        if (decoded.isLoaded())
            m_image = decoded.image;
    }
    // A picture that is already there wins over a running load: the preparing box appears just
    // when there is nothing to show yet.
    m_loading = m_image.isNull() && card.previewLoading;
    if (m_loading) {
        m_loadingBox = new QWidget(this);
        auto *column = new QVBoxLayout(m_loadingBox);
        column->setAlignment(Qt::AlignCenter);
        column->addWidget(new ViewerLoadingIndicator(18, std::nullopt, QStringLiteral("Nalaganje"), m_loadingBox), 0,
            Qt::AlignHCenter);
        auto *text = new QLabel(QStringLiteral("Pripravljam predogled…"), m_loadingBox);
        text->setTextFormat(Qt::PlainText);
        text->setObjectName(QStringLiteral("cloud-preview-preparing"));
        text->setFont(HomeTheme::current().bodySmall.font());
        column->addWidget(text, 0, Qt::AlignHCenter);
    }
    // Independent of the picture: the layer lies over the image, the glyph or the preparing box
    // alike. It is created after the preparing box, which puts it above that sibling.
    if (card.busyLabel) {
        m_busy = true;
        m_busyLayer = new BusyLayer(id, *card.busyLabel, card.busyProgress, this);
    }
    if (card.photoCount)
        m_countChip = new PhotoCountChip(id, *card.photoCount, this);
    setProperty("showsImage", !m_image.isNull());
}

// The overlays are in no layout, so this is where they get their geometry. The chip keeps 8 px
// from the right and bottom edges: a 26 x 20 chip in a strip 300 wide and 176 high lands at (266,
// 148). Raising it keeps the count readable above the busy layer.
void CloudProjectPreviewStrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_loadingBox)
        m_loadingBox->setGeometry(rect());
    if (m_busyLayer)
        m_busyLayer->setGeometry(rect());
    if (m_countChip) {
        m_countChip->move(width() - m_countChip->width() - 8, height() - m_countChip->height() - 8);
        m_countChip->raise();
    }
}

void CloudProjectPreviewStrip::paintEvent(QPaintEvent *)
{
    const HomeTheme theme = HomeTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kStripRadius, kStripRadius);
    painter.setClipPath(clip);
    if (!m_image.isNull()) {
        const QSizeF target = size();
        // The larger ratio makes the picture cover the strip without distortion, and the overflow
        // is cropped equally on both sides. A 360 x 200 image in a 400 x 176 strip has ratios 1.11
        // and 0.88; scaled by 1.11 it is about 400 x 222 and starts at y = -23, so the clip cuts
        // 23 px at the top and bottom.
        const double scale = std::max(target.width() / m_image.width(), target.height() / m_image.height());
        const QSizeF drawn(m_image.width() * scale, m_image.height() * scale);
        painter.drawImage(QRectF((target.width() - drawn.width()) / 2, (target.height() - drawn.height()) / 2,
                              drawn.width(), drawn.height()),
            m_image);
        return;
    }
    painter.fillRect(rect(), theme.surfaceContainerLow);
    // While loading, the preparing box takes the middle of the strip, so the glyph would be drawn
    // beneath its text.
    if (!m_loading) {
        const QRectF icon(QPointF(width() / 2.0 - 18, height() / 2.0 - 18), QSizeF(36, 36));
        paintHomeGlyph(painter, icon, HomeGlyph::photoLibrary, theme.onSurfaceVariant);
    }
}

// --- CloudHomeProjectCard ---

CloudHomeProjectCard::CloudHomeProjectCard(
    const CloudCardView &view, std::shared_ptr<const CloudLibrarySectionActions> actions, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_actions(std::move(actions))
{
    const HomeTheme theme = HomeTheme::current();
    const QString id = view.project.projectId;
    setObjectName(view.key);
    setFixedHeight(kHeight);

    QWidget *header = nullptr;
    // The inbox chip takes precedence over the origin badge, so an inbox project shows neither the
    // cloud nor the archive label.
    if (view.inbox) {
        header = new LibraryOriginChip(QStringLiteral("NEUREJENO"), homeIcon(HomeGlyph::inbox, theme.primary), true);
        header->setObjectName(QStringLiteral("home-cloud-inbox-") + id);
    } else {
        header = new ViewerLibraryProjectOrigin(
            homeIcon(view.archived ? HomeGlyph::archive : HomeGlyph::cloudDone, theme.primary),
            view.archived ? QStringLiteral("Zorvel Cloud arhiv") : QStringLiteral("Zorvel Cloud"));
        header->setObjectName(QStringLiteral("home-cloud-origin-") + id);
    }
    QPushButton *access = nullptr;
    if (view.hasAccessButton) {
        access = new QPushButton(homeIcon(HomeGlyph::people, theme.primary), QStringLiteral("Dostop"));
        access->setObjectName(QStringLiteral("project-access-") + view.ownerId + u'/' + id);
        access->setProperty(viewerButtonVariantProperty, QStringLiteral("text"));
        access->setEnabled(view.accessEnabled);
        connect(access, &QPushButton::clicked, this, [this] {
            // Both the callbacks struct and each function in it may be unset; the click then does
            // nothing.
            if (m_actions && m_actions->projectAccess && m_view.accessEnabled)
                m_actions->projectAccess(m_view.project);
        });
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_card = new ViewerLibraryProjectCard(QStringLiteral("home-cloud-project-surface-") + id, header,
        new CloudProjectPreviewStrip(view, this), view.project.projectName, access, this);
    m_card->setObjectName(view.semanticsKey);
    m_card->setAccessibleName(view.semanticsLabel);
    m_card->setAccessibleDescription(QStringLiteral("button"));
    m_card->setHighlighted(view.inbox);
    // Without a tap handler a disabled card has no open action at all; the test inside the handler
    // repeats the rule at the time of the tap.
    if (view.enabled) {
        m_card->setOnTap([this] {
            if (m_actions && m_actions->open && m_view.enabled)
                m_actions->open(m_view.project);
        });
    }
    layout->addWidget(m_card);

    // Started when the pointer enters, stopped when it leaves or the context menu opens. Being
    // single-shot, it shows the date at most once per visit of the pointer.
    m_tooltipTimer = new QTimer(this);
    m_tooltipTimer->setSingleShot(true);
    m_tooltipTimer->setInterval(kTooltipDelayMs);
    connect(m_tooltipTimer, &QTimer::timeout, this, [this] {
        // Never over an open menu or dialog.
        if (underMouse() && !QApplication::activePopupWidget() && !QApplication::activeModalWidget()
            && !ViewerModalDialog::isAnyOverlayShown())
            QToolTip::showText(QCursor::pos(), dateTooltip(), this);
    });
}

// The dates are looked up at call time from the widget's surroundings rather than kept in the
// card, so date changes need no rebuild of it. The key joins owner and project id; without a dates
// object a default-constructed one supplies the text.
QString CloudHomeProjectCard::dateTooltip() const
{
    const QString key = ViewerCardDatesStore::cloudKey(m_view.ownerId, m_view.project.projectId);
    if (const ViewerCardDates *dates = ViewerCardDates::of(this))
        return dates->tooltip(key);
    return ViewerCardDates {}.tooltip(key);
}

bool CloudHomeProjectCard::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        m_tooltipTimer->start();
        break;
    case QEvent::Leave:
        m_tooltipTimer->stop();
        QToolTip::hideText();
        break;
    case QEvent::ToolTip:
        // Qt's own delay is shorter: the card shows its date from its own timer.
        event->accept();
        return true;
    default:
        break;
    }
    return QWidget::event(event);
}

void CloudHomeProjectCard::contextMenuEvent(QContextMenuEvent *event)
{
    // Accepted even for a disabled card: an ignored context menu event would travel on to the
    // parent widgets.
    event->accept();
    if (m_view.enabled)
        showProjectContextMenu(event->globalPos());
}

// Builds the menu afresh from the view's entries at each call and shows it without blocking, since
// popup returns at once. A menu still open from an earlier call is closed first, and a pending or
// visible date tooltip is removed so that it does not cover the entries.
void CloudHomeProjectCard::showProjectContextMenu(const QPoint &globalPosition)
{
    if (m_menu)
        m_menu->close();
    m_tooltipTimer->stop();
    QToolTip::hideText();
    const HomeTheme theme = HomeTheme::current();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("cloud-card-menu-") + m_view.project.projectId);
    // The menu deletes itself on closing; its parent is the card, so otherwise menus would pile up
    // until the card goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const CloudMenuEntry &entry : m_view.menu) {
        HomeGlyph glyph = HomeGlyph::history;
        switch (entry.action) {
        case CloudContextAction::chooseProjectImage:
            glyph = HomeGlyph::image;
            break;
        case CloudContextAction::history:
            glyph = HomeGlyph::history;
            break;
        case CloudContextAction::downloadLocal:
            glyph = HomeGlyph::download;
            break;
        case CloudContextAction::toggleArchive:
            glyph = m_view.archived ? HomeGlyph::unarchive : HomeGlyph::archive;
            break;
        }
        QAction *action = menu->addAction(homeIcon(glyph, theme.onSurface), entry.label);
        action->setObjectName(entry.key);
        action->setEnabled(entry.enabled);
        // Copied by value because the handler runs long after this loop's entry reference has
        // ended. The deferred call has the card as its context, so it is dropped if the grid
        // deletes the card in between.
        const CloudContextAction chosen = entry.action;
        // Runs once the menu has closed: the chosen entry, checked again against the card's state.
        connect(action, &QAction::triggered, this, [this, chosen] {
            QTimer::singleShot(0, this, [this, chosen] { runMenuAction(chosen); });
        });
    }
    m_menu = menu;
    menu->popup(globalPosition);
}

// Maps the chosen entry to its callback and calls it with the project. The archive entry is a
// toggle: an archived card restores, another one archives. A callback that is not set is skipped.
void CloudHomeProjectCard::runMenuAction(CloudContextAction action)
{
    if (!m_actions)
        return;
    // Image and archive entries need the account, so its current state is asked for here instead
    // of relying on the state the menu was built with; the session may have ended while the menu
    // was open. No dates object counts as not allowed. History and local download pass without
    // this check.
    if (action == CloudContextAction::chooseProjectImage || action == CloudContextAction::toggleArchive) {
        const ViewerCardDates *dates = ViewerCardDates::of(this);
        if (!dates || !dates->accountActionsEnabled)
            return;
    }
    // Project and callback are both copied before the call, so they stay valid whatever the
    // callback does to this card or its view.
    const ViewerCloudProject project = m_view.project;
    const CloudLibrarySectionActions &actions = *m_actions;
    std::function<void(const ViewerCloudProject &)> run;
    switch (action) {
    case CloudContextAction::chooseProjectImage:
        run = actions.chooseImage;
        break;
    case CloudContextAction::history:
        run = actions.history;
        break;
    case CloudContextAction::downloadLocal:
        run = actions.saveLocally;
        break;
    case CloudContextAction::toggleArchive:
        run = m_view.archived ? actions.restore : actions.archive;
        break;
    }
    if (run)
        run(project);
}

// --- CloudProjectGrid ---

CloudProjectGrid::CloudProjectGrid(
    bool archive, std::shared_ptr<const CloudLibrarySectionActions> actions, QWidget *parent)
    : QWidget(parent)
    , m_archive(archive)
    , m_actions(std::move(actions))
{
    setObjectName(archive ? QStringLiteral("home-cloud-archive-projects") : QStringLiteral("home-cloud-projects"));
    // The height follows from the width, because the width decides the column count and thereby
    // the rows.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Scrolling changes no size here, so the watcher's callback is what brings updateBuilt into
    // play when another part of the grid comes into view.
    m_watcher = new ViewerInViewWatcher(this, [this] { updateBuilt(); });
}

CloudGridColumns CloudProjectGrid::columns() const
{
    return m_archive ? cloudArchiveGridColumns(width()) : cloudActiveGridColumns(width());
}

int CloudProjectGrid::heightForWidth(int width) const
{
    const CloudGridColumns columns = m_archive ? cloudArchiveGridColumns(width) : cloudActiveGridColumns(width);
    // Division rounded up: 7 cards in 3 columns give (7 + 2) / 3 = 3 rows, hence three card
    // heights and two gaps. No cards give (0 + 2) / 3 = 0 rows, caught below so that the gap term
    // does not turn negative. Requires a column count of at least 1.
    const int rows = (int(m_cards.size()) + columns.count - 1) / columns.count;
    return rows == 0 ? 0 : rows * CloudHomeProjectCard::kHeight + (rows - 1) * kCloudCardSpacing;
}

QSize CloudProjectGrid::sizeHint() const
{
    // Before the first layout the grid has no width; 640 stands in so that the hint still has a
    // plausible height.
    return QSize(width() > 0 ? width() : 640, heightForWidth(width() > 0 ? width() : 640));
}

QRect CloudProjectGrid::cardRect(int index, const CloudGridColumns &columns) const
{
    const int row = index / columns.count;
    const int column = index % columns.count;
    const double step = columns.cardWidth + kCloudCardSpacing;
    // Both edges are rounded from exact positions, instead of adding up rounded widths, so errors
    // do not grow along the row. With cards 300.5 wide the step is 316.5: the columns span 0 to
    // 301, 317 to 617 and 633 to 934. Widths differ by a pixel, yet the gaps stay 16.
    const int left = int(std::lround(column * step));
    const int right = int(std::lround(column * step + columns.cardWidth));
    return QRect(left, row * (CloudHomeProjectCard::kHeight + kCloudCardSpacing), right - left,
        CloudHomeProjectCard::kHeight);
}

// Takes the section's new list. During a hold, with the grid visible and cards already in place,
// the old order and count are kept so that nothing moves under the pointer; otherwise the list is
// applied as given and the notes are cleared. The ids in movedAway merely choose the note's
// wording.
void CloudProjectGrid::setCards(const QList<CloudCardView> &cards, const QSet<QString> &movedAway)
{
    const ViewerShiftHold *hold = ViewerShiftHold::of(this);
    if (hold && hold->holding() && isVisible() && !m_cards.isEmpty()) {
        // Each place keeps its project: a new view of it, or a note once it left; new ones wait.
        QHash<QString, const CloudCardView *> byId;
        for (const CloudCardView &card : cards)
            byId.insert(card.project.projectId, &card);
        QList<CloudCardView> places = m_cards;
        for (CloudCardView &place : places) {
            const QString &id = place.project.projectId;
            // Once a place has become a note it stays one for the rest of the hold, even if a
            // later list contains the project again.
            if (m_goneNotes.contains(id))
                continue;
            if (const CloudCardView *now = byId.value(id)) {
                place = *now;
            } else {
                // The wording depends on where the project went: absent from movedAway it is
                // simply gone, otherwise it was restored if this is the archive grid and archived
                // if it is the active one.
                m_goneNotes.insert(id,
                    !movedAway.contains(id) ? QStringLiteral("Projekta ni več na seznamu.")
                        : m_archive         ? QStringLiteral("Projekt je obnovljen.")
                                            : QStringLiteral("Projekt je arhiviran."));
            }
        }
        m_held = true;
        apply(places);
        return;
    }
    m_held = false;
    // The widgets are dropped while the ids are still listed; dropNote touches just the widget
    // map, so this iteration stays valid.
    for (auto it = m_goneNotes.cbegin(); it != m_goneNotes.cend(); ++it)
        dropNote(it.key());
    m_goneNotes.clear();
    apply(cards);
}

// Stores the list and removes built cards that no longer fit it. Updating works by comparison: a
// card whose view is equal survives with its decoded picture and open menu, a differing one is
// removed here and built anew by updateBuilt if its row is near the view.
void CloudProjectGrid::apply(const QList<CloudCardView> &cards)
{
    const bool sameCount = cards.size() == m_cards.size();
    m_cards = cards;
    // Cards whose project left the list, or whose view changed, go; the rest stay as they are.
    QHash<QString, const CloudCardView *> byId;
    // The pointers refer into m_cards, so the lookup is built after the assignment and the list
    // must not change while it is in use. Iterating as const avoids detaching the list.
    for (const CloudCardView &card : std::as_const(m_cards))
        byId.insert(card.project.projectId, &card);
    for (auto it = m_built.begin(); it != m_built.end();) {
        const CloudCardView *view = byId.value(it.key());
        if (!view || !(*view == it.value()->view()) || m_goneNotes.contains(it.key())) {
            // Comes before hide, because Qt moves the focus on by itself when a focused widget is
            // hidden. The deletion is deferred since the new list may arrive from within one of
            // this card's own handlers.
            handHomeFocusOver(it.value(), this);
            it.value()->hide();
            it.value()->deleteLater();
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    // The height depends on width and card count alone, and width changes go through resizeEvent.
    if (!sameCount)
        syncHeight();
    updateBuilt();
}

// Taking the entry out of the map first makes a repeated call, or one for a place whose note was
// never built, harmless.
void CloudProjectGrid::dropNote(const QString &projectId)
{
    if (QWidget *note = m_notes.take(projectId)) {
        note->hide();
        note->deleteLater();
    }
}

void CloudProjectGrid::syncHeight()
{
    // The height of every row is reserved, built or not.
    const int height = heightForWidth(width());
    // Setting the height can cause a resize that leads back here; the comparison ends that round
    // once the height fits.
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
}

void CloudProjectGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    syncHeight();
    updateBuilt();
}

// Brings the built widgets in line with the visible band: cards and notes near it exist and sit at
// their places, those farther away are removed. Called on scrolling, resizing and new lists, so it
// must cope with being run repeatedly without change.
void CloudProjectGrid::updateBuilt()
{
    // With an empty list there is nothing left to remove here, as apply has already dropped every
    // built card.
    if (width() <= 0 || m_cards.isEmpty())
        return;
    // The part of the grid in view, in the grid's coordinates.
    const ViewerInViewWatcher::Band band = m_watcher->band();
    const int top = band.top;
    const int bottom = band.bottom;
    const int rowStep = CloudHomeProjectCard::kHeight + kCloudCardSpacing;
    const CloudGridColumns columns = this->columns();
    const int rows = (int(m_cards.size()) + columns.count - 1) / columns.count;
    // One spare row is kept on either side so that short scrolls meet finished cards. A band from
    // 2.5 to 4.2 row steps touches rows 2 to 4 and builds rows 1 to 5; with 3 columns those are
    // the indexes 3 to 17, cut at the last card.
    const int firstRow = std::max(0, top / rowStep - 1);
    const int lastRow = std::min(rows - 1, std::max(0, bottom) / rowStep + 1);
    const int first = firstRow * columns.count;
    const int last = std::min(int(m_cards.size()) - 1, (lastRow + 1) * columns.count - 1);

    QSet<QString> wanted;
    // The band test covers a grid scrolled wholly out of view: the clamped rows above would still
    // name some cards, but nothing is wanted then and the loops below remove everything.
    for (int index = first; index <= last && bottom > 0 && top < height(); ++index) {
        const CloudCardView &view = m_cards[index];
        const QString &id = view.project.projectId;
        wanted.insert(id);
        // A place whose project left still counts as wanted, but gets a note in the card's
        // rectangle; apply has already removed the card itself.
        if (const auto gone = m_goneNotes.constFind(id); gone != m_goneNotes.cend()) {
            QWidget *note = m_notes.value(id);
            if (!note) {
                note = cloudGoneNote(id, *gone, this);
                m_notes.insert(id, note);
                note->setGeometry(cardRect(index, columns));
                note->show();
            } else if (note->geometry() != cardRect(index, columns)) {
                note->setGeometry(cardRect(index, columns));
            }
            continue;
        }
        // A card found here already shows the current view, because apply removed those that
        // differ, so only its position may need correcting.
        CloudHomeProjectCard *card = m_built.value(id);
        if (!card) {
            card = new CloudHomeProjectCard(view, m_actions, this);
            m_built.insert(id, card);
            card->setGeometry(cardRect(index, columns));
            // A child added to a parent that is already visible stays hidden until shown
            // explicitly. Its geometry is set first, so it does not appear at the wrong place.
            card->show();
        } else if (card->geometry() != cardRect(index, columns)) {
            card->setGeometry(cardRect(index, columns));
        }
    }
    // keys() returns a copy, which lets dropNote take entries out of the map during the loop.
    for (const QString &id : m_notes.keys()) {
        if (!wanted.contains(id) || !m_goneNotes.contains(id))
            dropNote(id);
    }
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (!wanted.contains(it.key())) {
            handHomeFocusOver(it.value(), this);
            it.value()->hide();
            it.value()->deleteLater();
            // erase returns the following entry; advancing an iterator to the erased one would be
            // invalid.
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
}
