#pragma once

#include "theme/viewer_modal_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

// "Moj Zorvel račun": the signed-in account's e-mail, "Končano" and "Upravljaj račun".
class ViewerAccountDialog : public ViewerModalDialog
{
    Q_OBJECT
public:
    explicit ViewerAccountDialog(const QString &email, QWidget *parent = nullptr);
    ~ViewerAccountDialog() override;

    // Opens the dialog and waits until it closes: true when the user chose to manage the account;
    // "Končano", the close button, Escape and a press outside give false.
    static QCoro::Task<bool> ask(QWidget *parent, QString email);
};
