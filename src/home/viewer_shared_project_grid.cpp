/*
 * Shows shared projects as a grid of cards that exist only for the rows in or near the visible
 * part of the enclosing scroll area. Showing, moving or resizing the grid, or a widget between it
 * and the viewport, leads to updateBuilt, which works out the range of project indexes, takes
 * cards from projects that left it and hands them to projects that came in. The maker creates a
 * card and the binder fills it; a card's bind then passes the project's data on to its preview
 * area, badges, tooltip and tap action. Cards are therefore reused, and state belonging to one
 * project has to be reset or replaced when another is bound.
 */
#include "src/home/viewer_shared_project_grid.h"

#include "contract/viewer_value_formatters.h"
#include "src/home/cloud_library_view.h"
#include "src/home/home_theme.h"
#include "src/look/viewer_loading.h"
#include "theme/viewer_discard_widget.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_plain_tool_tip.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

constexpr char32_t sharedCardFolderGlyph = 0xE2C9; // folder_shared
constexpr char32_t sharedCardPhotoLibraryGlyph = 0xE413; // photo_library
constexpr char32_t sharedCardPeopleGlyph = 0xE7FB; // people
// Each card in the grid gets this height whatever its content, so updateBuilt can find the visible
// rows by division alone.
constexpr int sharedCardHeight = 318;
const QColor sharedCardDarkBadge = QColor(0x30, 0x2F, 0x34);

// A small rounded badge over a preview: bold 11-pixel text on a fill with corner radius 10.
class SharedCardBadge : public QLabel
{
public:
    SharedCardBadge(const QColor &fill, const QColor &ink, QWidget *parent)
        : QLabel(parent)
        , m_fill(fill)
    {
        // Plain text keeps Qt from reading a badge's text as markup.
        setTextFormat(Qt::PlainText);
        QFont font = this->font();
        font.setPixelSize(11);
        font.setBold(true);
        setFont(font);
        setContentsMargins(8, 4, 8, 4);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, ink);
        setPalette(palette);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The inner block ends this painter before QLabel opens its own on the same widget;
            // two active painters on one widget are not allowed.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_fill);
            painter.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor m_fill;
};

// Changes an object's name only when it differs (a name change is a signal).
void sharedCardRename(QObject *object, const QString &name)
{
    if (object->objectName() != name)
        object->setObjectName(name);
}

} // namespace

// The preview area of a card: the image scaled to cover, or the photo-library icon; the unread and
// count badges and, while the project opens, the veil.
class ViewerSharedPreviewArea : public QWidget
{
public:
    explicit ViewerSharedPreviewArea(QWidget *parent = nullptr)
        : QWidget(parent)
    {
    }

    void setImage(const QImage &image)
    {
        // Copies that share their pixels have the same cache key, so binding the same image again
        // costs no repaint. Null images have equal keys too.
        if (image.cacheKey() == m_image.cacheKey())
            return;
        m_image = image;
        update();
    }
    bool hasImage() const { return !m_image.isNull(); }

    // The bar under the veil's indicator, while the share done is known.
    void setProgress(std::optional<double> progress, const QString &identity)
    {
        // setVeiled has to come first: a value given while the area is unveiled is dropped.
        // Lifting the veil does not remove the bar by itself, so this must also be called after
        // setVeiled(false).
        if (!progress || !m_veiled) {
            viewerDiscardWidget(m_progress);
            m_progress = nullptr;
            return;
        }
        if (!m_progress) {
            m_progress = new ViewerLoadingBar(*progress, 4, QStringLiteral("Nalaganje"), this);
            m_progress->setObjectName(QStringLiteral("shared-project-progress-") + identity);
            m_progress->setFixedSize(120, 4);
            placeChildren();
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            m_progress->show();
        } else {
            m_progress->setProgress(*progress);
        }
    }

    void setVeiled(bool veiled)
    {
        if (veiled == m_veiled)
            return;
        m_veiled = veiled;
        if (veiled) {
            auto *indicator = new ViewerLoadingIndicator(32, QColor(Qt::white), QStringLiteral("Nalaganje"), this);
            indicator->setObjectName(QStringLiteral("shared-project-veil-indicator"));
            indicator->setFixedSize(28, 28);
            m_indicator = indicator;
            placeChildren();
            indicator->show();
        } else {
            viewerDiscardWidget(m_indicator);
            m_indicator = nullptr;
        }
        update();
    }

