#pragma once

#include "theme/viewer_modal_dialog.h"

#include <QDate>
#include <QPointer>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QCalendarWidget;

// What a day picker offers: the selectable days, the day it opens on and its heading.
struct ViewerTeamDayRequest
{
    QDate firstDay;
    QDate lastDay;
    QDate initialDay; // moved into firstDay..lastDay when it lies outside
    QString heading;

    bool operator==(const ViewerTeamDayRequest &) const = default;
};

// Asks the user for a day; none when cancelled. Tests put their own in place of the dialog.
using ViewerTeamDayChooser = std::function<QCoro::Task<std::optional<QDate>>(ViewerTeamDayRequest)>;

// A calendar in the application's dialog frame (object name "viewer-team-day-picker"): the heading as
// its title, the calendar "viewer-team-day-calendar" limited to the request's days, and the actions
// "Prekliči" ("viewer-team-day-cancel") and "Izberi" ("viewer-team-day-confirm"). Choosing a day with a
// double click or Enter confirms it too. UI thread.
class ViewerTeamDayPickerDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    explicit ViewerTeamDayPickerDialog(const ViewerTeamDayRequest &request, QWidget *parent = nullptr);

    QCalendarWidget *calendar() const { return m_calendar; }
    QDate selectedDay() const;

private:
    QCalendarWidget *m_calendar = nullptr;
};

// Opens the picker over the dialog that holds `parent` (over its window when none does) with open() and
// gives the confirmed day; none when it was cancelled or
// deleted meanwhile. The dialog is deleted later.
QCoro::Task<std::optional<QDate>> pickViewerTeamDay(QPointer<QWidget> parent, ViewerTeamDayRequest request);
// What `chooser` gives when set, else the picker's day over `parent`.
QCoro::Task<std::optional<QDate>> chooseViewerTeamDay(
    const ViewerTeamDayChooser &chooser, QPointer<QWidget> parent, ViewerTeamDayRequest request);
