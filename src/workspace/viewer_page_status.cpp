// The status line: one setter for every operation, and an error shown once as a snack bar.

#include "src/workspace/viewer_page.h"

#include "src/workspace/viewer_status_snack_bar.h"
#include "src/workspace/viewer_workspace_tabs.h"
#include "theme/viewer_discard_widget.h"

#include <QLabel>

#include <algorithm>
#include <utility>

// Leaves statusIsError alone, so callers set it right after this call. The serial rises even for
// an unchanged text, which lets the same error be announced again when it recurs.
void ZorvelViewerPageState::status(const QString &message)
{
    // The snack bar of an earlier error leaves with the text it repeated.
    if (m_snackBar && m_snackBar->text() != message) {
        ViewerStatusSnackBar *bar = m_snackBar.data();
        m_snackBar.clear();
        viewerDiscardWidget(bar);
    }
    m_tab.statusMessage = message;
    m_tab.statusAccountId = m_account.account ? std::optional(m_account.account->id) : std::nullopt;
    ++m_life.statusSerial;
    Q_EMIT statusChanged(message);
}

void ZorvelViewerPageState::dropAccountStatuses(const QString &accountId)
{
    for (const auto &session : std::as_const(m_tabs.sessions)) {
        if (session->state.statusAccountId == accountId) {
            session->state.statusMessage.clear();
            session->state.statusIsError = false;
            session->state.statusAccountId.reset();
        }
    }
    // The active tab goes through status() so that its snack bar and the statusChanged signal
    // follow; the stored sessions are cleared directly.
    if (m_tab.statusAccountId == accountId) {
        status(m_tabs.sessions.isEmpty() ? kIdleStatus : QString());
        m_tab.statusIsError = false;
    }
}

void ZorvelViewerPageState::announceStatusError()
{
    if (!m_tab.statusIsError || m_life.statusSerial == m_life.announcedErrorSerial)
        return;
    const QString text = m_tab.statusMessage;
    const int serial = m_life.statusSerial;
    m_life.announcedErrorSerial = serial;
    // Shown after the frame, when the status may already be another one; the serial test then
    // drops the outdated error.
    addPostFrameCallback([this, text, serial] {
        if (!isMounted() || !m_tab.statusIsError || m_life.statusSerial != serial)
            return;
        if (m_snackBar)
            delete m_snackBar.data();
        m_snackBar = new ViewerStatusSnackBar(text, m_page);
    });
}


ZorvelViewerPageState::StatusMark ZorvelViewerPageState::progressStatus(const QString &message)
{
    status(message);
    m_tab.statusIsError = false;
    return StatusMark { m_life.statusSerial, message };
}

// Clears the line only if it still shows the marked message, so an operation that ends late cannot
// wipe a newer status.
void ZorvelViewerPageState::endStatus(const StatusMark &mark)
{
    if (m_life.statusSerial != mark.serial || m_tab.statusMessage != mark.text)
        return;
    status(QString());
    m_tab.statusIsError = false;
}

void ZorvelViewerPageState::showProgress(std::optional<double> &shown, qint64 done, qint64 total)
{
    if (total <= 0)
        return;
    const double share = std::clamp(double(done) / double(total), 0.0, 1.0);
    const std::optional<double> before = std::exchange(shown, share);
    // Rebuilds on the first report and then when the whole percentage changes: 5 of 1000 and 9 of
    // 1000 both count as 0, and 15 of 1000 gives 1 and redraws.
    if (!before || int(*before * 100) != int(share * 100))
        rebuild();
}

void ZorvelViewerPageState::offerStop(std::optional<CancellationToken> token)
{
    m_life.stoppable = std::move(token);
    rebuild();
}
