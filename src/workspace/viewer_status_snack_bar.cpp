#include "src/workspace/viewer_status_snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

ViewerStatusSnackBar::ViewerStatusSnackBar(const QString &text, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("viewer-status-error"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 6, 6);
    m_label = new QLabel(text, this);
    m_label->setWordWrap(true);
    layout->addWidget(m_label, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("viewer-status-error-close"));
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QObject::deleteLater);
    layout->addWidget(close);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QObject::deleteLater);
    m_timer.start(kShownMilliseconds);
    parent->installEventFilter(this);
    place();
    show();
    raise();
}

QString ViewerStatusSnackBar::text() const
{
    return m_label->text();
}

bool ViewerStatusSnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void ViewerStatusSnackBar::place()
{
    const QWidget *host = parentWidget();
    const int width = std::min(host->width() - 32, 720);
    const int height = sizeHint().height();
    setGeometry((host->width() - width) / 2, host->height() - height - 16, std::max(width, 0), height);
}
