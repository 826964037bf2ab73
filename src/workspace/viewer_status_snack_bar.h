#pragma once

#include <QFrame>
#include <QTimer>

class QLabel;

// The snack bar of an error status (key "viewer-status-error"): the text and a close button,
// shown for 12 seconds at the bottom of its parent.
class ViewerStatusSnackBar : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kShownMilliseconds = 12000;

    explicit ViewerStatusSnackBar(const QString &text, QWidget *parent);

    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QLabel *m_label = nullptr;
    QTimer m_timer;
};
