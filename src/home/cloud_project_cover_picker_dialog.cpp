/*
 * Builds a modal picker whose scrolling grid of photo tiles ends in one choice or none. The
 * constructor makes one tile per capture and keeps captures, tiles, photo states and started flags
 * in parallel lists, so a single index addresses a photo in all of them. Showing the dialog or
 * scrolling requests a pump, which hands files to workers, tiles in view first. Each finished
 * decode returns through applyDecoded, which updates its tile and pumps again until no tile is
 * left to start. A click on a tile or on the reset button stores the choice before accepting;
 * cancelling stores nothing.
 */
#include "src/home/cloud_project_cover_picker_dialog.h"

#include "rendering/viewer_image_decoder.h"
#include "src/package/run_on_worker.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"
#include "theme/viewer_plain_tool_tip.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr char32_t kAddPhotoGlyph = 0xE43E; // add_photo_alternate
constexpr char32_t kSparkleGlyph = 0xE65F; // auto_awesome
constexpr char32_t kBrokenImageGlyph = 0xE3AD; // broken_image
constexpr char32_t kCheckGlyph = 0xE5CA; // check
constexpr int kBodyWidth = 780;
constexpr int kBodyHeight = 520;
// Upper bound of m_decodesRunning. The pump stops here, and each finished decode frees one place.
constexpr int kDecodesAtOnce = 3;
constexpr double kTileRadius = 16;
constexpr double kPictureRadius = 10;
constexpr int kTilePadding = 8;

const PelvarColorScheme &colors()
{
    return viewerOvrikTheme().colorScheme;
}

