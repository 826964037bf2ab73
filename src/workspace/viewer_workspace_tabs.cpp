#include "src/workspace/viewer_workspace_tabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace {

class TabFrame : public QFrame
{
public:
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && onClick)
            onClick();
        QFrame::mousePressEvent(event);
    }
};

QWidget *makeTab(const ViewerWorkspaceTab &tab, bool selected, QWidget *parent, std::function<void()> select,
    std::function<void()> close)
{
    auto *frame = new TabFrame;
    frame->setParent(parent);
    frame->setObjectName(QStringLiteral("viewer-tab-") + tab.id);
    frame->onClick = std::move(select);
    frame->setFixedHeight(44);
    frame->setMinimumWidth(144);
    frame->setMaximumWidth(238);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(selected ? QPalette::Base : QPalette::Window);
    frame->setProperty("selected", selected);
    frame->setAccessibleName(tab.isDirty ? tab.title + QStringLiteral(", neshranjene spremembe") : tab.title);
    frame->setToolTip(tab.title);

    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(10, 0, 4, 2);
    layout->setSpacing(8);
    auto *icon = new QLabel(frame);
    const auto pixmap = frame->style()->standardIcon(tab.isPackage ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    icon->setPixmap(pixmap.pixmap(17, 17));
    layout->addWidget(icon);

    auto *title = new QLabel(frame);
    title->setObjectName(QStringLiteral("viewer-tab-title"));
    QFont font = title->font();
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    title->setFont(font);
    title->setText(title->fontMetrics().elidedText(tab.title, Qt::ElideRight, 238 - 100));
    layout->addWidget(title, 1);

    if (tab.isDirty) {
        auto *dot = new QLabel(frame);
        dot->setObjectName(QStringLiteral("viewer-tab-dirty-dot"));
        dot->setFixedSize(7, 7);
        dot->setStyleSheet(QStringLiteral("background: palette(highlight); border-radius: 3px;"));
        layout->addSpacing(-2);
        layout->addWidget(dot);
    }

    auto *closeButton = new QToolButton(frame);
    closeButton->setObjectName(QStringLiteral("viewer-tab-close-") + tab.id);
    closeButton->setToolTip(QStringLiteral("Zapri ") + tab.title);
    closeButton->setIcon(frame->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    closeButton->setIconSize(QSize(16, 16));
    closeButton->setFixedSize(30, 36);
    closeButton->setAutoRaise(true);
    QObject::connect(closeButton, &QToolButton::clicked, frame, std::move(close));
    layout->addWidget(closeButton);

    if (selected) {
        auto *underline = new QFrame(frame);
        underline->setObjectName(QStringLiteral("viewer-tab-underline"));
        underline->setStyleSheet(QStringLiteral("background: palette(highlight);"));
        underline->setGeometry(0, 42, 238, 2);
    }
    return frame;
}

} // namespace

ViewerWorkspaceTabs::ViewerWorkspaceTabs(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("viewer-project-tabs"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFixedHeight(44 + horizontalScrollBar()->sizeHint().height());
}

void ViewerWorkspaceTabs::setValues(Values values)
{
    const auto selectedId = [](const Values &v) {
        return v.selectedIndex >= 0 && v.selectedIndex < v.tabs.size() ? v.tabs[v.selectedIndex].id : QString();
    };
    const bool reveal = !m_row || selectedId(values) != selectedId(m_values) || values.tabs.size() != m_values.tabs.size();
    m_values = std::move(values);

    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QHash<QString, QPointer<QWidget>> keys;
    for (int index = 0; index < m_values.tabs.size(); ++index) {
        const auto &tab = m_values.tabs[index];
        auto select = [this, index] {
            if (m_values.enabled && m_values.onSelected)
                m_values.onSelected(index);
        };
        auto close = [this, index] {
            if (m_values.enabled && m_values.onClose)
                m_values.onClose(index);
        };
        QWidget *widget = makeTab(tab, index == m_values.selectedIndex, row, select, close);
        layout->addWidget(widget);
        keys.insert(tab.id, widget);
    }
    layout->addStretch(1);
    // The previous row may hold the button whose click led here: let it go after the event.
    if (QWidget *previous = takeWidget())
        previous->deleteLater();
    setWidget(row);
    m_row = row;
    m_tabKeys = std::move(keys);

    if (reveal)
        QTimer::singleShot(0, this, [this] { revealSelected(); });
}

void ViewerWorkspaceTabs::revealSelected()
{
    if (m_values.selectedIndex < 0 || m_values.selectedIndex >= m_values.tabs.size())
        return;
    QWidget *tab = m_tabKeys.value(m_values.tabs[m_values.selectedIndex].id);
    if (!tab || !isVisible())
        return;
    const int centre = tab->x() + tab->width() / 2 - viewport()->width() / 2;
    horizontalScrollBar()->setValue(centre);
}
