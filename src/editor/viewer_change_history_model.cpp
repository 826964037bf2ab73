/*
 * Keeps a list view in step with an edit log that is stored oldest first and shown newest first,
 * so row 0 is the last element of m_log. setLog compares the incoming log with the held one and
 * turns the difference into row removals, row insertions or a full reset. The delegate then reads
 * the label and time line of a row through the model's roles. Its sizeHint and paint add up the
 * same constants and take label heights from one cache, so a change to the layout in one must be
 * made in the other.
 */
#include "src/editor/viewer_change_history_model.h"

#include "contract/viewer_value_formatters.h"
#include "theme/viewer_ovrik_style.h"

#include <QPainter>

#include <algorithm>

namespace {

// The entry's padding, the gap between label and time, and the band holding the divider.
constexpr int kPaddingX = 4;
constexpr int kPaddingY = 2;
constexpr int kLineGap = 2;
constexpr int kDividerGap = 6;
constexpr int kDividerBand = 2 * kDividerGap + 3;

QColor mutedText()
{
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    return scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
}

QColor dividerColor()
{
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    return scheme.outlineVariant.isValid() ? scheme.outlineVariant : scheme.outline;
}

} // namespace

ViewerChangeHistoryModel::ViewerChangeHistoryModel(QObject *parent) : QAbstractListModel(parent) {}

void ViewerChangeHistoryModel::setLog(const QList<ViewerEditChange> &oldestFirst)
{
    if (oldestFirst.isSharedWith(m_log) || oldestFirst == m_log) {
        // Taking the list even when it is merely equal makes both sides share storage again, so
        // the next call can stop at isSharedWith without comparing entries.
        m_log = oldestFirst;
        return;
    }
    // Where the newest entry shown sits in the new log: the entries after it are new, and those
    // before it must be the rest shown (less the oldest ones the log let go).
    qsizetype kept = 0;
    bool continues = m_log.isEmpty();
    // With A, B, C held and B, C, D coming in, C is found at index 1, so kept is 2 and B, C is
    // compared with the last two held. A is then dropped as row 2 and D inserted as row 0.
    for (qsizetype i = oldestFirst.size() - 1; i >= 0 && !m_log.isEmpty(); --i) {
        if (oldestFirst[i] == m_log.constLast()) {
            kept = i + 1;
            // The size test comes first because m_log.cend() - kept would otherwise point before
            // the start of the list.
            continues = kept <= m_log.size()
                && std::equal(oldestFirst.cbegin(), oldestFirst.cbegin() + kept, m_log.cend() - kept);
            break;
        }
    }
    const qsizetype dropped = m_log.size() - kept;
    // Also taken when a filled log becomes empty or shares no newest entry. An empty m_log counts
    // as continuing, so its first entries arrive as an insertion.
    if (!continues) {
        beginResetModel();
        m_log = oldestFirst;
        endResetModel();
        return;
    }
    if (dropped > 0) {
        // The oldest entries are the last rows.
        beginRemoveRows(QModelIndex(), int(kept), int(m_log.size() - 1));
        m_log.remove(0, dropped);
        endRemoveRows();
    }
    const qsizetype appended = oldestFirst.size() - kept;
    if (appended > 0) {
        beginInsertRows(QModelIndex(), 0, int(appended - 1));
        // By now m_log equals the first `kept` entries of the new log, so taking the whole list
        // adds exactly the announced rows.
        m_log = oldestFirst;
        endInsertRows();
    }
    // Needed after a removal without an insertion, where m_log is still a separate copy.
    m_log = oldestFirst;
}

int ViewerChangeHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_log.size());
}

QVariant ViewerChangeHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_log.size())
        return {};
    const ViewerEditChange &change = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return change.label;
    case metaRole: return metaText(change);
    default: return {};
    }
}

QString ViewerChangeHistoryModel::metaText(const ViewerEditChange &change)
{
    return formatDateTime(change.time) + QStringLiteral(" · r") + QString::number(change.revision);
}

ViewerChangeHistoryDelegate::ViewerChangeHistoryDelegate(QListView *view) : QStyledItemDelegate(view), m_view(view) {}

int ViewerChangeHistoryDelegate::textWidth() const
{
    // At least 1, so a viewport narrower than the padding still gives a usable width for wrapping.
    return std::max(1, m_view->viewport()->width() - 2 * kPaddingX);
}

int ViewerChangeHistoryDelegate::labelHeight(const QString &label, const QFontMetrics &metrics, int width) const
{
    // Heights are keyed by label alone and hold for one width, so another width empties the cache.
    if (width != m_measuredWidth) {
        m_labelHeights.clear();
        m_measuredWidth = width;
    }
    const auto found = m_labelHeights.constFind(label);
    if (found != m_labelHeights.cend())
        return *found;
    // The rectangle is made very tall so that only the width limits the wrapped text.
    const int height = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, label).height();
    m_labelHeights.insert(label, height);
    return height;
}

QSize ViewerChangeHistoryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics metrics(option.font);
    const int width = textWidth();
    // A label 30 high over a 15 high time line gives 51 in row 0 and 66 below it. An entry
    // therefore grows by the band once a newer one is inserted above it.
    const int height = (index.row() > 0 ? kDividerBand : 0) + kPaddingY
        + labelHeight(index.data(Qt::DisplayRole).toString(), metrics, width) + kLineGap + metrics.height() + kPaddingY;
    return QSize(width + 2 * kPaddingX, height);
}

void ViewerChangeHistoryDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    QRect box = option.rect;
    if (index.row() > 0) {
        const int y = box.top() + kDividerGap + 1;
        painter->fillRect(QRect(box.left(), y, box.width(), 1), dividerColor());
        box.setTop(box.top() + kDividerBand);
    }
    box.adjust(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
    const QFontMetrics metrics(option.font);
    const QString label = index.data(Qt::DisplayRole).toString();
    // Uses textWidth() as sizeHint does, not the box's width, since a differing width would throw
    // away the cached heights.
    const int labelHeight = this->labelHeight(label, metrics, textWidth());
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::WindowText));
    painter->drawText(QRect(box.left(), box.top(), box.width(), labelHeight), Qt::TextWordWrap | Qt::AlignLeft, label);
    painter->setPen(mutedText());
    const QRect meta(box.left(), box.top() + labelHeight + kLineGap, box.width(), metrics.height());
    painter->drawText(meta, Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(index.data(ViewerChangeHistoryModel::metaRole).toString(), Qt::ElideRight, meta.width()));
    painter->restore();
}

QListView *viewerChangeHistoryView(ViewerChangeHistoryModel *model, QWidget *parent)
{
    auto *view = new QListView(parent);
    view->setObjectName(QStringLiteral("editor-change-history"));
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setFocusPolicy(Qt::NoFocus);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lays the entries out again on a resize, which the wrapped heights depend on.
    view->setResizeMode(QListView::Adjust);
    view->setWordWrap(true);
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
    // The view does not take ownership of a delegate or model set on it: the delegate is freed as
    // its child, the model stays with its own owner.
    view->setItemDelegate(new ViewerChangeHistoryDelegate(view));
    view->setModel(model);
    return view;
}