// The tile's picture: the decoded photo cut to fill it, a broken-image icon, or a plain surface
// while decoding; the check mark of the current choice in its top-right corner.
class TilePicture : public QWidget
{
public:
    TilePicture(bool selected, QWidget *parent) : QWidget(parent), m_selected(selected)
    {
        // Clicks must reach the CoverTile around this picture, so it and the other widgets inside
        // the tile let the mouse through.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    // A null image with `broken` false paints the plain surface of a photo still being decoded;
    // with `broken` true it paints the icon.
    void setPhoto(QImage image, bool broken)
    {
        m_image = std::move(image);
        m_broken = broken;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box = QRectF(rect());
        QPainterPath clip;
        clip.addRoundedRect(box, kPictureRadius, kPictureRadius);
        painter.save();
        painter.setClipPath(clip);
        painter.fillRect(box, colors().surfaceContainerHigh);
        if (!m_image.isNull()) {
            // Cut to the box's aspect ratio around the centre, then scaled to fill it.
            const double boxRatio = box.width() / std::max(1.0, box.height());
            // The lower bounds of 1 here and above keep the ratios finite when a height is zero,
            // as in a box not laid out yet.
            const double imageRatio = double(m_image.width()) / std::max(1, m_image.height());
            QRectF source(QPointF(0, 0), QSizeF(m_image.size()));
            // A picture wider than the box loses its sides, otherwise its top and bottom. In a 200
            // x 100 box (ratio 2), a 600 x 200 photo keeps the middle 400 columns from x = 100,
            // while a 400 x 300 photo keeps 200 rows from y = 50.
            if (imageRatio > boxRatio) {
                const double width = m_image.height() * boxRatio;
                source = QRectF((m_image.width() - width) / 2, 0, width, m_image.height());
            } else {
                // Dividing is fine in this branch: boxRatio is at least imageRatio, which is above
                // zero for an image that is not null.
                const double height = m_image.width() / boxRatio;
                source = QRectF(0, (m_image.height() - height) / 2, m_image.width(), height);
            }
            painter.drawImage(box, m_image, source);
        } else if (m_broken) {
            // Half the box height limits the icon in a low box: 60 high gives 30, and from 80 up
            // it stays at 40.
            const double size = std::min(40.0, box.height() / 2);
            paintViewerMaterialGlyph(painter, QRectF(box.center() - QPointF(size / 2, size / 2), QSizeF(size, size)),
                kBrokenImageGlyph, withOpacity(colors().onSurface, 0.55));
        }
        // Ends the rounded clip before the check mark, which is painted over whichever of the
        // three states lies below.
        painter.restore();
        if (m_selected) {
            const QRectF badge(box.right() - 8 - 26, box.top() + 8, 26, 26);
            painter.setPen(QPen(colors().onPrimary, 2));
            painter.setBrush(colors().primary);
            painter.drawEllipse(badge);
            paintViewerMaterialGlyph(painter, badge.adjusted(5, 5, -5, -5), kCheckGlyph, colors().onPrimary);
        }
    }

private:
    QImage m_image;
    bool m_broken = false;
    bool m_selected = false;
};

// One line of bold text, cut with an ellipsis.
class TileLabel : public QWidget
{
public:
    TileLabel(QString text, QWidget *parent) : QWidget(parent), m_text(std::move(text))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont bold = viewerTextStyle(viewerOvrikTheme().textTheme.bodyMedium).font();
        bold.setWeight(QFont::Bold);
        setFont(bold);
        setFixedHeight(fontMetrics().height() + 2);
        // Ignoring the width hint lets the tile decide the width, so a long name is elided instead
        // of pushing the column wider.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    // Computed from the current width at each call, so the text follows a resize without any
    // stored state.
    QString shownText() const { return fontMetrics().elidedText(m_text, Qt::ElideRight, width()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(colors().onSurface);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    QString m_text;
};

// The whole tile as one tap target; the surface inside it only draws.
class CoverTile : public QAbstractButton
{
public:
    CoverTile(const ViewerCapture &capture, const QString &label, bool selected, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("cloud-project-cover-option-") + capture.capture.id);
        setAccessibleName(label);
        setToolTip(viewerPlainToolTip(label));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setCheckable(false);
        // A dynamic property that makes the mark readable from outside the class, for instance
        // through property().
        setProperty("selectedCover", selected);

        ViewerOvrikSurfaceLook look;
        look.radius = kTileRadius;
        look.elevation = selected ? ViewerOvrikElevation::inset : ViewerOvrikElevation::relief;
        look.highlighted = selected;
        m_surface = new ViewerOvrikSurface(look, this);
        m_surface->setObjectName(QStringLiteral("cloud-project-cover-surface-") + capture.capture.id);
        m_surface->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_surface->setPadding(QMargins(kTilePadding, kTilePadding, kTilePadding, kTilePadding));
        auto *content = new QWidget;
        // The surface and this container both pass the mouse on; if either took it, the button
        // below would not get the click.
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        m_picture = new TilePicture(selected, content);
        // The stretch gives the picture all the height that the fixed-height label and the spacing
        // leave.
        column->addWidget(m_picture, 1);
        m_label = new TileLabel(label, content);
        m_label->setObjectName(QStringLiteral("cloud-project-cover-label-") + capture.capture.id);
        column->addWidget(m_label);
        m_surface->setChild(content);
    }

    TilePicture *picture() const { return m_picture; }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override has to exist; the child
    // surface does the drawing.
    void paintEvent(QPaintEvent *) override {}
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractButton::resizeEvent(event);
        // No layout manages the surface, so it has to be stretched over the button by hand at each
        // resize.
        m_surface->setGeometry(rect());
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QAbstractButton::focusInEvent(event);
        // Keyboard focus lands on the button, which paints nothing itself, so the state is passed
        // to the surface to become visible.
        m_surface->setFocused(true);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QAbstractButton::focusOutEvent(event);
        m_surface->setFocused(false);
    }

private:
    ViewerOvrikSurface *m_surface = nullptr;
    TilePicture *m_picture = nullptr;
    TileLabel *m_label = nullptr;
};

// Tiles at most kTileMaxWidth wide and kTileHeight high, as many to a row as that allows.
class CoverGrid : public QWidget
{
public:
    explicit CoverGrid(QWidget *parent = nullptr) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // QScrollArea with a resizable widget consults this flag in the size policy when the
        // widget has no layout. Without it heightForWidth() would not be used to set the height
        // that scrolls.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setTiles(QList<QWidget *> tiles)
    {
        m_tiles = std::move(tiles);
        for (QWidget *tile : std::as_const(m_tiles))
            tile->setParent(this);
        placeTiles();
    }

