#pragma once

// Driving the real page over a real cloud service as the user would: a quick environment, shown
// dialogs found by key, and the actions of a project card's menu.

#include "cloud/viewer_cloud_service.h"
#include "src/home/cloud_project_card.h"
#include "src/home/viewer_library_widgets.h"
#include "src/teams/viewer_cloud_teams.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/viewer_page_environment.h"
#include "tests/support/event_loop_wait.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QMenu>
#include <QTest>

#include <memory>

// The application's surroundings with the page's timers a hundred times shorter.
class QuickPageEnvironment : public ViewerPageEnvironment
{
public:
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override { return nominal / 100; }
};

// The page over `cloud`, with its team side when `teams` is set, shown in a window 1400 wide.
inline std::unique_ptr<ZorvelViewerPage> showCloudPage(const std::shared_ptr<ViewerCloudService> &cloud, bool teams,
    int height = 900, std::shared_ptr<ViewerPageEnvironment> environment = std::make_shared<QuickPageEnvironment>())
{
    ZorvelViewerPage::Values values;
    values.cloudService = cloud;
    if (teams) {
        new ViewerCloudTeams(*cloud);
        values.teamGateways = ViewerPageTeamGateways::ofCloud(cloud);
    }
    auto page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, std::move(environment));
    page->resize(1400, height);
    page->show();
    return page;
}

// The dialog `key` once it is shown below `page`; null when it never is.
inline QDialog *shownPageDialog(QWidget &page, const QString &key)
{
    QDialog *dialog = nullptr;
    waitUntil([&] {
        dialog = page.findChild<QDialog *>(key);
        return dialog && dialog->isVisible();
    });
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// The card of `projectId` on screen and enabled now; null when there is none (cards the grid dropped
// may linger hidden until they are deleted).
inline CloudHomeProjectCard *visibleProjectCard(QWidget &page, const QString &projectId)
{
    for (auto *card : page.findChildren<CloudHomeProjectCard *>(QStringLiteral("home-cloud-project-") + projectId))
        if (card->isVisible() && card->view().enabled)
            return card;
    return nullptr;
}

// The card of `projectId` once it is shown and enabled; null when it never is.
inline CloudHomeProjectCard *shownProjectCard(QWidget &page, const QString &projectId)
{
    waitUntil([&] { return visibleProjectCard(page, projectId) != nullptr; });
    return visibleProjectCard(page, projectId);
}

// Chooses the entry `key` from the menu of the card of `projectId`.
inline bool chooseFromCardMenu(QWidget &page, const QString &projectId, const QString &key)
{
    CloudHomeProjectCard *card = shownProjectCard(page, projectId);
    if (!card)
        return false;
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), card->mapToGlobal(QPoint(20, 20)));
    QCoreApplication::sendEvent(card, &event);
    QMenu *menu = card->openMenu();
    QAction *action = menu ? menu->findChild<QAction *>(key) : nullptr;
    if (!action || !action->isEnabled())
        return false;
    action->trigger();
    menu->close();
    return true;
}

// Opens the project `projectId` as the user does: a click on its card.
inline bool clickProjectCard(QWidget &page, const QString &projectId)
{
    CloudHomeProjectCard *card = shownProjectCard(page, projectId);
    if (!card)
        return false;
    QTest::mouseClick(card->card(), Qt::LeftButton);
    return true;
}

// Every status text the page shows from now on: a wait for one text cannot miss it when a later
// status replaces it between two polls.
class PageStatusLog
{
public:
    explicit PageStatusLog(ZorvelViewerPageState &state)
    {
        QObject::connect(&state, &ZorvelViewerPageState::statusChanged, &m_context,
            [this](const QString &message) { m_texts.append(message); });
    }

    bool waitFor(const QString &text) const
    {
        return waitUntil([&] { return m_texts.contains(text); });
    }

    // The texts shown so far, one per line, for a failure message.
    std::string shown() const { return m_texts.join(u'\n').toStdString(); }

private:
    QObject m_context;
    QStringList m_texts;
};
