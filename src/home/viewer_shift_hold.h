#pragma once

// Nothing on the home screen moves under a resting pointer. The screen's scroller carries one
// ViewerShiftHold; every column of notices, boxes and bands on it is a ViewerHeldColumn that asks the
// hold before it changes its height: while the pointer is over the scroller, a notice that should
// come waits and one that should go leaves its place empty; each column settles when the pointer
// leaves the scroller (or it hides). UI thread.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

class ViewerShiftHold : public QObject
{
    Q_OBJECT

public:
    // Watches `area`, whose child it becomes.
    explicit ViewerShiftHold(QWidget *area);

    // The hold of the nearest widget above `widget` (itself included) that carries one, or null.
    static ViewerShiftHold *of(const QWidget *widget);
    // The pointer is over the area.
    bool holding() const;

Q_SIGNALS:
    // The pointer left the area, or the area hid: held columns settle.
    void released();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_area = nullptr;
};

// A column of notices (each shown or not) whose height changes wait for the hold above it; without
// a hold it settles at once. It hides itself while it has no notice to show.
class ViewerHeldColumn : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerHeldColumn(int spacing, QWidget *parent = nullptr);

    // Adds `notice` at the end, not shown.
    void addNotice(QWidget *notice);
    // Replaces every notice with `notices`, all wanted, and settles; each is known by its object name:
    // while the column is held, one whose name showed before shows at once and the others wait.
    void replaceNotices(const QList<QWidget *> &notices);
    // Hides the column and every notice now, hold or not (its section closed).
    void dropAll();
    // Whether `notice` should show; takes effect at the next settle().
    void setNoticeWanted(QWidget *notice, bool wanted);
    bool noticeWanted(const QWidget *notice) const;
    // Shows what is wanted, unless a hold keeps the column's height for now.
    void settle();
    // A hold keeps the column's height (or its absence) until it is released.
    bool isHeld() const { return m_held; }

private:
    void release();

    struct Notice
    {
        QPointer<QWidget> widget;
        bool wanted = false;
    };
    QList<Notice> m_notices;
    // The names of the notices shown when they were last replaced.
    QStringList m_carried;
    QVBoxLayout *m_layout = nullptr;
    QPointer<ViewerShiftHold> m_hold;
    bool m_held = false;
};