    // The fewest columns that keep tiles within the maximum width, counting one spacing per tile:
    // 780 / 252 is 3.1, which rounds up to 4 columns. The lower bound of 1 protects the divisions
    // by this number at width 0.
    static int columnsFor(int width)
    {
        using D = CloudProjectCoverPickerDialog;
        return std::max(1, int(std::ceil(double(width) / (D::kTileMaxWidth + D::kTileSpacing))));
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        using D = CloudProjectCoverPickerDialog;
        // Division rounded up, so a partly filled last row counts. Nine tiles in 4 columns give (9
        // + 3) / 4 = 3 rows and 3 * 178 + 2 * 12 = 558 pixels; no tiles give 0 rows, handled below
        // so that no negative spacing is added.
        const int rows = (int(m_tiles.size()) + columnsFor(width) - 1) / columnsFor(width);
        return rows == 0 ? 0 : rows * D::kTileHeight + (rows - 1) * D::kTileSpacing;
    }
    QSize sizeHint() const override { return QSize(kBodyWidth, heightForWidth(kBodyWidth)); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        placeTiles();
    }

private:
    void placeTiles()
    {
        using D = CloudProjectCoverPickerDialog;
        const int columns = columnsFor(width());
        // The columns share the width left after the gaps: (780 - 36) / 4 = 186. The maximum still
        // matters at some widths: at 756, three columns would get 244 each, so they stay at 240
        // and 12 pixels remain free on the right.
        const double tileWidth = std::min<double>(
            D::kTileMaxWidth, (width() - (columns - 1) * D::kTileSpacing) / double(columns));
        for (int index = 0; index < m_tiles.size(); ++index) {
            const int row = index / columns;
            const int column = index % columns;
            // Both edges are rounded from the exact position instead of adding up rounded widths,
            // so errors don't accumulate across a row. At width 770 a tile is 183.5 wide: the
            // first spans 0 to 184, the second 196 to 379.
            const int left = int(std::lround(column * (tileWidth + D::kTileSpacing)));
            const int right = int(std::lround(column * (tileWidth + D::kTileSpacing) + tileWidth));
            m_tiles[index]->setGeometry(left, row * (D::kTileHeight + D::kTileSpacing), right - left, D::kTileHeight);
        }
    }

    QList<QWidget *> m_tiles;
};

// A free function because the base class takes the content in its constructor, before the dialog's
// own members exist. The constructor finds the scroller and both buttons again by their object
// names, so the names here and there must match.
ViewerModalDialogContent pickerContent(const QString &projectName)
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("cloud-project-cover-body"));
    body->setFixedSize(kBodyWidth, kBodyHeight);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *hint = new QLabel(QStringLiteral("Izberi eno fotografijo. Kartica jo bo prikazovala čez celoten predogled, "
                                           "nove revizije projekta pa izbire ne bodo spremenile."),
        body);
    hint->setTextFormat(Qt::PlainText);
    hint->setObjectName(QStringLiteral("cloud-project-cover-hint"));
    hint->setWordWrap(true);
    hint->setFont(viewerTextStyle(viewerOvrikTheme().textTheme.bodyMedium).font());
    column->addWidget(hint);
    column->addSpacing(16);
    auto *scroller = new QScrollArea(body);
    scroller->setObjectName(QStringLiteral("cloud-project-cover-grid"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the scroll area fit the grid to the viewport's width, so only the vertical direction
    // scrolls.
    scroller->setWidgetResizable(true);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(scroller, 1);

    QPushButton *reset = viewerDialogActionButton(QStringLiteral("Uporabi prvo fotografijo"), "text", kSparkleGlyph);
    reset->setObjectName(QStringLiteral("cloud-project-cover-reset"));
    QPushButton *cancel = viewerDialogActionButton(QStringLiteral("Prekliči"), "filled", std::nullopt);
    cancel->setObjectName(QStringLiteral("cloud-project-cover-cancel"));

    return { .title = QStringLiteral("Projektna slika · ") + projectName,
        .icon = kAddPhotoGlyph,
        .body = body,
        .actions = { reset, cancel },
        .maxWidth = 828,
        .scrollable = true };
}

} // namespace

