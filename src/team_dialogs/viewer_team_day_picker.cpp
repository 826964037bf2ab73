#include "src/team_dialogs/viewer_team_day_picker.h"

#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_file_dialog_answer.h"

#include <QCalendarWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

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
    calendar->setSelectedDate(std::clamp(request.initialDay, request.firstDay, request.lastDay));
    calendar->setMinimumSize(340, 260);
    column->addWidget(calendar);
    return body;
}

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
    content.scrollable = false;
    return content;
}

} // namespace

ViewerTeamDayPickerDialog::ViewerTeamDayPickerDialog(const ViewerTeamDayRequest &request, QWidget *parent)
    : ViewerModalDialog(dayPickerContent(request), parent)
{
    setObjectName(QStringLiteral("viewer-team-day-picker"));
    setWindowTitle(request.heading);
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
    QPointer<ViewerTeamDayPickerDialog> dialog = new ViewerTeamDayPickerDialog(request, parent->window());
    auto answering = dialogResultOf(QPointer<QDialog>(dialog.data()));
    const std::optional<int> result = co_await answering;
    std::optional<QDate> picked;
    if (dialog) {
        if (result == QDialog::Accepted && dialog->selectedDay().isValid())
            picked = dialog->selectedDay();
        dialog->deleteLater();
    }
    co_return picked;
}
