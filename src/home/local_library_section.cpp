/*
 * Shows the recent files as a collapsible section: a header with open and sort actions, and below
 * it a sideways scrolling row of cards or a card for the empty list. State comes in through
 * setValues, which stores it, updates the header and builds the body anew. User actions go out
 * through the callbacks in those values, and their effect shows only when setValues is called
 * again. The header lives as long as the section and reads the callbacks at click time, whereas
 * the cards hold copies from when they were made.
 */
#include "src/home/local_library_section.h"

#include "rendering/viewer_image_decoder.h"
#include "src/home/home_icons.h"
#include "src/home/home_text_format.h"
#include "src/home/home_theme.h"
#include "src/home/library_section_header.h"
#include "src/home/viewer_card_dates.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using home_text_format::twoDigits;

namespace {

// 05.03.2025 14:07, in local time.
QString openedAtText(const Timestamp &time)
{
    const QDateTime local = time.toLocalDateTime();
    return twoDigits(local.date().day()) + u'.' + twoDigits(local.date().month()) + u'.'
        + QString::number(local.date().year()) + u' ' + twoDigits(local.time().hour()) + u':'
        + twoDigits(local.time().minute());
}

// The card's picture: the thumbnail decoded 420 pixels wide and scaled to cover the area, or an icon.
class RecentThumbnail : public QWidget
{
public:
    // The picture is decoded here, so painting only has to scale the kept image. As setValues
    // replaces the cards, an expanded section decodes its thumbnails again on each call.
    RecentThumbnail(const std::optional<QString> &thumbnailPath, bool fileExists)
        : m_glyph(fileExists ? HomeGlyph::photo : HomeGlyph::linkOff)
    {
        setObjectName(QStringLiteral("recent-file-thumbnail"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // A missing path, a missing file or a failed decode leaves m_image null, and paintEvent
        // then draws the glyph.
        if (thumbnailPath && QFileInfo(*thumbnailPath).isFile()) {
            const ViewerDecodedImage decoded = decodeViewerImageFile(*thumbnailPath, { .width = 420 });
            if (decoded.isLoaded())
                m_image = decoded.image;
        }
        // The class is private to this source, so the property lets outside code tell a picture
        // from the icon.
        setProperty("showsThumbnail", !m_image.isNull());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const HomeTheme theme = HomeTheme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_image.isNull()) {
            const QSizeF target = size();
            // The larger ratio covers the whole area and lets the rest overflow. An image of 400
            // by 300 in an area of 200 by 100 gives max(0.5, 0.33) = 0.5, so it is drawn 200 by
            // 150 from y = -25 and loses 25 pixels at the top and at the bottom.
            const double scale = std::max(target.width() / m_image.width(), target.height() / m_image.height());
            const QSizeF drawn(m_image.width() * scale, m_image.height() * scale);
            const QRectF box((target.width() - drawn.width()) / 2, (target.height() - drawn.height()) / 2,
                drawn.width(), drawn.height());
            painter.drawImage(box, m_image);
            return;
        }
        painter.fillRect(rect(), theme.surfaceContainerLow);
        const QRectF icon(QPointF(width() / 2.0 - 18, height() / 2.0 - 18), QSizeF(36, 36));
        paintHomeGlyph(painter, icon, m_glyph, theme.onSurfaceVariant);
    }

private:
    HomeGlyph m_glyph;
    QImage m_image;
};

} // namespace

// --- RecentFileCard ---

RecentFileCard::RecentFileCard(const ViewerRecentFile &file, std::function<void(const QString &)> open,
    std::function<void(const QString &)> favorite, QWidget *parent)
    : QWidget(parent)
    , m_file(file)
    , m_open(std::move(open))
    , m_fileExists(QFileInfo::exists(file.path))
{
    const HomeTheme theme = HomeTheme::current();
    setFixedSize(kWidth, kHeight);
    // Whether the file exists is checked once, when the card is made. A card without its file
    // ignores taps, but its star still works, so the entry can be taken out of the favourites.
    if (m_fileExists)
        setCursor(Qt::PointingHandCursor);
    if (parent) {
        // The search starts at the parent passed in, so the parent must already be in its place
        // among the widgets when the card is made.
        if (const ViewerCardDates *dates = ViewerCardDates::of(parent))
            setToolTip(dates->tooltip(ViewerCardDatesStore::localKey(file.path)));
    }
    // Covers a card without a parent, one with no dates above it and one whose dates gave no text.
    if (toolTip().isEmpty())
        setToolTip(ViewerCardDates {}.tooltip(ViewerCardDatesStore::localKey(file.path)));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *surface = new ViewerOvrikSurface(16, ViewerOvrikElevation::relief);
    surface->setObjectName(QStringLiteral("recent-file-") + file.path);
    surface->setClipBehavior(ViewerOvrikClip::antiAlias);
    outer->addWidget(surface);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 10);
    column->setSpacing(6);
    // The stretch gives the picture whatever height the text rows leave in the fixed card size.
    column->addWidget(new RecentThumbnail(file.thumbnailPath, m_fileExists), 1);

    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(12, 2, 6, 0);
    titleRow->setSpacing(4);
    auto *title = new ViewerElidedLabel(file.displayName, 1);
    title->setObjectName(QStringLiteral("recent-file-title"));
    QFont titleFont = theme.bodyMedium.font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setColor(theme.onSurface);
    titleRow->addWidget(title, 1);
    auto *star = new QToolButton;
    star->setObjectName(QStringLiteral("recent-favorite-") + file.path);
    star->setAutoRaise(true);
    star->setIconSize(QSize(20, 20));
    star->setFixedSize(32, 32);
    star->setCursor(Qt::PointingHandCursor);
    // The star shows the state at construction. A click does not swap the icon; the new state
    // appears with the card that the next setValues builds.
    star->setIcon(file.isFavorite ? homeIcon(HomeGlyph::star, kHomeFavoriteColor) : homeIcon(HomeGlyph::starOutline));
    star->setToolTip(
        file.isFavorite ? QStringLiteral("Odstrani iz priljubljenih") : QStringLiteral("Dodaj med priljubljene"));
    // The click handler runs long after the constructor, when the file reference may no longer be
    // valid, so it keeps its own copy of the path.
    const QString path = file.path;
    // The button handles its own mouse events, so a click on the star does not open the file as
    // well.
    QObject::connect(star, &QToolButton::clicked, star, [favorite = std::move(favorite), path] {
        if (favorite)
            favorite(path);
    });
    titleRow->addWidget(star);
    column->addLayout(titleRow);