    // The unread badge (top left) and the count badge (bottom right); none hides it.
    void setBadges(const std::optional<QString> &unread, const std::optional<QString> &count, const QString &identity)
    {
        const HomeTheme theme = HomeTheme::current();
        QColor dark = sharedCardDarkBadge;
        dark.setAlphaF(0.86);
        // The single | is deliberate: || would skip the count badge whenever the unread badge had
        // moved.
        const bool moved = showBadge(m_unread, unread, theme.primaryContainer, theme.primary,
                               QStringLiteral("shared-project-unread-") + identity)
            | showBadge(m_count, count, dark, QColor(Qt::white), QStringLiteral("shared-project-count-") + identity);
        if (moved)
            placeChildren();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        placeChildren();
    }
    // The scaled, rounded picture is made once per size and look: a scroll repaints it as a copy.
    void paintEvent(QPaintEvent *) override
    {
        if (width() <= 0 || height() <= 0)
            return;
        QPainter painter(this);
        const HomeTheme theme = HomeTheme::current();
        // The key holds everything render reads, so a change of size, screen scale, theme colours,
        // image or veil makes a new picture. Anything else render comes to depend on must be added
        // here, or a stale picture stays. Badges and the loading widgets are children and paint
        // themselves.
        const RenderKey key { size(), painter.device()->devicePixelRatioF(), theme.surfaceContainerHighest.rgba(),
            theme.primary.rgba(), m_image.cacheKey(), m_veiled };
        if (m_rendered.isNull() || key != m_renderKey) {
            m_rendered = render(theme, key.scale);
            m_renderKey = key;
        }
        viewerOvrikDrawUnscaled(painter, QPointF(0, 0), m_rendered);
    }

private:
    struct RenderKey
    {
        QSize size;
        double scale = 0;
        QRgb fill = 0;
        QRgb glyph = 0;
        qint64 image = 0;
        bool veiled = false;

        bool operator==(const RenderKey &) const = default;
    };

    // Shows, names and sizes a badge; true when it needs placing.
    bool showBadge(
        QLabel *&badge, const std::optional<QString> &text, const QColor &fill, const QColor &ink, const QString &key)
    {
        // A badge without text is hidden but kept for the next project. Its name is cleared, so a
        // search by object name does not find the previous project's badge.
        if (!text) {
            if (badge && !badge->isHidden()) {
                badge->hide();
                badge->setObjectName(QString());
            }
            return false;
        }
        bool moved = false;
        if (!badge) {
            badge = new SharedCardBadge(fill, ink, this);
            moved = true;
        }
        sharedCardRename(badge, key);
        if (badge->text() != *text) {
            badge->setText(*text);
            moved = true;
        }
        // A new widget counts as hidden until it is first shown, so this also covers the badge
        // made above. isVisible would not do: it is false for any badge whose card is not on
        // screen yet.
        if (badge->isHidden()) {
            badge->show();
            moved = true;
        }
        return moved;
    }

    // Sizes here must match the fixed sizes set in setVeiled and setProgress. In an area 200 wide
    // and 176 high the indicator stands at (86, 74) and ends at 102; the bar stands at (40, 112),
    // 10 pixels below it.
    void placeChildren()
    {
        if (m_indicator)
            m_indicator->move((width() - 28) / 2, (height() - 28) / 2);
        if (m_progress)
            m_progress->move((width() - 120) / 2, (height() + 28) / 2 + 10);
        if (m_unread && !m_unread->isHidden()) {
            m_unread->adjustSize();
            m_unread->move(7, 7);
        }
        if (m_count && !m_count->isHidden()) {
            // The size has to be settled first, because the position is counted back from the
            // right and bottom edges.
            m_count->adjustSize();
            m_count->move(width() - 7 - m_count->width(), height() - 7 - m_count->height());
        }
    }

