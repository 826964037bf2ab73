/*
 * Builds the message boxes, project cards and empty-list view of the cloud dialogs from the values
 * passed in and the current theme. The functions keep no state: they return new widgets without a
 * parent, which the caller places in a layout, and a card reports a press through the callback it
 * was given. Two small helper classes deal with sizes that Qt would otherwise change, a minimum
 * width lost on polishing and a name too long for its row.
 */
#include "src/cloud_dialogs/viewer_cloud_dialog_parts.h"

#include "contract/viewer_value_formatters.h"
#include "src/cloud_dialogs/viewer_cloud_dialog_texts.h"
#include "src/look/viewer_loading.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"
#include "theme/viewer_plain_tool_tip.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace viewer_cloud_dialog_parts {

namespace {

const PelvarColorScheme &scheme()
{
    return viewerOvrikTheme().colorScheme;
}

// Writes the alpha first, so white at alpha 128 becomes #80ffffff and stays translucent in a style
// sheet.
QString css(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

// Sets a widget's minimum width again after each polish (see keepMinimumWidth).
class MinimumWidthKeeper : public QObject
{
public:
    // The watched widget is the parent and so deletes the keeper with itself. The width is applied
    // at once too, for layouts made before the first polish.
    MinimumWidthKeeper(QWidget *widget, int width)
        : QObject(widget)
        , m_width(width)
    {
        widget->installEventFilter(this);
        keep(widget);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The cast below is valid because the parent is known to be a QWidget; any other watched
        // object is passed through.
        if (watched != parent())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // event() is protected in QWidget but public in QObject, so the call goes through a
        // QObject pointer and still reaches the widget's own override. Returning true then keeps
        // Qt from delivering the same event a second time.
        if (event->type() == QEvent::Polish) {
            // The widget polishes itself while it handles the event: let it, then widen it again.
            static_cast<QObject *>(widget)->event(event);
            keep(widget);
            return true;
        }
        // Sent after a style or style sheet change has polished the widget again.
        if (event->type() == QEvent::StyleChange)
            keep(widget);
        return false;
    }

private:
    // Only ever raises the minimum: with a width of 260, a minimum of 64 becomes 260 and one of
    // 300 stays.
    void keep(QWidget *widget) const { widget->setMinimumWidth(std::max(widget->minimumWidth(), m_width)); }

    int m_width;
};

// A one-line label that cuts its text with an ellipsis to the width it gets.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QString text)
        : m_full(std::move(text))
    {
        setTextFormat(Qt::PlainText);
        setToolTip(viewerPlainToolTip(m_full));
        setMinimumWidth(40);
        // Ignored takes the text's length out of the layout's reckoning. Otherwise a long name
        // would push the row wider, and each shortened text would change the size the label asks
        // for.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(m_full);
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Cuts from the full text, not from the one on show, so a label that grows again gets its
        // hidden letters back.
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, event->size().width()));
    }

private:
    QString m_full;
};

// A rounded box in `fill` with a glyph in `iconColor` and the text in `textColor`.
QWidget *iconTextBox(const QString &objectName, char32_t glyph, const QString &text, const QColor &fill,
    const QColor &iconColor, const QColor &textColor, bool bold)
{
    auto *box = new QWidget;
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector keeps the fill and the rounded corners on the box; without it the glyph and
    // text labels inside would be painted the same way.
    box->setStyleSheet(
        QStringLiteral("QWidget#%1 { background: %2; border-radius: 14px; }").arg(objectName, css(fill)));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    // Aligned to the top so that the glyph stays beside the first line when the text takes
    // several.
    row->addWidget(glyphLabel(glyph, 20, iconColor), 0, Qt::AlignTop);
    QLabel *label = textLabel(text, std::nullopt, textColor, bold);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label, 1);
    return box;
}

} // namespace

// The keeper is not returned or stored, as it belongs to the widget. A second call adds another
// keeper, and the larger width wins.
void keepMinimumWidth(QWidget *widget, int width)
{
    new MinimumWidthKeeper(widget, width);
}

QString projectCardDetail(const ViewerCloudProject &project)
{
    return QStringLiteral("Zadnja kopija ") + formatDate(project.latest.createdAt) + QStringLiteral(" • ")
        + formatBytes(project.latest.byteLength);
}

