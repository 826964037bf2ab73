/*
 * Builds and runs the modal question that links an Ovrik project to a cloud project. The widgets
 * are built first and handed as Parts to the private constructor, which wires them: a change in
 * the combo box updates the selection and the explanation, and the confirm button turns the
 * selection into a choice. ask() opens the dialog, awaits its result code and reads the choice if
 * the dialog still exists. The waiting rests on a small shared state that the dialog's signals
 * fill; a zero timer then resumes the coroutine.
 */
#include "src/ovrik_dialog/viewer_ovrik_connection_dialog.h"

#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"
#include "theme/viewer_plain_tool_tip.h"
#include "theme/viewer_text_roles.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>

#include <coroutine>
#include <memory>
#include <utility>

namespace {

constexpr char32_t kLinkGlyph = 0xE157;

const QString kNewProjectText = QStringLiteral(
    "Ta povezava dovoli samodejno dodajanje novih prostorov in usklajevanje imen iz Ovrika.");
const QString kExistingProjectText = QStringLiteral(
    "Ob potrditvi se prostori z enakim imenom, ki je enolično v obeh projektih, povežejo z obstoječimi. Ostali "
    "prostori iz Ovrika se dodajo. Ta povezava dovoli nadaljnje samodejno usklajevanje imen in novih prostorov.");

// The shown project name ends in an ellipsis when it is too long for the field.
class OvrikElidingComboBox : public QComboBox
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // Only this paint option's text is shortened; the item keeps its full name. The width is
        // that of the style's edit field, which leaves out the arrow.
        const QRect text = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        option.currentText = option.fontMetrics.elidedText(option.currentText, Qt::ElideRight, text.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

QLabel *ovrikDialogText(const QString &key, const QString &text, const std::optional<PelvarTextStyle> &style, bool bold)
{
    auto *label = new QLabel(text);
    label->setObjectName(key);
    // QLabel's default AutoText would render a project or room name that looks like HTML as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    PelvarTextStyle chosen = viewerTextStyle(style);
    if (bold)
        chosen = chosen.withWeight(700);
    label->setFont(chosen.font());
    return label;
}

QPushButton *ovrikDialogButton(const QString &key, const QString &text, const char *variant)
{
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty(viewerButtonVariantProperty, QString::fromLatin1(variant));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// Raw pointers to widgets made before the dialog exists: content carries the body and both buttons
// to the base class, the others let the constructor connect them.
struct ViewerOvrikConnectionDialog::Parts
{
    ViewerModalDialogContent content;
    QComboBox *projects = nullptr;
    QLabel *explanation = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *confirm = nullptr;
};

namespace {

ViewerOvrikConnectionDialog::Parts ovrikConnectionParts(
    const ViewerOvrikRequest &request, const QList<ViewerCloudProject> &projects)
{
    const auto &texts = viewerOvrikTheme().textTheme;
    ViewerOvrikConnectionDialog::Parts parts;

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(ovrikDialogText(QStringLiteral("ovrik-connection-project-name"), request.projectName(),
        texts.titleLarge, true));
    column->addWidget(ovrikDialogText(QStringLiteral("ovrik-connection-intro"),
        QStringLiteral("Ovrik bo vodil ime projekta in imena povezanih prostorov. Fotografije in meritve bodo "
                       "ostale v Zorvel Cloud, kjer jih lahko odpreš tudi na telefonu."),
        texts.bodyMedium, false));

    column->addWidget(ovrikDialogText(QStringLiteral("ovrik-zorvel-project-label"), QStringLiteral("Projekt Zorvel"),
        texts.labelLarge, true));
    auto *combo = new OvrikElidingComboBox;
    combo->setObjectName(QStringLiteral("ovrik-zorvel-project-choice"));
    combo->setAccessibleName(QStringLiteral("Projekt Zorvel"));
    // The size hint follows the minimum of 8 characters, not the longest item, so a long project
    // name cannot widen the dialog.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *view = new QListView(combo);
    view->setTextElideMode(Qt::ElideRight);
    combo->setView(view);
    // The new-project entry is item 0 and carries kNew, in step with the initial m_selection and
    // the first explanation text. No signal is connected yet, so the three have to agree without
    // choose() running.
    combo->addItem(QStringLiteral("Ustvari nov projekt"), ViewerOvrikConnectionDialog::kNew);
    for (const ViewerCloudProject &project : projects) {
        combo->addItem(project.projectName, project.projectId);
        // count() - 1 is the item just added: after the first project count() is 2 and the index
        // 1.
        combo->setItemData(combo->count() - 1, viewerPlainToolTip(project.projectName), Qt::ToolTipRole);
    }
    combo->setCurrentIndex(0);
    column->addWidget(combo);
    parts.projects = combo;

    parts.explanation =
        ovrikDialogText(QStringLiteral("ovrik-connection-explanation"), kNewProjectText, texts.bodyMedium, false);
    column->addWidget(parts.explanation);

    column->addWidget(ovrikDialogText(QStringLiteral("ovrik-connection-room-count"),
        QStringLiteral("Prostori (") + QString::number(request.rooms().size()) + QStringLiteral("):"),
        texts.labelLarge, true));
    QStringList names;
    for (const ViewerOvrikRoom &room : request.rooms())
        names << room.name;
    column->addWidget(ovrikDialogText(QStringLiteral("ovrik-connection-room-names"), names.join(QStringLiteral(" · ")),
        texts.bodyMedium, false));

    parts.cancel = ovrikDialogButton(QStringLiteral("ovrik-zorvel-cancel"), QStringLiteral("Prekliči"), "text");
    parts.confirm = ovrikDialogButton(QStringLiteral("ovrik-zorvel-confirm"), QStringLiteral("Poveži in uskladi"), "filled");

    parts.content.title = QStringLiteral("Poveži projekt s Ovrikom");
    parts.content.icon = kLinkGlyph;
    parts.content.body = body;
    parts.content.actions = {parts.cancel, parts.confirm};
    parts.content.maxWidth = 560;
    parts.content.scrollable = true;
    return parts;
}

} // namespace

// Delegates so that the content is complete before the base class constructor, which takes it,
// runs.
ViewerOvrikConnectionDialog::ViewerOvrikConnectionDialog(
    ViewerOvrikRequest request, QList<ViewerCloudProject> projects, QWidget *parent)
    : ViewerOvrikConnectionDialog(ovrikConnectionParts(request, projects), parent)
{
}

ViewerOvrikConnectionDialog::ViewerOvrikConnectionDialog(Parts parts, QWidget *parent)
    : ViewerModalDialog(parts.content, parent), m_projects(parts.projects), m_explanation(parts.explanation)
{
    setObjectName(QStringLiteral("ovrik-connection-dialog"));
    setWindowTitle(QStringLiteral("Poveži projekt s Ovrikom"));
    connect(m_projects, &QComboBox::currentIndexChanged, this, &ViewerOvrikConnectionDialog::choose);
    connect(parts.cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The choice is set before accept(), which emits finished, so a listener can already read it
    // there. For "new" the choice exists but holds no id, which differs from having no choice at
    // all.
    connect(parts.confirm, &QPushButton::clicked, this, [this] {
        m_choice = ViewerOvrikConnectionChoice {
            m_selection == kNew ? std::nullopt : std::optional<QString>(m_selection)};
        accept();
    });
}

void ViewerOvrikConnectionDialog::choose(int index)
{
    // Index -1 (nothing selected) and an item without an id both fall back to kNew, so m_selection
    // is never empty.
    const QString value = index >= 0 ? m_projects->itemData(index).toString() : QString();
    m_selection = value.isEmpty() ? kNew : value;
    m_explanation->setText(m_selection == kNew ? kNewProjectText : kExistingProjectText);
}

QCoro::Task<std::optional<ViewerOvrikConnectionChoice>> ViewerOvrikConnectionDialog::ask(
    QWidget *parent, ViewerOvrikRequest request, QList<ViewerCloudProject> projects)
{
    // A QPointer, because the parent may delete the dialog while the coroutine is suspended.
    QPointer<ViewerOvrikConnectionDialog> dialog =
        new ViewerOvrikConnectionDialog(std::move(request), std::move(projects), parent);
    dialog->open();
    // A QCoro task starts at once, so the signals are already connected when this call returns,
    // before control goes back to the event loop.
    auto answered = viewerOvrikDialogResult(dialog.data());
    const int result = co_await answered;
    // The dialog can also vanish between finished and the resumption; an accepted result then
    // still gives no choice.
    if (!dialog)
        co_return std::nullopt;
    const std::optional<ViewerOvrikConnectionChoice> choice =
        result == QDialog::Accepted ? dialog->choice() : std::nullopt;
    dialog->deleteLater();
    co_return choice;
}

namespace {

// The result is written at most once, and always before the waiter is resumed.
struct OvrikDialogWaiting
{
    std::optional<int> result;
    std::coroutine_handle<> waiter;
};

// Copies of the awaiter share the state.
struct OvrikDialogAwaiter
{
    std::shared_ptr<OvrikDialogWaiting> state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { state->waiter = waiter; }
    void await_resume() const noexcept {}
};

// Outside the coroutine: the connections' functors live in Qt, not in a coroutine frame.
std::shared_ptr<OvrikDialogWaiting> watchOvrikDialog(QDialog *dialog)
{
    auto state = std::make_shared<OvrikDialogWaiting>();
    const auto settle = [state](int code) {
        // A finished dialog is usually destroyed later and so settles twice; the first code
        // stands, and the Rejected from destroyed counts only if finished never came.
        if (state->result)
            return;
        state->result = code;
        // Resumed from the event loop, never inside the dialog's signal or its destructor.
        QTimer::singleShot(0, [state] {
            // The handle is taken out of the state before resuming, so it cannot be resumed a
            // second time.
            if (std::coroutine_handle<> waiter = std::exchange(state->waiter, {}))
                waiter.resume();
        });
    };
    QObject::connect(dialog, &QDialog::finished, dialog, settle);
    QObject::connect(dialog, &QObject::destroyed, [settle] { settle(QDialog::Rejected); });
    return state;
}

} // namespace

QCoro::Task<int> viewerOvrikDialogResult(QDialog *dialog)
{
    // Connecting and suspending happen without a return to the event loop, so the timer cannot
    // fire before the waiter is stored. For a dialog that had already emitted finished, the wait
    // would last until its next finished or its destruction.
    const std::shared_ptr<OvrikDialogWaiting> state = watchOvrikDialog(dialog);
    OvrikDialogAwaiter waiting {state};
    co_await waiting;
    co_return state->result.value_or(QDialog::Rejected);
}
