/*
 * Shows a short message over the bottom of its parent widget until a timer runs out or the user
 * closes it. The constructor builds the label and close button, starts the timer, watches the
 * parent and its status line, then places and shows itself. From then on the event filter calls
 * place() whenever one of the two changes in a way that moves the free space. The look comes from
 * the theme, read once for the child widgets and again on each paint for the background.
 */
#include "src/workspace/viewer_status_snack_bar.h"

#include "theme/viewer_material_icon.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int snackBarCloseIconSize = 18;

// The theme's snack bar; the toolkit's look where the theme has none.
PelvarSnackBarTheme snackBarTheme()
{
    const PelvarThemeData &theme = viewerOvrikTheme();
    if (theme.snackBarTheme)
        return *theme.snackBarTheme;
    // Dark-on-light roles are swapped here: the inverse surface needs the matching inverse text
    // colour, so the two must be changed together.
    PelvarSnackBarTheme fallback;
    fallback.backgroundColor = theme.colorScheme.inverseSurface;
    fallback.contentTextStyle = theme.textTheme.bodyMedium.value_or(PelvarTextStyle {});
    fallback.contentTextStyle.color = theme.colorScheme.onInverseSurface;
    fallback.radius = 4;
    return fallback;
}

} // namespace

// The short form is an error message with the default display time.
ViewerStatusSnackBar::ViewerStatusSnackBar(const QString &text, QWidget *parent)
    : ViewerStatusSnackBar(text, parent, Kind::error, kShownMilliseconds)
{
}

// The parent must not be null: its event filter, children and size are used below without a check.
ViewerStatusSnackBar::ViewerStatusSnackBar(const QString &text, QWidget *parent, Kind kind, int shownMilliseconds)
    : QFrame(parent)
    , m_kind(kind)
{
    const PelvarSnackBarTheme look = snackBarTheme();
    const QString key = kind == Kind::error ? QStringLiteral("viewer-status-error") : QStringLiteral("viewer-status-info");
    setObjectName(key);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(8);
    m_label = new QLabel(text, this);
    // Plain text keeps markup characters in a message, such as "<" in a file name, from being read
    // as rich text.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setObjectName(key + QStringLiteral("-text"));
    m_label->setWordWrap(true);
    m_label->setFont(look.contentTextStyle.font());
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, look.contentTextStyle.color);
    m_label->setPalette(palette);
    layout->addWidget(m_label, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(key + QStringLiteral("-close"));
    close->setToolTip(QStringLiteral("Zapri"));
    close->setIcon(viewerMaterialIcon(viewerCloseGlyph, look.contentTextStyle.color, look.contentTextStyle.color));
    close->setIconSize(QSize(snackBarCloseIconSize, snackBarCloseIconSize));
    close->setFixedSize(32, 32);
    close->setAutoRaise(true);
    close->setStyleSheet(
        QStringLiteral("QToolButton { background: transparent; border: none; padding: 0px; }"
                       "QToolButton:hover { background: rgba(255, 253, 248, 30); border-radius: 10px; }"));
    // Closing by hand and by timeout both end in deleteLater, which lets the running signal
    // handler finish first. The timer is a member and goes with the object, and Qt drops its event
    // filters too.
    connect(close, &QToolButton::clicked, this, &QObject::deleteLater);
    layout->addWidget(close, 0, Qt::AlignTop);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QObject::deleteLater);
    m_timer.start(shownMilliseconds);
    parent->installEventFilter(this);
    // Searched among direct children only, so that its geometry is in the same coordinates as this
    // widget's. The search runs once: a status line created later is not noticed.
    m_statusLine = parent->findChild<QWidget *>(QStringLiteral("viewer-status-line"), Qt::FindDirectChildrenOnly);
    if (m_statusLine)
        m_statusLine->installEventFilter(this);
    // Placed before it is shown, so it does not appear first at a default position.
    place();
    show();
    raise();
    // A dialog shown over the page stays above the snack bar.
    for (ViewerModalDialog *dialog : parent->findChildren<ViewerModalDialog *>(Qt::FindDirectChildrenOnly))
        if (dialog->isVisible())
            dialog->raise();
}

QString ViewerStatusSnackBar::text() const
{
    return m_label->text();
}

bool ViewerStatusSnackBar::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // The parent matters only when resized. The status line matters also when it moves, appears or
    // disappears, because its top edge is the lower limit while it is visible.
    if ((watched == parentWidget() && type == QEvent::Resize)
        || (watched == m_statusLine
            && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide)))
        place();
    // The event is only observed; the base class lets it go on to the watched widget.
    return QFrame::eventFilter(watched, event);
}

void ViewerStatusSnackBar::place()
{
    const QWidget *host = parentWidget();
    const int bottom = m_statusLine && m_statusLine->isVisible() ? m_statusLine->geometry().top() : host->height();
    // The inset is kept on both sides up to the maximum width. A parent narrower than two insets
    // would give a negative width, hence the floor of 0.
    const int width = std::max(0, std::min(host->width() - 2 * kInset, kMaxWidth));
    // The label wraps, so the height depends on the width and must be worked out after it. A
    // narrower parent gives more lines and a taller bar, which grows upwards from its fixed bottom
    // edge.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setGeometry((host->width() - width) / 2, bottom - kInset - height, width, height);
}

void ViewerStatusSnackBar::paintEvent(QPaintEvent *)
{
    const PelvarSnackBarTheme look = snackBarTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on the path it draws. With a border of width 2 the box shrinks by 1 on each
    // side, so the outer half of the line stays inside the widget and is not clipped.
    const double half = look.side.width / 2;
    const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
    QPainterPath shape;
    shape.addRoundedRect(box, look.radius, look.radius);
    painter.fillPath(shape, look.backgroundColor);
    if (look.side.width > 0) {
        painter.setPen(QPen(look.side.color, look.side.width));
        painter.drawPath(shape);
    }
}