    // Drawn in bands of a few dozen rows (Qt hands a taller blend to its worker threads, which costs
    // more than it saves at this size); the corners are cut afterwards.
    QImage render(const HomeTheme &theme, double scale) const
    {
        // The picture is made in device pixels and rounded up, so a fractional size leaves no
        // uncovered edge: 201 pixels at scale 1.5 are 301.5 and become 302. With the ratio set
        // below, drawing still uses the widget's own coordinates.
        QImage rendered(QSize(int(std::ceil(width() * scale)), int(std::ceil(height() * scale))),
            QImage::Format_ARGB32_Premultiplied);
        rendered.setDevicePixelRatio(scale);
        QPainter painter(&rendered);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect whole = rect();
        // A new QImage has undefined pixels; Source replaces them, where SourceOver would blend
        // with them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        viewerOvrikFillRect(painter, whole, theme.surfaceContainerHighest);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (!m_image.isNull()) {
            // The image is enlarged or reduced until it covers both sides, then centred, and the
            // excess falls outside. A 400×400 image in an area of 300×176 becomes 300×300 and
            // starts at y = -62.
            const QSizeF size = QSizeF(m_image.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatioByExpanding);
            const QRectF target(
                (width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
            // The band counts 32 device rows, so at scale 2 it is 16 rows of widget coordinates;
            // the lower bound of 1 keeps the loop advancing at very large scales.
            const int band = std::max(1, int(32 / scale));
            for (int y = 0; y < height(); y += band) {
                painter.save();
                painter.setClipRect(QRect(0, y, width(), std::min(band, height() - y)));
                // Each band draws the same whole target and lets the clip cut it, so the scaling
                // is the same in all bands and they join without a seam.
                painter.drawImage(target, m_image);
                painter.restore();
            }
        } else {
            paintViewerMaterialGlyph(painter, QRectF((width() - 36) / 2.0, (height() - 36) / 2.0, 36, 36),
                sharedCardPhotoLibraryGlyph, theme.primary);
        }
        if (m_veiled) {
            QColor veil = sharedCardDarkBadge;
            veil.setAlphaF(0.42);
            viewerOvrikFillRect(painter, whole, veil);
        }
        // What lies outside the rounded rectangle (in the rows of its corners) is erased.
        QPainterPath outside;
        // Under the odd-even rule the area inside both shapes counts twice and stays unfilled,
        // which leaves just the part between the rectangle and its rounded corners. The rectangle
        // is one pixel larger on each side, so its own smoothed edge lies outside the picture.
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(QRectF(whole).adjusted(-1, -1, 1, 1));
        outside.addRoundedRect(QRectF(whole), 11, 11);
        // DestinationOut removes what is already there by the alpha of what is drawn; the black
        // matters only because it is opaque.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        // Twelve rows contain the 11-pixel radius, so the path is filled in two strips and not
        // over the full height. The minimum keeps the strips inside a lower area.
        const int corner = std::min(12, height());
        for (const QRect &rows : { QRect(0, 0, width(), corner), QRect(0, height() - corner, width(), corner) }) {
            painter.setClipRect(rows);
            painter.fillPath(outside, Qt::black);
        }
        return rendered;
    }

    QImage m_rendered;
    RenderKey m_renderKey;
    QImage m_image;
    bool m_veiled = false;
    QWidget *m_indicator = nullptr;
    ViewerLoadingBar *m_progress = nullptr;
    QLabel *m_unread = nullptr;
    QLabel *m_count = nullptr;
};

// Shows a card's tooltip after 800 ms of hovering (Qt's own delay is shorter), never over a menu or dialog.
class ViewerSharedCardTooltip : public QObject
{
public:
    explicit ViewerSharedCardTooltip(QWidget *card)
        : QObject(card)
        , m_card(card)
    {
        // The timer is both a member and a child. Members are destroyed before QObject deletes its
        // children, and the timer then leaves the child list, so it is not deleted twice.
        m_timer.setParent(this);
        m_timer.setObjectName(QStringLiteral("shared-card-tooltip-timer"));
        m_timer.setSingleShot(true);
        m_timer.setInterval(800);
        // The conditions are tested when the time is up, since a menu may have opened or the card
        // may have scrolled away during the wait.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (pointerOnCard() && !QApplication::activePopupWidget() && !QApplication::activeModalWidget()
                && !ViewerModalDialog::isAnyOverlayShown())
                QToolTip::showText(QCursor::pos(), m_text, m_card);
        });
        card->installEventFilter(this);
    }

    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        m_card->setToolTip(text);
    }
    // The card now stands for another project: a pending tooltip of the previous one is not shown.
    void cancel() { m_timer.stop(); }

