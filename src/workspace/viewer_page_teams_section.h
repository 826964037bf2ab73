#pragma once

// The teams part of the home screen: the box of a team invitation that came with the launch link,
// and below it the projects that teams share with the signed-in account. It keeps no state of its
// own: the page hands it its values on every rebuild and performs every action. The shared
// projects are the home section `ViewerSharedProjectsPanel`, given new parameters only when what it
// is given changes. UI thread.

#include "src/workspace/viewer_page.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class ViewerSharedProjectsPanel;

class ViewerPageTeamsSection : public QWidget
{
    Q_OBJECT

public:
    struct Invitation
    {
        bool shown = false;
        std::optional<QString> error;
        bool opening = false;
        bool busy = false;
        bool canChangeAccount = false;
        std::function<void()> onOpen;
        std::function<void()> onChangeAccount;
        std::function<void()> onDismiss;
    };
    using Panel = ZorvelViewerPageState::SharedProjectsPanelInputs;

    explicit ViewerPageTeamsSection(QWidget *parent = nullptr);

    // `panel` none: no shared projects are shown (no team service, or nobody signed in).
    void setValues(Invitation invitation, std::optional<Panel> panel, quint64 panelKey);
    // The shared projects' part, when shown.
    QWidget *sharedProjectsPanel() const;

private:
    Invitation m_invitation;
    std::optional<Panel> m_panel;
    QWidget *m_box = nullptr;
    QLabel *m_boxText = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_changeAccount = nullptr;
    QPushButton *m_dismiss = nullptr;
    QWidget *m_gap = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPointer<ViewerSharedProjectsPanel> m_projects;
    // What the shared projects' panel was last given (without its callbacks).
    QString m_panelSignature;
};
