#pragma once

#include <QApplication>
#include <QWidget>

// Before `going` is hidden or deleted while it holds the keyboard focus: the focus goes to `keeper`
// quietly. Left to itself, Qt would move it on as Tab does, to the window's next control (which then
// shows its focus ring) and scroll the home page to that control. UI thread.
inline void handHomeFocusOver(const QWidget *going, QWidget *keeper)
{
    const QWidget *focus = QApplication::focusWidget();
    if (going && keeper && focus && (focus == going || going->isAncestorOf(focus)))
        keeper->setFocus(Qt::OtherFocusReason);
}
