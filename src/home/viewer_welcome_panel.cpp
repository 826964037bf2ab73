/*
 * Lays out a scrolling page once, in the constructor, and afterwards only swaps widgets or values
 * in it. The setters for actions, files, preferences and account store their value and end in
 * rebuildLocal(), which packs the stored values and fresh callbacks into one struct for the local
 * section. The cloud, teams and recovery setters put a widget made by the caller into the column
 * and retire the one it replaces. The two gap widgets also mark where the cloud section and teams
 * panel go in, so they stay in the column while hidden.
 */
#include "src/home/viewer_welcome_panel.h"

#include "src/home/home_theme.h"
#include "src/home/local_library_section.h"
#include "src/home/viewer_shift_hold.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The scroller's page: its content centred and at most kMaxContentWidth wide.
class CentringPage : public QWidget
{
public:
    static constexpr int kMinMargin = 28;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // A page 1400 wide gets (1400 - 1120) / 2 = 140 on both sides, which leaves 1120 for the
        // content. At 1000 the half is negative, so the minimum of 28 wins and the content is 944
        // wide.
        const int side = std::max(kMinMargin, (width() - ViewerWelcomePanel::kMaxContentWidth) / 2);
        const QMargins margins(side, kMinMargin, side, kMinMargin);
        // A page without a layout is left alone, and margins are written only when they change, so
        // a resize in height alone asks for no further layout pass.
        if (layout() && layout()->contentsMargins() != margins)
            layout()->setContentsMargins(margins);
    }
};

} // namespace

ViewerWelcomePanel::ViewerWelcomePanel(ViewerWelcomePanelActions actions, QWidget *parent)
    : ViewerCardDatesScope(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("viewer-welcome-panel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    m_scroller = new QScrollArea(this);
    m_scroller->setObjectName(QStringLiteral("home-scroller"));
    m_scroller->setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's width, and its resizeEvent() relies on that to work out the
    // side margins.
    m_scroller->setWidgetResizable(true);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setAutoFillBackground(false);
    m_scroller->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroller);
    // Notices on the page wait while the pointer rests over it.
    new ViewerShiftHold(m_scroller);

    // Each part is made in the parent it is shown in: a built part moved under a styled window takes
    // the style sheet again, widget by widget.
    auto *page = new CentringPage;
    page->setParent(m_scroller->viewport());
    auto *centring = new QHBoxLayout(page);
    centring->setContentsMargins(
        CentringPage::kMinMargin, CentringPage::kMinMargin, CentringPage::kMinMargin, CentringPage::kMinMargin);
    auto *content = new QWidget(page);
    content->setObjectName(QStringLiteral("home-content"));
    centring->addWidget(content);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    m_sessionNotice = new QLabel;
    m_sessionNotice->setTextFormat(Qt::PlainText);
    m_sessionNotice->setObjectName(QStringLiteral("home-cloud-session-notice"));
    m_sessionNotice->setWordWrap(true);
    m_sessionNotice->setFont(HomeTheme::current().bodyMedium.font());
    m_sessionNotice->setContentsMargins(0, 0, 0, 12);
    m_sessionColumn = new ViewerHeldColumn(0);
    m_sessionColumn->addNotice(m_sessionNotice);
    m_column->addWidget(m_sessionColumn);

    m_cloudGap = new QWidget;
    m_cloudGap->setFixedHeight(26);
    m_cloudGap->hide();
    m_column->addWidget(m_cloudGap);

    m_teamsGap = new QWidget;
    m_teamsGap->setFixedHeight(26);
    m_teamsGap->hide();
    m_column->addWidget(m_teamsGap);

    m_local = new LocalLibrarySection(content);
    m_column->addWidget(m_local);
    // Takes the spare height at the bottom, so that a short page keeps its sections at the top.
    m_column->addStretch(1);
    m_scroller->setWidget(page);
    // Has to follow setWidget(), which turns the background fill of the widget it receives on.
    page->setAutoFillBackground(false);

    connect(this, &ViewerCardDatesScope::cardDatesChanged, this, &ViewerWelcomePanel::rebuildLocal);
    rebuildLocal();
}

void ViewerWelcomePanel::setActions(ViewerWelcomePanelActions actions)
{
    m_actions = std::move(actions);
    rebuildLocal();
}

void ViewerWelcomePanel::setRecentFiles(const QList<ViewerRecentFile> &files)
{
    m_recentFiles = files;
    rebuildLocal();
}

void ViewerWelcomePanel::setSectionPreferences(const ViewerHomeSectionPreferences &preferences)
{
    m_preferences = preferences;
    rebuildLocal();
}

void ViewerWelcomePanel::setSignedInAccountId(const std::optional<QString> &accountId)
{
    m_accountId = accountId;
    rebuildLocal();
}

