#pragma once

#include <QPointer>
#include <QString>
#include <qcorotask.h>

#include <optional>

class QFileDialog;

// Opens `dialog` with open() and gives its first chosen path once it finishes; none when it is
// cancelled, chose nothing or was deleted meanwhile. The dialog is deleted later.
QCoro::Task<std::optional<QString>> chosenPathOf(QPointer<QFileDialog> dialog);