    auto *originRow = new QHBoxLayout;
    originRow->setContentsMargins(12, 0, 12, 0);
    // Only this origin gets the cloud chip; every other value is shown as local.
    const bool cloudCopy = file.origin == ViewerRecentFileOrigin::zorvelCloud;
    auto *chip = cloudCopy
        ? new LibraryOriginChip(QStringLiteral("CLOUD KOPIJA"), homeIcon(HomeGlyph::cloud, theme.primary), true)
        : new LibraryOriginChip(QStringLiteral("LOKALNO"), homeIcon(HomeGlyph::computer), false);
    chip->setObjectName(QStringLiteral("recent-file-origin"));
    originRow->addWidget(chip);
    originRow->addStretch(1);
    column->addLayout(originRow);

    auto *time = new ViewerElidedLabel(
        m_fileExists ? openedAtText(file.lastOpenedAt) : QString::fromUtf8("Datoteka ni več na voljo"), 1);
    time->setObjectName(QStringLiteral("recent-file-time"));
    time->setFont(theme.bodySmall.font());
    time->setColor(theme.onSurfaceVariant);
    time->setContentsMargins(0, 0, 0, 0);
    auto *timeRow = new QHBoxLayout;
    timeRow->setContentsMargins(12, 0, 12, 0);
    timeRow->addWidget(time);
    column->addLayout(timeRow);

    surface->setChild(content);
}

void RecentFileCard::mousePressEvent(QMouseEvent *event)
{
    // The card is not free space of the section: its taps never toggle the section.
    event->accept();
    // A press with another button clears the flag, so only a left press can begin a tap.
    m_pressed = event->button() == Qt::LeftButton;
}

void RecentFileCard::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // A tap needs the left button both pressed and released on the card; dragging off before the
    // release cancels it.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tapped && m_fileExists && m_open)
        m_open(m_file.path);
}