void ViewerWelcomePanel::setCloudSection(QWidget *section, const std::optional<QString> &sessionNotice)
{
    // Passing the current section again keeps the widget and updates only the notice and the gap.
    if (m_cloudSection != section) {
        if (m_cloudSection) {
            m_cloudSection->hide();
            // The deletion waits for the event loop because this call may come from a callback of
            // the old section itself. Hiding it first takes it off the screen at once.
            m_cloudSection->deleteLater();
        }
        m_cloudSection = section;
        // Inserting at the gap's index pushes the gap down, so the section lands between the
        // notice and its gap. Without a recovery panel or an earlier section the gap is at index
        // 1; the section takes 1 and the gap moves to 2.
        if (section)
            m_column->insertWidget(m_column->indexOf(m_cloudGap), section);
    }
    if (section && sessionNotice)
        m_sessionNotice->setText(*sessionNotice);
    // A notice without a section is not wanted either. This call only records the wish; the
    // settle() after it applies it, or leaves it waiting while the column is held.
    m_sessionColumn->setNoticeWanted(m_sessionNotice, section && sessionNotice);
    m_sessionColumn->settle();
    m_cloudGap->setVisible(section != nullptr);
}

void ViewerWelcomePanel::setTeamsPanel(QWidget *teamsPanel)
{
    // Same exchange as for the cloud section, with the teams gap as the marker. The stored pointer
    // clears itself if the old panel was destroyed elsewhere, so it is not deleted twice.
    if (m_teamsPanel != teamsPanel) {
        if (m_teamsPanel) {
            m_teamsPanel->hide();
            m_teamsPanel->deleteLater();
        }
        m_teamsPanel = teamsPanel;
        if (teamsPanel)
            m_column->insertWidget(m_column->indexOf(m_teamsGap), teamsPanel);
    }
    m_teamsGap->setVisible(teamsPanel != nullptr);
}

void ViewerWelcomePanel::setRecoveryPanel(QWidget *recoveryPanel)
{
    if (m_recoveryPanel == recoveryPanel)
        return;
    if (m_recoveryPanel) {
        m_recoveryPanel->hide();
        m_recoveryPanel->deleteLater();
    }
    m_recoveryPanel = recoveryPanel;
    // Index 0 keeps the recovery panel above the notice. The shift does not disturb the other
    // setters, which look up their gap's index when they insert.
    if (recoveryPanel)
        m_column->insertWidget(0, recoveryPanel);
}

void ViewerWelcomePanel::refresh()
{
    rebuildLocal();
}

QList<ViewerRecentFile> ViewerWelcomePanel::localFiles(
    const QList<ViewerRecentFile> &files, const std::optional<QString> &signedInAccountId)
{
    QList<ViewerRecentFile> shown;
    for (const ViewerRecentFile &file : files) {
        // With account "a" signed in, a cloud file owned by "a" is left out, while one owned by
        // "b" and files of another origin stay. With nobody signed in nothing is left out. The
        // order of the input is kept.
        const bool ownCloudCopy = file.origin == ViewerRecentFileOrigin::zorvelCloud && signedInAccountId
            && file.cloudOwnerId == signedInAccountId;
        if (!ownCloudCopy)
            shown.append(file);
    }
    return shown;
}

void ViewerWelcomePanel::showEvent(QShowEvent *event)
{
    ViewerCardDatesScope::showEvent(event);
    // Values set while the panel was hidden are already in place; building again here lets the
    // cards check their files afresh.
    rebuildLocal();
}

void ViewerWelcomePanel::rebuildLocal()
{
    // The toggle callback captures this copy, so it asks for the opposite of the state the section
    // was built with. The panel does not flip its own preference: the section changes when
    // setSectionPreferences() brings the new value.
    const bool expanded = m_preferences.localExpanded;
    LocalLibrarySectionValues values;
    values.expanded = expanded;
    values.toggle = [this, expanded] {
        // The function is copied out before the call, here and in the callbacks below, so an
        // action that calls setActions() does not destroy the function that is still running.
        if (const auto action = m_actions.setHomeSectionExpanded)
            action(ViewerHomeSection::local, !expanded);
    };
    values.order = m_preferences.localSort;
    values.orderChosen = [this](ViewerProjectSort sort) {
        if (const auto action = m_actions.setHomeProjectSort)
            action(ViewerHomeSection::local, sort);
    };
    values.files = localFiles(m_recentFiles, m_accountId);
    values.openFile = [this] {
        if (const auto action = m_actions.chooseFile)
            action();
    };
    values.open = [this](const QString &path) {
        if (const auto action = m_actions.openPath)
            action(path);
    };
    values.favorite = [this](const QString &path) {
        if (const auto action = m_actions.toggleFavorite)
            action(path);
    };
    m_local->setValues(std::move(values));
}