// Names of blanks only count as empty. With position 3, a blank photo name and the room " Kuhinja
// " the result is "Kuhinja"; if both are blank it is "Fotografija 3".
QString cloudProjectCoverTileLabel(const ViewerCapture &capture, int position)
{
    const QString photoName = capture.capture.photoName.trimmed();
    if (!photoName.isEmpty())
        return photoName;
    const QString roomName = capture.capture.roomName.trimmed();
    if (!roomName.isEmpty())
        return roomName;
    return QStringLiteral("Fotografija ") + QString::number(position);
}

CloudProjectCoverPickerDialog::CloudProjectCoverPickerDialog(const QString &projectName, QList<ViewerCapture> captures,
    std::optional<QString> selectedCaptureId, QWidget *parent)
    : ViewerModalDialog(pickerContent(projectName), parent)
    , m_captures(std::move(captures))
{
    setObjectName(QStringLiteral("cloud-project-cover-picker"));
    m_scroller = findChild<QScrollArea *>(QStringLiteral("cloud-project-cover-grid"));
    auto *grid = new CoverGrid;
    grid->setObjectName(QStringLiteral("cloud-project-cover-tiles"));
    for (int index = 0; index < m_captures.size(); ++index) {
        const ViewerCapture &capture = m_captures[index];
        // The label position counts from 1, the list index from 0. Without a selected id no tile
        // is marked.
        auto *tile = new CoverTile(capture, cloudProjectCoverTileLabel(capture, index + 1),
            selectedCaptureId && *selectedCaptureId == capture.capture.id, grid);
        // The index is captured by value and stays valid, because the lists keep their length and
        // order once this constructor is done.
        connect(tile, &QAbstractButton::clicked, this, [this, index] { choose(index); });
        m_tiles.append(tile);
        m_photos.append(TilePhoto::pending);
        m_started.append(false);
    }
    grid->setTiles(m_tiles);
    // The scroll area takes ownership of the grid, and with it of the tiles that are its children.
    m_scroller->setWidget(grid);
    // The scroll area fills what it holds; the tiles stand on the dialog's own surface.
    grid->setAutoFillBackground(false);
    // While three decodes run this starts nothing new, but the next one to finish reads the scroll
    // position of that moment, so the tiles scrolled to still come first.
    connect(m_scroller->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { schedulePump(); });

    connect(findChild<QPushButton *>(QStringLiteral("cloud-project-cover-reset")), &QPushButton::clicked, this, [this] {
        // Set before accept(), so that whoever is told of the closing already finds the choice.
        // The same order holds in choose().
        m_choice = ProjectCoverChoice { std::nullopt, true };
        accept();
    });
    connect(findChild<QPushButton *>(QStringLiteral("cloud-project-cover-cancel")), &QPushButton::clicked, this,
        [this] { reject(); });
}

CloudProjectCoverPickerDialog::~CloudProjectCoverPickerDialog() = default;

CloudProjectCoverPickerDialog::TilePhoto CloudProjectCoverPickerDialog::tilePhoto(const QString &captureId) const
{
    for (int index = 0; index < m_captures.size(); ++index)
        if (m_captures[index].capture.id == captureId)
            return m_photos[index];
    // An id that is not among the captures also reads as pending, so this answer doesn't prove
    // that such a tile exists.
    return TilePhoto::pending;
}

