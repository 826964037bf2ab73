#pragma once

#include "src/editor/viewer_edit_controller.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>

// The change log as a list model, newest first: the display role is the change's label, metaRole
// the time as formatDateTime gives it + " · r" + the revision. setLog follows the controller's
// log by inserting the entries appended since the last call and removing those dropped from its
// old end, so a call costs what changed, not the length of the log. UI thread.
class ViewerChangeHistoryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { metaRole = Qt::UserRole + 1 };

    explicit ViewerChangeHistoryModel(QObject *parent = nullptr);

    // `oldestFirst` is the controller's log in the order it was written.
    void setLog(const QList<ViewerEditChange> &oldestFirst);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    static QString metaText(const ViewerEditChange &change);

private:
    const ViewerEditChange &entry(int row) const { return m_log.at(m_log.size() - 1 - row); }

    // Oldest first, shared with the controller's log while it has not changed.
    QList<ViewerEditChange> m_log;
};

// Draws one change: its label (wrapped) over its time line, with a divider above every entry but the
// first. Keeps the heights of the labels it has measured at the current width.
class ViewerChangeHistoryDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ViewerChangeHistoryDelegate(QListView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int textWidth() const;
    int labelHeight(const QString &label, const QFontMetrics &metrics, int width) const;

    QListView *m_view;
    mutable QHash<QString, int> m_labelHeights;
    mutable int m_measuredWidth = -1;
};

// The list view of the change history ("editor-change-history"): no frame, no selection, the panel's
// background, entries as tall as their wrapped labels.
QListView *viewerChangeHistoryView(ViewerChangeHistoryModel *model, QWidget *parent = nullptr);
