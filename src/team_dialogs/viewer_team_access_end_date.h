#pragma once

#include "contract/timestamp.h"
#include "src/team_dialogs/viewer_team_day_picker.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// Until when a person may view projects, chosen by day: the label, a button showing the end ("Brez
// omejitve" without one) that opens a day picker, "Odstrani datum" while an end is set, and a note. A
// picked day hands on its last microsecond in local time (23:59:59.999999). The owner keeps the value and
// sets it back with setValue; the control keeps no state of its own. UI thread.
class ViewerTeamAccessEndDate : public QWidget
{
    Q_OBJECT

public:
    using OnChanged = std::function<void(std::optional<Timestamp>)>;

    ViewerTeamAccessEndDate(std::optional<Timestamp> value, bool enabled, OnChanged onChanged, QString label,
        QWidget *parent = nullptr);

    void setValue(std::optional<Timestamp> value);
    std::optional<Timestamp> value() const { return m_value; }
    bool isActive() const { return m_enabled; }

    // Tests put their own chooser and clock in place of the dialog and the system clock.
    void setDayChooser(ViewerTeamDayChooser chooser) { m_chooser = std::move(chooser); }
    void setClock(std::function<Timestamp()> clock) { m_clock = std::move(clock); }

    // The picker as the button opens it.
    ViewerTeamDayRequest dayRequest() const;
    // Opens the picker and hands on the end of the picked day.
    QCoro::Task<> pickDay();

    // The note's three sentences.
    static QString noteText();

private:
    void refresh();

    std::optional<Timestamp> m_value;
    bool m_enabled;
    OnChanged m_onChanged;
    QString m_label;
    ViewerTeamDayChooser m_chooser;
    std::function<Timestamp()> m_clock;
    QPushButton *m_pick = nullptr;
    QPushButton *m_clear = nullptr;
    bool m_picking = false;
};