// --- EmptyRecentFilesCard ---

EmptyRecentFilesCard::EmptyRecentFilesCard(std::function<void()> openFile, QWidget *parent)
    : QWidget(parent)
{
    const HomeTheme theme = HomeTheme::current();
    setObjectName(QStringLiteral("recent-files-empty"));
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(20, 18, 20, 18);
    m_layout->setSpacing(16);

    auto *message = new QWidget(this);
    auto *messageRow = new QHBoxLayout(message);
    messageRow->setContentsMargins(0, 0, 0, 0);
    messageRow->setSpacing(12);
    auto *icon = new QLabel(message);
    icon->setPixmap(homeIcon(HomeGlyph::moveToInbox).pixmap(24, 24));
    messageRow->addWidget(icon, 0, Qt::AlignTop);
    auto *text
        = new QLabel(QStringLiteral("Na tem računalniku še ni odprtih lokalnih ali prejetih projektov."), message);
    text->setObjectName(QStringLiteral("recent-files-empty-message"));
    text->setWordWrap(true);
    text->setFont(theme.bodyMedium.font());
    messageRow->addWidget(text, 1);
    // The message has to be item 0 and the button item 1, because resizeEvent addresses them by
    // index. Stretch and alignment here are those of the row form, so a card that is wide from the
    // start needs no change.
    m_layout->addWidget(message, 1);

    auto *button
        = new QPushButton(homeIcon(HomeGlyph::folderOpen, theme.primary), QStringLiteral("Izberi datoteko"), this);
    button->setObjectName(QStringLiteral("recent-files-choose"));
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, button, [openFile = std::move(openFile)] {
        if (openFile)
            openFile();
    });
    m_layout->addWidget(button, 0, Qt::AlignVCenter);
}

void EmptyRecentFilesCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool row = width() >= kRowWidth;
    const QBoxLayout::Direction direction = row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Changing the layout can itself cause another resize, so nothing is touched while the
    // direction is already right.
    if (m_layout->direction() == direction)
        return;
    m_layout->setDirection(direction);
    // In a column the stretch would give the message the spare height and push the button away
    // from it, so it is dropped there.
    m_layout->setStretch(0, row ? 1 : 0);
    // Item 1 is the button: centred beside the text in a row, and at the left edge below it in a
    // column.
    m_layout->setAlignment(m_layout->itemAt(1)->widget(), row ? Qt::AlignVCenter : Qt::AlignLeft);
}

void EmptyRecentFilesCard::paintEvent(QPaintEvent *)
{
    // The theme is read at each paint, so the background follows a theme change with the next
    // repaint, unlike the fonts and icons set in the constructor.
    const HomeTheme theme = HomeTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.surfaceContainerLow);
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
}

// --- LocalLibrarySection ---

LocalLibrarySection::LocalLibrarySection(QWidget *parent)
    : ViewerLibrarySectionPanel(nullptr, parent)
{
    setObjectName(QStringLiteral("viewer-ovrik-local-panel"));
    // makeOpenButton refers to this local variable, so it has to run before the constructor
    // returns.
    const HomeTheme theme = HomeTheme::current();

    // The header and its actions are made in place.
    const auto makeOpenButton = [this, &theme](QWidget *parent) {
        auto *openButton
            = new QPushButton(homeIcon(HomeGlyph::folderOpen, theme.primary), QStringLiteral("Odpri datoteko"), parent);
        openButton->setObjectName(QStringLiteral("home-local-open-file"));
        openButton->setProperty(viewerButtonVariantProperty, QStringLiteral("text"));
        openButton->setCursor(Qt::PointingHandCursor);
        connect(openButton, &QPushButton::clicked, this, [this] {
            // The callback is read at click time, so one set later by setValues is used. Copying
            // it first keeps the function alive if it calls setValues, which replaces m_values
            // while the function is still running. The other handlers here do the same.
            if (const auto action = m_values.openFile)
                action();
        });
        return openButton;
    };
    const auto makeSortButton = [this](QWidget *parent) {
        // The maker also fills m_sortButton, which setValues uses without a null check, so it must
        // have run before the first setValues.
        m_sortButton = new ViewerProjectSortButton(m_values.order, QStringLiteral("local"), true, parent);
        connect(m_sortButton, &ViewerProjectSortButton::onSelected, this, [this](ViewerProjectSort sort) {
            // The chosen order is only reported here; m_values.order changes when the owner passes
            // it back through setValues.
            if (const auto action = m_values.orderChosen)
                action(sort);
        });
        return m_sortButton;
    };
    m_header = buildLibrarySectionHeader(m_values.expanded, QStringLiteral("home-section-local-toggle"),
        homeIcon(HomeGlyph::computer, theme.primary), QStringLiteral("Lokalni in deljeni projekti"),
        QStringLiteral("Datoteke s tega računalnika, prejete od drugih ali prenesene iz drugih virov."),
        QStringLiteral("TA RAČUNALNIK"), { makeOpenButton, makeSortButton }, column());
    connect(m_header, &ViewerLibrarySectionHeader::onToggle, this, [this] {
        if (const auto action = m_values.toggle)
            action();
    });
    // Free space of the panel toggles the section just as the header does. The file cards accept
    // their mouse events, so taps on them do not end up here.
    connect(this, &ViewerLibrarySectionPanel::onTap, this, [this] {
        if (const auto action = m_values.toggle)
            action();
    });

    // The header stays the first item for good, and setValues only adds or removes the body below
    // it.
    m_column = new QVBoxLayout(column());
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(18);
    m_column->addWidget(m_header);
}

