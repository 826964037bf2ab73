#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>

class QLabel;

// The snack bar of an error status (key "viewer-status-error"): the text and a close button, shown for
// 12 seconds. Its info form (key "viewer-status-info") confirms something briefly, for its own duration. It floats 16 px inside its parent's sides and 16 px above the status line (the parent's
// child "viewer-status-line", or the parent's bottom edge when there is none shown), never over it.
class ViewerStatusSnackBar : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kShownMilliseconds = 12000;
    static constexpr int kInset = 16;
    static constexpr int kMaxWidth = 720;

    enum class Kind { error, info };

    explicit ViewerStatusSnackBar(const QString &text, QWidget *parent);
    ViewerStatusSnackBar(const QString &text, QWidget *parent, Kind kind, int shownMilliseconds);

    Kind kind() const { return m_kind; }

    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    Kind m_kind = Kind::error;
    QLabel *m_label = nullptr;
    QPointer<QWidget> m_statusLine;
    QTimer m_timer;
};