void CloudProjectCoverPickerDialog::showEvent(QShowEvent *event)
{
    ViewerModalDialog::showEvent(event);
    schedulePump();
}

void CloudProjectCoverPickerDialog::choose(int index)
{
    if (index < 0 || index >= m_captures.size())
        return;
    m_choice = ProjectCoverChoice { m_captures[index], false };
    accept();
}

void CloudProjectCoverPickerDialog::schedulePump()
{
    // Many scroll steps within one pass of the event loop share a single pump.
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    // After the layout of the frame that asked: the tiles in view are known then.
    QTimer::singleShot(0, this, [this] {
        // Cleared before pumping, so a request made from then on schedules a new pump instead of
        // being dropped.
        m_pumpScheduled = false;
        pumpDecodes();
    });
}

void CloudProjectCoverPickerDialog::pumpDecodes()
{
    const int top = m_scroller->verticalScrollBar()->value();
    const int bottom = top + m_scroller->viewport()->height();
    // Tile geometry is in grid coordinates, as are the scroll value and the bottom edge. Scrolled
    // to 190, a first-row tile (0 to 177) is out of view and a second-row tile (starting at 190)
    // is in.
    const auto inView = [&](int index) {
        const QRect geometry = m_tiles[index]->geometry();
        return geometry.bottom() >= top && geometry.top() < bottom;
    };
    while (m_decodesRunning < kDecodesAtOnce) {
        int next = -1;
        // The first pass takes the lowest unstarted index in view; only when there is none does
        // the second take the lowest anywhere, so the whole list is decoded in the end.
        for (int index = 0; index < m_tiles.size() && next < 0; ++index)
            if (!m_started[index] && inView(index))
                next = index;
        for (int index = 0; index < m_tiles.size() && next < 0; ++index)
            if (!m_started[index])
                next = index;
        if (next < 0)
            return;
        // Marked before the work begins, or the next turn of this loop would pick the same tile
        // again. The flag is not cleared later, so a broken photo is not tried twice.
        m_started[next] = true;
        m_decodeOrder.append(m_captures[next].capture.id);
        ++m_decodesRunning;
        const QString path = m_captures[next].sourcePath;
        QPointer<CloudProjectCoverPickerDialog> self(this);
        // Everything the coroutine needs is passed as parameters, which are copied into its frame.
        // Captures would live in the temporary lambda object, which is gone after this statement,
        // while the coroutine is still waiting.
        [](QPointer<CloudProjectCoverPickerDialog> self, int index, QString path) -> QCoro::Task<> {
            ViewerDecodedImage decoded;
            try {
                auto decoding = runOnWorker([path] {
                    return decodeViewerImageFile(path, { .width = CloudProjectCoverPickerDialog::kDecodeWidth });
                });
                decoded = co_await decoding;
            } catch (...) {
                // An exception becomes a failed result, so applyDecoded still runs, frees the
                // place and marks the tile broken.
                decoded = ViewerDecodedImage::failed(QStringLiteral("decoding failed"));
            }
            // The dialog may have been closed and destroyed during the wait; the QPointer is null
            // then and the result is dropped.
            if (self)
                self->applyDecoded(index, decoded.image, decoded.isLoaded());
        }(self, next, path);
    }
}

void CloudProjectCoverPickerDialog::applyDecoded(int index, QImage image, bool loaded)
{
    // Must come before the pump at the end, which would otherwise see the limit still reached and
    // start nothing.
    --m_decodesRunning;
    m_photos[index] = loaded ? TilePhoto::shown : TilePhoto::broken;
    // The cast holds because the constructor puts only CoverTile objects into m_tiles.
    static_cast<CoverTile *>(m_tiles[index])->picture()->setPhoto(loaded ? std::move(image) : QImage(), !loaded);
    pumpDecodes();
}