private:
    // The pointer is over the shown card now, not only when it last entered (a Leave can be missed when
    // the card scrolls or the pointer leaves the window quickly).
    bool pointerOnCard() const
    {
        if (!m_card->isVisible() || !m_card->underMouse())
            return false;
        // underMouse can be out of date, so the widget at the cursor's real position is looked up
        // as well; whatever covers the card there makes this fail.
        QWidget *under = QApplication::widgetAt(QCursor::pos());
        return under && (under == m_card || m_card->isAncestorOf(under));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_card)
            return false;
        switch (event->type()) {
        case QEvent::Enter:
            m_timer.start();
            break;
        case QEvent::Leave:
            m_timer.stop();
            QToolTip::hideText();
            break;
        // Consuming the request keeps Qt from showing the card's tooltip after its own shorter
        // delay, so only the timer shows the text.
        case QEvent::ToolTip:
            event->accept();
            return true;
        default:
            break;
        }
        return false;
    }

private:
    QWidget *m_card;
    QString m_text;
    QTimer m_timer;
};

// --- ViewerSharedProjectCard ---

namespace {

QWidget *sharedCardOrigin()
{
    const HomeTheme theme = HomeTheme::current();
    return new ViewerLibraryProjectOrigin(
        viewerMaterialIcon(sharedCardFolderGlyph, theme.primary, theme.primary), QStringLiteral("Deljeno z mano"));
}

QPushButton *sharedCardAccessButton()
{
    const HomeTheme theme = HomeTheme::current();
    auto *button = new QPushButton(QStringLiteral("Dostop"));
    button->setProperty(viewerButtonVariantProperty, QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(viewerMaterialIcon(sharedCardPeopleGlyph, theme.primary, withOpacity(theme.onSurface, 0.38)));
    button->setIconSize(QSize(18, 18));
    return button;
}

} // namespace

ViewerSharedProjectCard::ViewerSharedProjectCard(ProjectAction onOpen, ProjectAction onAccess, QWidget *parent)
    : ViewerLibraryProjectCard(
        QString(), sharedCardOrigin(), new ViewerSharedPreviewArea, QString(), sharedCardAccessButton(), parent)
    , m_onOpen(std::move(onOpen))
    , m_onAccess(std::move(onAccess))
{
    // The parts are made in the base class call, before this class's members exist, and are
    // fetched back here. The static casts hold because the constructor passes exactly these types.
    m_origin = header();
    m_area = static_cast<ViewerSharedPreviewArea *>(preview());
    m_access = static_cast<QPushButton *>(action());
    m_tooltip = new ViewerSharedCardTooltip(this);
    // The project is read from m_data at the time of the click, so this one connection serves
    // every project the card is bound to later.
    connect(m_access, &QPushButton::clicked, this, [this] {
        if (m_bound && m_onAccess)
            m_onAccess(m_data.project);
    });
}

void ViewerSharedProjectCard::bind(const ViewerSharedProjectCardData &data)
{
    const QString identity = data.project.identity();
    // Binding the same project again is a refresh and must keep hover, focus and a waiting
    // tooltip; only a change of identity resets them. The first bind has nothing to reset.
    if (m_bound && identity != m_identity) {
        // What the pointer or the keyboard did to the previous project's card does not carry over.
        m_tooltip->cancel();
        resetInteraction();
    }
    m_data = data;
    m_identity = identity;
    m_bound = true;

    sharedCardRename(this, QStringLiteral("shared-project-") + identity);
    sharedCardRename(surface(), QStringLiteral("shared-project-surface-") + identity);
    sharedCardRename(m_origin, QStringLiteral("shared-project-origin-") + identity);
    sharedCardRename(m_access, QStringLiteral("shared-project-access-") + identity);
    setTitle(data.project.project.projectName);

    m_area->setImage(data.image);
    // The veil goes before the progress, because setProgress discards its value while the area is
    // unveiled.
    m_area->setVeiled(data.veiled);
    m_area->setProgress(data.veiled ? data.progress : std::nullopt, identity);
    sharedCardRename(m_area,
        data.image.isNull() ? QStringLiteral("shared-project-placeholder-") + identity
                            : QStringLiteral("shared-project-preview-") + identity);
    // An unknown count hides the badge, while a known count of zero shows "0".
    m_area->setBadges(data.unread,
        data.captureCount ? std::optional<QString>(QString::number(*data.captureCount)) : std::nullopt, identity);

    m_access->setEnabled(data.enabled);
    // enabled() tells whether a tap action is set, so the action is replaced only when that
    // changes. A rebind needs no new one, as the lambda reads m_data when tapped.
    if (data.enabled != enabled()) {
        if (data.enabled) {
            setOnTap([this] {
                if (m_bound && m_onOpen)
                    m_onOpen(m_data.project);
            });
        } else {
            setOnTap({});
        }
    }

    QString tip = data.project.project.projectName + QStringLiteral(" · Samo ogled\nObjavljena različica: ")
        + formatDate(data.project.backup.projectUpdatedAt);
    if (data.unread)
        tip += QLatin1Char('\n') + *data.unread;
    m_tooltip->setText(viewerPlainToolTip(tip));
}

// --- ViewerSharedProjectGrid ---

ViewerSharedProjectGrid::ViewerSharedProjectGrid(
    QList<ViewerTeamSharedProject> projects, Maker maker, Binder binder, QWidget *parent)
    : QWidget(parent)
    , m_projects(std::move(projects))
    , m_maker(std::move(maker))
    , m_binder(std::move(binder))
{
    // Identities are made once, because updateBuilt looks them up on each scroll step. They must
    // be distinct: m_built keeps one card for each identity.
    m_identities.reserve(m_projects.size());
    for (const ViewerTeamSharedProject &project : std::as_const(m_projects))
        m_identities.append(project.identity());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The real width is not known yet; the height for 640 pixels serves until the first
    // resizeEvent corrects it.
    setFixedHeight(heightForWidth(640));
}

void ViewerSharedProjectGrid::rebind(const QString &identity)
{
    // A project without a card needs nothing now: updateBuilt calls the binder when the project
    // comes into range.
    const auto built = m_built.constFind(identity);
    if (built != m_built.cend())
        m_binder(built->card, m_projects[built->index]);
}

int ViewerSharedProjectGrid::heightForWidth(int width) const
{
    const CloudGridColumns columns = cloudActiveGridColumns(width);
    // Rounds up, so 7 projects in 3 columns give (7 + 2) / 3 = 3 rows, which are 3 × 318 high plus
    // two spacings. Without projects the result is 0 rows, and the height must then be 0 and not
    // minus one spacing.
    const int rows = (int(m_projects.size()) + columns.count - 1) / columns.count;
    return rows == 0 ? 0 : rows * sharedCardHeight + (rows - 1) * kCloudCardSpacing;
}

QSize ViewerSharedProjectGrid::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 640;
    return QSize(width, heightForWidth(width));
}

void ViewerSharedProjectGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int height = heightForWidth(width());
    // Setting the height causes another resizeEvent. The height follows from the width alone, so
    // that inner call finds it right and the recursion ends.
    if (this->height() != height)
        setFixedHeight(height);
    updateBuilt();
}

void ViewerSharedProjectGrid::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    updateBuilt();
}

void ViewerSharedProjectGrid::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateBuilt();
}

bool ViewerSharedProjectGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport) {
        if (event->type() == QEvent::Resize)
            QTimer::singleShot(0, this, [this] { updateBuilt(); });
    } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        // A widget between the grid and the viewport moved or changed size: so may the grid's place in the view.
        updateBuilt();
    }
    return QWidget::eventFilter(watched, event);
}

void ViewerSharedProjectGrid::attachScroller()
{
    // The filters are installed once. While no scroll area is found among the ancestors, each
    // update searches again, so a grid put into one later still attaches.
    if (m_viewport)
        return;
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *scroller = qobject_cast<QScrollArea *>(ancestor)) {
            // The widgets between the grid and the viewport: their moves and sizes place the grid too
            // (a scroll moves the scroller's widget).
            for (QWidget *between = parentWidget(); between && between != scroller->viewport();
                 between = between->parentWidget())
                between->installEventFilter(this);
            m_viewport = scroller->viewport();
            m_viewport->installEventFilter(this);
            return;
        }
    }
}

