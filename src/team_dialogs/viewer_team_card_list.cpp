#include "src/team_dialogs/viewer_team_card_list.h"

#include "theme/viewer_discard_widget.h"
#include "theme/viewer_in_view_watcher.h"

#include <QResizeEvent>

#include <algorithm>

namespace {

constexpr int kRememberedWidths = 4;

} // namespace

ViewerTeamCardList::ViewerTeamCardList(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_tops = { 0 };
    m_holder = std::make_unique<QWidget>();
    m_holder->setAttribute(Qt::WA_DontShowOnScreen);
    m_watcher = new ViewerInViewWatcher(this, [this] { updateBuilt(); });
}

void ViewerTeamCardList::setSource(Source source)
{
    for (const auto &[index, card] : m_built)
        dropCard(card);
    m_built.clear();
    m_source = std::move(source);
    m_source.count = std::max(0, m_source.count);
    m_shapeOf.clear();
    m_shapes.clear();
    m_firstOfShape.clear();
    m_shapeCount.clear();
    m_shapeOf.reserve(m_source.count);
    QHash<QString, int> numbers;
    for (int index = 0; index < m_source.count; ++index) {
        const QString shape = m_source.shape ? m_source.shape(index) : QString();
        auto found = numbers.constFind(shape);
        if (found == numbers.constEnd()) {
            found = numbers.insert(shape, int(m_firstOfShape.size()));
            m_shapes.append(shape);
            m_firstOfShape.append(index);
            m_shapeCount.append(0);
        }
        m_shapeOf.append(*found);
        ++m_shapeCount[*found];
    }
    m_placedWidth = -1;
    m_corrected.clear();
    m_correction = 0;
    m_tops = { 0 };
    updateGeometry();
    updateBuilt();
}

QWidget *ViewerTeamCardList::builtCard(int index) const
{
    const auto found = m_built.find(index);
    return found == m_built.end() ? nullptr : found->second;
}

int ViewerTeamCardList::cardTop(int index)
{
    syncWidth();
    return m_tops.value(std::clamp(index, 0, int(m_tops.size()) - 1));
}

int ViewerTeamCardList::cardHeight(QWidget *card, int width) const
{
    card->ensurePolished();
    const int height = card->hasHeightForWidth() ? card->heightForWidth(width) : -1;
    return std::max(0, height >= 0 ? height : card->sizeHint().height());
}

int ViewerTeamCardList::shapeHeight(const QString &shape, int index, int width) const
{
    QHash<int, int> &heights = m_heights[shape];
    const auto known = heights.constFind(width);
    if (known != heights.constEnd())
        return *known;
    QWidget *&prototype = m_prototypes[shape];
    if (!prototype) {
        prototype = m_source.build(index);
        prototype->setParent(m_holder.get());
    }
    const int height = cardHeight(prototype, width);
    if (heights.size() >= kRememberedWidths)
        heights.clear();
    heights.insert(width, height);
    return height;
}

int ViewerTeamCardList::totalAt(int width) const
{
    int total = 0;
    for (qsizetype shape = 0; shape < m_shapes.size(); ++shape)
        total += shapeHeight(m_shapes[shape], m_firstOfShape[shape], width) * m_shapeCount[shape];
    return total;
}

int ViewerTeamCardList::heightForWidth(int width) const
{
    if (m_source.count == 0 || !m_source.build)
        return 0;
    const int total = totalAt(std::max(1, width));
    return width == m_placedWidth ? total + m_correction : total;
}

QSize ViewerTeamCardList::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 480;
    return { width, heightForWidth(width) };
}

void ViewerTeamCardList::syncWidth()
{
    if (width() == m_placedWidth || m_source.count == 0 || !m_source.build)
        return;
    for (const auto &[index, card] : m_built)
        dropCard(card);
    m_built.clear();
    m_placedWidth = width();
    m_corrected.clear();
    m_correction = 0;
    placeTops();
}

void ViewerTeamCardList::placeTops()
{
    const int width = std::max(1, m_placedWidth);
    QList<int> heights;
    for (qsizetype shape = 0; shape < m_shapes.size(); ++shape)
        heights.append(shapeHeight(m_shapes[shape], m_firstOfShape[shape], width));
    m_tops.resize(m_source.count + 1);
    int top = 0;
    for (int index = 0; index < m_source.count; ++index) {
        m_tops[index] = top;
        top += m_corrected.isEmpty() ? heights[m_shapeOf[index]] : m_corrected.value(index, heights[m_shapeOf[index]]);
    }
    m_tops[m_source.count] = top;
}

void ViewerTeamCardList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateBuilt();
}

void ViewerTeamCardList::updateBuilt()
{
    if (m_updating || width() <= 0 || m_source.count == 0 || !m_source.build)
        return;
    const ViewerInViewWatcher::Band band = m_watcher->bandWithScreenMargin();
    if (band.isEmpty())
        return;
    m_updating = true;
    syncWidth();
    // First card whose bottom lies below the band's top, last card whose top lies above its bottom.
    const auto firstAfter = std::upper_bound(m_tops.cbegin(), m_tops.cend() - 1, band.top);
    const int first = std::max(0, int(firstAfter - m_tops.cbegin()) - 1);
    const auto lastAfter = std::lower_bound(m_tops.cbegin(), m_tops.cend() - 1, band.bottom);
    const int last = std::min(m_source.count - 1, int(lastAfter - m_tops.cbegin()) - 1);

    for (auto it = m_built.begin(); it != m_built.end();) {
        if (it->first < first || it->first > last) {
            dropCard(it->second);
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    bool moved = false;
    for (int index = first; index <= last; ++index) {
        if (m_built.count(index))
            continue;
        QWidget *card = m_source.build(index);
        card->setParent(this);
        const int height = cardHeight(card, width());
        const int reserved = m_tops[index + 1] - m_tops[index];
        if (height != reserved) {
            m_correction += height - reserved;
            m_corrected.insert(index, height);
            moved = true;
        }
        m_built.emplace(index, card);
    }
    if (moved) {
        placeTops();
        updateGeometry();
    }
    for (const auto &[index, card] : m_built) {
        const QRect slot(0, m_tops[index], width(), m_tops[index + 1] - m_tops[index]);
        if (card->geometry() != slot)
            card->setGeometry(slot);
        if (card->isHidden())
            card->show();
    }
    m_updating = false;
}

void ViewerTeamCardList::dropCard(QWidget *card)
{
    viewerDiscardWidget(card);
}
