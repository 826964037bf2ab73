#pragma once

// The widgets the page state keeps for its frame; built once, given new values on every rebuild.

#include "src/editor/zorvel_viewer_canvas.h"
#include "src/look/viewer_loading.h"
#include "src/workspace/viewer_page_frame.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

class ViewerUnorganizedGrid;

// Lays its children over each other: the first fills it, the others are placed by the callback.
// Keeps the status line's stop at the line's right end as the line moves or resizes.
class ViewerStatusStopPlacer : public QObject
{
public:
    ViewerStatusStopPlacer(QWidget *line, QWidget *stop);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_line;
    QPointer<QWidget> m_stop;
};

class ViewerOverlayStack : public QWidget
{
public:
    explicit ViewerOverlayStack(QWidget *parent = nullptr) : QWidget(parent) {}
    std::function<void(const QSize &)> onLayout;

protected:
    void resizeEvent(QResizeEvent *event) override;
    // An overlay whose content asks for another size is placed again.
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// A text on one line, cut with an ellipsis to the width the label is given (the project's name in the
// top bar); text() is what shows, fullText() the whole text.
class ViewerElidedTitleLabel : public QLabel
{
public:
    explicit ViewerElidedTitleLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();
    QString m_fullText;
};

struct ViewerPageWidgets
{
    QStackedWidget *screens = nullptr;
    QWidget *workspaceScreen = nullptr;
    QWidget *presentationScreen = nullptr;

    // Top bar.
    QWidget *brandBox = nullptr;
    ViewerElidedTitleLabel *projectTitle = nullptr;
    QMap<QString, ViewerTopbarActionButton *> topbarButtons;
    QList<QWidget *> topbarGaps;
    // The export menu: a button on a relief surface, its menu filled each time it opens.
    QWidget *exportMenuSurface = nullptr;
    QToolButton *exportMenuButton = nullptr;
    QMenu *exportMenu = nullptr;

    // Workspace area and content.
    ViewerOverlayStack *workspaceArea = nullptr;
    QWidget *tabGap = nullptr;
    QStackedWidget *content = nullptr;
    QWidget *homePanel = nullptr;
    QWidget *packageWorkspace = nullptr;
    QWidget *standaloneWorkspace = nullptr;
    ViewerProjectHeader *projectHeader = nullptr;
    QWidget *sharedReadOnly = nullptr;
    QLabel *sharedReadOnlyText = nullptr;
    // The body under the header: the three columns, or the grid of the unorganized project.
    QStackedWidget *packageBody = nullptr;
    QWidget *packageColumns = nullptr;
    ViewerUnorganizedGrid *unorganizedGrid = nullptr;
    QWidget *treeRail = nullptr;
    QWidget *treeSlot = nullptr;
    QWidget *packageCanvasPanel = nullptr;
    QWidget *packageRightSlot = nullptr;
    ViewerStandaloneImageHeader *standaloneHeader = nullptr;
    QWidget *standaloneCanvasPanel = nullptr;
    QWidget *standaloneRightSlot = nullptr;
    ViewerLoadingBar *busyBar = nullptr;

    // The canvas host: one widget moved between the panels and the presentation view.
    QStackedWidget *canvasHost = nullptr;
    QWidget *emptyState = nullptr;
    QLabel *emptyTitle = nullptr;
    QLabel *emptyText = nullptr;
    ViewerOverlayStack *photoState = nullptr;
    QPointer<ZorvelViewerCanvasState> canvas;
    quint64 canvasKey = 0;
    QWidget *editorToolbarSlot = nullptr;
    QPushButton *backButton = nullptr;
    // Beside the status line: stops the long work the page offers to stop.
    QPushButton *statusStop = nullptr;

    // The right panel: one widget moved between the two workspaces.
    QWidget *rightPanel = nullptr;

    // Presentation view.
    ViewerOverlayStack *presentationStack = nullptr;
    QLabel *presentationTitle = nullptr;
    QWidget *presentationToolbar = nullptr;
};
