/*
 * Lets the user pick one day within a range in a modal calendar, as a coroutine that yields the
 * day or nothing. dayPickerContent() builds the themed calendar and the two buttons before a
 * dialog exists; ViewerTeamDayPickerDialog takes that content and finds its widgets again by
 * object name, so the names on both sides must agree. pickViewerTeamDay() places the dialog, waits
 * for its result and reads the calendar before scheduling deletion. chooseViewerTeamDay() lets a
 * caller's own function stand in for the dialog.
 */
#include "src/team_dialogs/viewer_team_day_picker.h"

#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_file_dialog_answer.h"

#include "pelvar_design_system/src/theme/pelvar_colors.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QCalendarWidget>
#include <QTextCharFormat>
#include <QToolButton>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Style sheet form of a colour that keeps its transparency. The fourth number is on a 0 to 255
// scale, so 0.12 opacity becomes an alpha of about 31.
QString rgba(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The calendar in the theme's colours: the days on the surface, the chosen day in the primary colour,
// days outside the range faded, the month and year buttons as the dialog's own, arrows from the icon font.
void styleCalendar(QCalendarWidget *calendar)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    const QColor faded = withOpacity(s.onSurface, 0.38);
    // Placeholders are filled by number, not by their place in the text: %1 surface, %2 text, %3
    // primary, %4 text on primary, %5 the hover tint.
    calendar->setStyleSheet(QStringLiteral(
        "QCalendarWidget QWidget#qt_calendar_navigationbar { background: transparent; }"
        "QCalendarWidget QAbstractItemView { background-color: %1; selection-background-color: %3;"
        " selection-color: %4; outline: 0; border: none; }"
        "QCalendarWidget QToolButton { color: %2; background: transparent; border: none; padding: 4px 8px;"
        " font-weight: 600; }"
        "QCalendarWidget QToolButton:hover { background: %5; border-radius: 12px; }"
        "QCalendarWidget QToolButton::menu-indicator { image: none; width: 0; }")
            .arg(rgba(s.surface), rgba(s.onSurface), rgba(s.primary), rgba(s.onPrimary),
                rgba(withOpacity(s.primary, 0.12))));
    QPalette palette = calendar->palette();
    palette.setColor(QPalette::Active, QPalette::Text, s.onSurface);
    palette.setColor(QPalette::Inactive, QPalette::Text, s.onSurface);
    palette.setColor(QPalette::Disabled, QPalette::Text, faded);
    palette.setColor(QPalette::Highlight, s.primary);
    palette.setColor(QPalette::HighlightedText, s.onPrimary);
    calendar->setPalette(palette);
    // Weekend days as the rest, in the text colour.
    QTextCharFormat weekend;
    weekend.setForeground(s.onSurface);
    calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    calendar->setWeekdayTextFormat(Qt::Sunday, weekend);
    QTextCharFormat header;
    header.setForeground(viewerMutedColor());
    header.setFontWeight(QFont::DemiBold);
    calendar->setHeaderTextFormat(header);
    const auto arrow = [&](const char *name, char32_t glyph) {
        // These buttons are internal children of QCalendarWidget, reached here by the object names
        // Qt gives them; where a name is not found, the button keeps its default look.
        if (auto *button = calendar->findChild<QToolButton *>(QString::fromLatin1(name))) {
            button->setIcon(viewerMaterialIcon(glyph, s.onSurface, faded));
            button->setIconSize(QSize(22, 22));
        }
    };
    arrow("qt_calendar_prevmonth", 0xE5CB); // chevron_left
    arrow("qt_calendar_nextmonth", 0xE5CC); // chevron_right
}

QWidget *dayPickerBody(const ViewerTeamDayRequest &request)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("viewer-team-day-calendar"));
    calendar->setLocale(QLocale(QLocale::Slovenian, QLocale::Slovenia));
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setDateRange(request.firstDay, request.lastDay);
    // std::clamp needs firstDay <= lastDay. With a range of 5 to 20 May, an initial day of 2 May
    // opens on the 5th and one of 25 May on the 20th.
    calendar->setSelectedDate(std::clamp(request.initialDay, request.firstDay, request.lastDay));
    calendar->setMinimumSize(340, 260);
    styleCalendar(calendar);
    // Days that cannot be chosen are faded (the calendar itself only changes their background), for as
    // many weeks as a month page shows around the range.
    QTextCharFormat outside;
    outside.setForeground(withOpacity(viewerOvrikTheme().colorScheme.onSurface, 0.30));
    // 42 is six rows of seven days, a full month page. With a range of 10 to 20 May this fades 9
    // May back to 29 March, and 21 May on to 1 July.
    for (int offset = 1; offset <= 42; ++offset) {
        calendar->setDateTextFormat(request.firstDay.addDays(-offset), outside);
        calendar->setDateTextFormat(request.lastDay.addDays(offset), outside);
    }
    column->addWidget(calendar);
    return body;
}

