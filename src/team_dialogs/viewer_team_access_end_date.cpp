/*
 * Shows an optional end of access and lets the user pick or remove it by day. Both buttons only
 * report the wish through the callback; the shown date changes when the owner answers with
 * setValue, which ends in refresh. Picking is a coroutine that waits for the day chooser, so the
 * control may be gone by the time it resumes.
 */
#include "src/team_dialogs/viewer_team_access_end_date.h"

#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "src/teams/viewer_team_dates.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_text_roles.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace viewer_team_dialog_parts;

ViewerTeamAccessEndDate::ViewerTeamAccessEndDate(
    std::optional<Timestamp> value, bool enabled, OnChanged onChanged, QString label, QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_enabled(enabled)
    , m_onChanged(std::move(onChanged))
    , m_label(std::move(label))
    , m_clock([] { return Timestamp::now(); })
{
    setObjectName(QStringLiteral("team-access-end-date"));
    // As tall as its content, however much room the owner's layout offers.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel *caption = textLabel(m_label, std::nullopt, QColor(), 600);
    caption->setObjectName(QStringLiteral("team-access-end-label"));
    column->addWidget(caption);

    auto *row = new QWidget;
    auto *flow = new ViewerTeamFlowLayout(8, 8, row);
    m_pick = viewerDialogActionButton(QString(), "outlined", eventGlyph);
    m_pick->setObjectName(QStringLiteral("team-access-end-pick"));
    m_clear = viewerDialogActionButton(QStringLiteral("Odstrani datum"), "text", std::nullopt);
    m_clear->setObjectName(QStringLiteral("team-access-end-clear"));
    flow->addWidget(m_pick);
    flow->addWidget(m_clear);
    column->addWidget(row);

    QLabel *note = textLabel(noteText(), viewerOvrikTheme().textTheme.bodySmall, viewerMutedColor());
    note->setObjectName(QStringLiteral("team-access-end-note"));
    column->addWidget(note);

    connect(m_pick, &QPushButton::clicked, this, [this] {
        if (m_enabled)
            pickDay();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        // The owner may rebuild (and delete) this control from the callback.
        const OnChanged callback = m_onChanged;
        if (m_enabled && callback)
            callback(std::nullopt);
    });
    // Fills in the date text and the button states, so both buttons have to exist by now.
    refresh();
}

QString ViewerTeamAccessEndDate::noteText()
{
    return QStringLiteral("Datum omeji ogled projektov po sprejemu. Rok za sprejem povabila je ločen in s tem "
                          "datumom ni povezan. Izbrani dan velja do konca dneva po času tega računalnika.");
}

void ViewerTeamAccessEndDate::setValue(std::optional<Timestamp> value)
{
    m_value = value;
    refresh();
}

void ViewerTeamAccessEndDate::refresh()
{
    m_pick->setText(m_value ? viewerTeamDate(*m_value) : QStringLiteral("Brez omejitve"));
    m_pick->setEnabled(m_enabled);
    m_clear->setVisible(m_value.has_value());
    m_clear->setEnabled(m_enabled);
}

ViewerTeamDayRequest ViewerTeamAccessEndDate::dayRequest() const
{
    // The clock is read at each request, so the range is worked out from the time of opening, not
    // from when the control was built.
    const ViewerTeamDayRange range = viewerTeamAccessEndDayRange(m_value, m_clock());
    return { range.firstDay, range.lastDay, range.initialDay, m_label };
}

QCoro::Task<> ViewerTeamAccessEndDate::pickDay()
{
    // m_picking stays set while the chooser is open, so a second click cannot open another one.
    if (!m_enabled || m_picking)
        co_return;
    m_picking = true;
    // Taken before the wait: if the owner deletes the control meanwhile, `self` is null and no
    // member may be touched, not even m_picking.
    QPointer<ViewerTeamAccessEndDate> self(this);
    const ViewerTeamDayRequest request = dayRequest();
    auto choosing = chooseViewerTeamDay(m_chooser, this, request);
    const std::optional<QDate> picked = co_await choosing;
    if (!self)
        co_return;
    // Cleared before the callback, which may delete this control; for the same reason the callback
    // runs from a local copy.
    m_picking = false;
    const OnChanged callback = m_onChanged;
    // No day or an invalid one reports nothing, so the end stays as it is; only the clear button
    // sends an empty value.
    if (picked && picked->isValid() && callback)
        callback(viewerLocalDayEnd(*picked));
}