// opening and enabled are independent here: the first picks the caption, icon and spinner, the
// second only whether the button can be pressed. The caller must pass enabled as false for a card
// that is opening.
QWidget *projectCard(const ViewerCloudProject &project, bool opening, bool enabled, const std::function<void()> &onOpen)
{
    const PelvarColorScheme &s = scheme();
    auto *surface = new ViewerOvrikSurface(18, ViewerOvrikElevation::relief);
    // The project id makes the names of the card and its button differ between projects: an id of
    // p1 gives viewer-cloud-project-p1 and viewer-cloud-open-p1. The name and detail labels have
    // the same names on every card.
    surface->setObjectName(QStringLiteral("viewer-cloud-project-") + project.projectId);
    surface->setPadding(QMargins(16, 12, 12, 12));
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    auto *avatar = new QLabel;
    avatar->setTextFormat(Qt::PlainText);
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setPixmap(viewerMaterialIcon(folderGlyph, s.onPrimaryContainer, s.onPrimaryContainer).pixmap(22, 22));
    // A radius of 20 on a 40 by 40 label makes a full circle, with the 22 pixel icon centred in
    // it; the radius has to follow if the size changes.
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 20px;").arg(css(s.primaryContainer)));
    row->addWidget(avatar);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new ElidedLabel(project.projectName);
    name->setObjectName(QStringLiteral("viewer-cloud-project-name"));
    name->setFont(viewerTextStyle(viewerOvrikTheme().textTheme.titleMedium).withWeight(700).font());
    name->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(s.onSurface)));
    texts->addWidget(name);
    QLabel *detail = textLabel(projectCardDetail(project), viewerOvrikTheme().textTheme.bodySmall, viewerMutedColor());
    detail->setObjectName(QStringLiteral("viewer-cloud-project-detail"));
    detail->setWordWrap(false);
    texts->addWidget(detail);
    row->addLayout(texts, 1);

    QPushButton *open = viewerDialogActionButton(opening ? QStringLiteral("Odpiram") : QStringLiteral("Odpri"),
        "filled", opening ? std::nullopt : std::optional(openGlyph));
    open->setObjectName(QStringLiteral("viewer-cloud-open-") + project.projectId);
    open->setEnabled(enabled);
    if (opening) {
        auto *spinner = new ViewerLoadingIndicator(18, std::nullopt, QStringLiteral("Nalaganje"));
        spinner->setObjectName(QStringLiteral("viewer-cloud-opening-indicator"));
        spinner->setFixedSize(18, 18);
        row->addWidget(spinner, 0, Qt::AlignVCenter);
    }
    // The callback is copied, so it outlives the caller's object, and with the button as context
    // the connection ends with the button. An empty callback is skipped, since calling an empty
    // std::function throws.
    QObject::connect(open, &QPushButton::clicked, open, [onOpen] {
        if (onOpen)
            onOpen();
    });
    row->addWidget(open, 0, Qt::AlignVCenter);
    surface->setChild(content);
    return surface;
}

// Errors and plain information differ in glyph and colours only, so a message can change from one
// to the other without moving the layout around it.
QWidget *cloudMessage(const QString &text, bool isError, const QString &objectName)
{
    const PelvarColorScheme &s = scheme();
    if (isError)
        return iconTextBox(
            objectName, errorGlyph, text, s.errorContainer, s.onErrorContainer, s.onErrorContainer, false);
    return iconTextBox(
        objectName, infoGlyph, text, s.primaryContainer, s.onPrimaryContainer, s.onPrimaryContainer, false);
}

QWidget *emptyCloudProjects()
{
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("viewer-cloud-empty"));
    auto *column = new QVBoxLayout(empty);
    column->setSpacing(10);
    // This stretch and the one at the end share the spare height equally and keep the group in the
    // middle, provided the caller lets the widget grow.
    column->addStretch(1);
    column->addWidget(glyphLabel(cloudOffGlyph, 44, viewerMutedColor()), 0, Qt::AlignHCenter);
    QLabel *title = textLabel(QStringLiteral("V tem računu še ni varnostnih kopij projektov."),
        viewerOvrikTheme().textTheme.titleMedium, QColor(), true);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel *hint = textLabel(QStringLiteral("V telefonu odpri Zorvel Cloud in zaženi varnostno kopiranje."),
        std::nullopt, viewerMutedColor());
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addStretch(1);
    return empty;
}

// Uses a third set of colours and bold text, which sets it apart from both kinds of cloudMessage()
// when they appear together. The caller leaves it out for an empty list.
QWidget *unavailableCloudProjectsNotice(const QList<ViewerCloudUnavailableProject> &projects)
{
    const PelvarColorScheme &s = scheme();
    return iconTextBox(QStringLiteral("viewer-cloud-unavailable-projects"), syncProblemGlyph,
        viewerUnavailableCloudProjectsText(projects), s.tertiaryContainer, s.onTertiaryContainer, s.onTertiaryContainer,
        true);
}

} // namespace viewer_cloud_dialog_parts