// The widgets are made without a parent. The dialog's constructor looks them up among its own
// descendants, so it relies on the base class having taken them over.
ViewerModalDialogContent dayPickerContent(const ViewerTeamDayRequest &request)
{
    ViewerModalDialogContent content;
    content.title = request.heading;
    content.icon = viewer_team_dialog_parts::eventGlyph;
    content.body = dayPickerBody(request);
    QPushButton *cancel = viewerDialogActionButton(QStringLiteral("Prekliči"), "text", std::nullopt);
    cancel->setObjectName(QStringLiteral("viewer-team-day-cancel"));
    QPushButton *confirm = viewerDialogActionButton(QStringLiteral("Izberi"), "filled", std::nullopt);
    confirm->setObjectName(QStringLiteral("viewer-team-day-confirm"));
    content.actions = { cancel, confirm };
    content.maxWidth = 440;
    // At its natural height: a frame filling the window would stretch the calendar's rows.
    content.scrollable = true;
    return content;
}

// The dialog that holds `widget` (it keeps input away from everything outside it), else its window. Kept
// out of the coroutine below: GCC 12 mis-builds this loop inside a coroutine frame under the sanitizers.
QWidget *dayPickerHost(QWidget *widget)
{
    // Starts at `widget` itself, so a dialog passed in directly is its own host; of nested dialogs
    // the innermost wins.
    for (QWidget *ancestor = widget; ancestor; ancestor = ancestor->parentWidget()) {
        if (qobject_cast<ViewerModalDialog *>(ancestor))
            return ancestor;
    }
    return widget->window();
}

} // namespace

ViewerTeamDayPickerDialog::ViewerTeamDayPickerDialog(const ViewerTeamDayRequest &request, QWidget *parent)
    : ViewerModalDialog(dayPickerContent(request), parent)
{
    setObjectName(QStringLiteral("viewer-team-day-picker"));
    setWindowTitle(request.heading);
    // selectedDay() and the connection below use this pointer unchecked, so the calendar must keep
    // its object name.
    m_calendar = findChild<QCalendarWidget *>(QStringLiteral("viewer-team-day-calendar"));
    connect(findChild<QPushButton *>(QStringLiteral("viewer-team-day-cancel")), &QPushButton::clicked, this,
        &QDialog::reject);
    connect(findChild<QPushButton *>(QStringLiteral("viewer-team-day-confirm")), &QPushButton::clicked, this,
        &QDialog::accept);
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
}

QDate ViewerTeamDayPickerDialog::selectedDay() const
{
    return m_calendar->selectedDate();
}

QCoro::Task<std::optional<QDate>> pickViewerTeamDay(QPointer<QWidget> parent, ViewerTeamDayRequest request)
{
    if (!parent)
        co_return std::nullopt;
    QPointer<ViewerTeamDayPickerDialog> dialog = new ViewerTeamDayPickerDialog(request, dayPickerHost(parent));
    auto answering = dialogResultOf(QPointer<QDialog>(dialog.data()));
    const std::optional<int> result = co_await answering;
    std::optional<QDate> picked;
    // The dialog may have been deleted during the wait, for instance along with its parent, so the
    // QPointer is tested again. An empty `result` compares unequal to Accepted, which leaves
    // `picked` empty.
    if (dialog) {
        if (result == QDialog::Accepted && dialog->selectedDay().isValid())
            picked = dialog->selectedDay();
        dialog->deleteLater();
    }
    co_return picked;
}

// A plain function that hands on the task, not a coroutine: `chooser` is called before this
// returns. If it holds a coroutine lambda with captures, those live inside `chooser`, which must
// then outlive the task.
QCoro::Task<std::optional<QDate>> chooseViewerTeamDay(
    const ViewerTeamDayChooser &chooser, QPointer<QWidget> parent, ViewerTeamDayRequest request)
{
    if (chooser)
        return chooser(request);
    return pickViewerTeamDay(std::move(parent), request);
}
