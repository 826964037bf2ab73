/*
 * Hides a widget, blanks its name and those of its whole subtree, then queues its deletion.
 */
#include "theme/viewer_discard_widget.h"

#include <QWidget>

void viewerDiscardWidget(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setObjectName(QString());
    for (QObject *inside : widget->findChildren<QObject *>())
        inside->setObjectName(QString());
    widget->deleteLater();
}
