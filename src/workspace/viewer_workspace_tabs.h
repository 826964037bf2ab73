#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>

// One entry of the tab strip.
struct ViewerWorkspaceTab
{
    QString id;
    QString title;
    bool isDirty = false;
    bool isPackage = false;

    friend bool operator==(const ViewerWorkspaceTab &, const ViewerWorkspaceTab &) = default;
};

// The horizontally scrolling strip of workspace tabs (key "viewer-project-tabs"). Each tab
// ("viewer-tab-" + id) selects on click and closes through its button ("viewer-tab-close-" + id);
// both do nothing while the strip is disabled. A tab is a Tab stop: Return or Space selects it, the arrow
// keys select the tab before or after it and take the focus there. A rebuild keeps the focus on the same
// tab or button, or on the selected tab when that one closed.
class ViewerWorkspaceTabs : public QScrollArea
{
    Q_OBJECT

public:
    struct Values
    {
        QList<ViewerWorkspaceTab> tabs;
        int selectedIndex = -1;
        bool enabled = true;
        std::function<void(int)> onSelected;
        std::function<void(int)> onClose;
    };

    explicit ViewerWorkspaceTabs(QWidget *parent = nullptr);

    void setValues(Values values);
    const Values &values() const { return m_values; }
    // The component of a tab id, null when the id is not shown.
    QWidget *tabWidget(const QString &id) const { return m_tabKeys.value(id); }

private:
    void revealSelected();

    Values m_values;
    QHash<QString, QPointer<QWidget>> m_tabKeys;
    QWidget *m_row = nullptr;
};