void LocalLibrarySection::setValues(LocalLibrarySectionValues values)
{
    // Stored first, because the header update and buildBody() read from m_values, not from the
    // argument.
    m_values = std::move(values);
    m_header->setExpanded(m_values.expanded);
    m_sortButton->setSort(m_values.order);
    if (m_body) {
        // Deletion waits for the event loop, so without hiding, the old body would stay visible
        // and keep its space in the column next to the new one.
        m_body->hide();
        // The call may come from a click on a card or star inside this very body. Deleting it
        // later lets that handler finish on a live widget.
        m_body->deleteLater();
        m_body = nullptr;
    }
    if (m_values.expanded) {
        // A collapsed section has no body at all, so it checks no files and decodes no thumbnails.
        m_body = buildBody();
        m_column->addWidget(m_body);
    }
}

QWidget *LocalLibrarySection::buildBody()
{
    // Made in the column it is shown in, and its parts in place.
    auto *body = new QWidget(column());
    body->setObjectName(QStringLiteral("home-section-local-body"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_values.files.isEmpty()) {
        layout->addWidget(new EmptyRecentFilesCard(m_values.openFile, body));
        return body;
    }
    auto *list = new QScrollArea(body);
    list->setObjectName(QStringLiteral("recent-files-list"));
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area leaves the row's size alone, so the row must be sized by hand once its cards
    // are in.
    list->setWidgetResizable(false);
    list->setAutoFillBackground(false);
    list->viewport()->setAutoFillBackground(false);
    auto *row = new QWidget(list->viewport());
    row->setAutoFillBackground(false);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(4, 4, 4, 12);
    rowLayout->setSpacing(14);
    layout->addWidget(list);
    // Parented first, so that each card finds the card dates above it.
    list->setWidget(row);
    // QScrollArea::setWidget turns background filling on for its widget, so it has to be switched
    // off again after that call for the panel to show through.
    row->setAutoFillBackground(false);
    const QList<ViewerRecentFile> ordered = ViewerProjectSortPresentation::sorted(
        m_values.files, m_values.order, [](const ViewerRecentFile &file) { return file.displayName; },
        [](const ViewerRecentFile &file) { return file.lastOpenedAt; },
        [](const ViewerRecentFile &file) { return file.path; });
    for (const ViewerRecentFile &file : ordered)
        rowLayout->addWidget(new RecentFileCard(file, m_values.open, m_values.favorite, row));
    // The row was put into the scroll area while still empty. Without this step it would keep that
    // size and the cards would not fit.
    row->adjustSize();
    // The vertical scroll bar is off, so the list must be high enough for the whole row. The row
    // needs the card height plus its margins of 4 and 12, and 12 more are added: cards of 200
    // pixels would give 228.
    list->setFixedHeight(row->sizeHint().height() + 12);
    return body;
}