QRect ViewerSharedProjectGrid::cardRect(qsizetype index, const CloudGridColumns &columns) const
{
    const int row = int(index / columns.count);
    const int column = int(index % columns.count);
    const double step = columns.cardWidth + kCloudCardSpacing;
    // Both edges are rounded from exact positions, so rounding errors do not add up across
    // columns. With cards 300.4 wide and a step of 316.4, column 0 runs from 0 to 300 and column 1
    // from 316 to 617; widths may differ by a pixel.
    const int left = int(std::lround(column * step));
    const int right = int(std::lround(column * step + columns.cardWidth));
    return QRect(left, row * (sharedCardHeight + kCloudCardSpacing), right - left, sharedCardHeight);
}

void ViewerSharedProjectGrid::updateBuilt()
{
    // A hidden grid keeps its cards as they are, and showEvent catches up.
    if (width() <= 0 || m_projects.isEmpty() || !isVisible())
        return;
    attachScroller();
    int top = 0;
    int bottom = 0;
    if (m_viewport) {
        // The grid's origin lies above the viewport once it is scrolled, so its negated y is the
        // first visible row of pixels: an origin at -700 in a viewport 800 high gives top 700 and
        // bottom 1500. A grid that starts below the viewport's top has a negative top.
        const QPoint origin = mapTo(m_viewport, QPoint(0, 0));
        top = -origin.y();
        bottom = top + m_viewport->height();
    } else {
        bottom = window()->height();
    }
    const int rowStep = sharedCardHeight + kCloudCardSpacing;
    const CloudGridColumns columns = cloudActiveGridColumns(width());
    const int rows = (int(m_projects.size()) + columns.count - 1) / columns.count;
    // Were rows 334 apart, top 700 and bottom 1500 would give first row 700 / 334 - 1 = 1 and last
    // row 4 + 1 = 5, which the fixed length below raises to 1 + 3 + 2 = 6. At top 1002 the range
    // is 2 to 7, again six rows.
    const int firstRow = std::max(0, top / rowStep - 1);
    int lastRow = std::max(0, bottom) / rowStep + 1;
    // Below the first rows the range keeps one length (the rows a view can touch and one on each
    // side), so a scroll step binds as many cards as it releases and builds none.
    if (firstRow > 0 && m_viewport)
        lastRow = std::max(lastRow, firstRow + (m_viewport->height() + rowStep - 1) / rowStep + 2);
    // The clamp must follow the extension above, which can reach past the last row.
    lastRow = std::min(rows - 1, lastRow);
    qsizetype first = qsizetype(firstRow) * columns.count;
    qsizetype last = std::min(m_projects.size() - 1, qsizetype(lastRow + 1) * columns.count - 1);
    // With the grid wholly above or below the view the range is made empty, so the loops below
    // release every card and bind none.
    if (bottom <= 0 || top >= height())
        last = first - 1;

    // Cards whose projects left the range are bound to the projects that came into it.
    QList<ViewerSharedProjectCard *> free;
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (it->index < first || it->index > last) {
            free.append(it->card);
            // Only the entry is removed; the card lives on in the free list until it is reused or
            // discarded.
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    for (qsizetype index = first; index <= last; ++index) {
        const QString &identity = m_identities[index];
        const QRect place = cardRect(index, columns);
        const auto built = m_built.constFind(identity);
        // A card that stays in range is moved if the columns changed but not bound again; new data
        // reaches it through rebind.
        if (built != m_built.cend()) {
            if (built->card->geometry() != place)
                built->card->setGeometry(place);
            continue;
        }
        ViewerSharedProjectCard *card = nullptr;
        // A reused card is already shown and only needs its place and its project. A new one is
        // filled and placed before show, so it does not appear empty.
        if (!free.isEmpty()) {
            card = free.takeLast();
            card->setGeometry(place);
            m_binder(card, m_projects[index]);
        } else {
            card = m_maker(this);
            m_binder(card, m_projects[index]);
            card->setGeometry(place);
            card->show();
        }
        m_built.insert(identity, { card, index });
    }
    // Cards are left over when the range has shrunk, for example in a lower viewport or when the
    // grid has scrolled out of view.
    for (ViewerSharedProjectCard *card : std::as_const(free))
        viewerDiscardWidget(card);
}
