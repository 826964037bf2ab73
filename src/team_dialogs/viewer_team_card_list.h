#pragma once

// Cards one under another (each card carries its own space below), built only for what the nearest
// scroll area shows and a screen above and below it. The list reserves the height of every card: the
// cards of one shape (the source's `shape`, for the list's whole life) have one height at one width,
// measured on one hidden card of that shape kept outside the window; a built card measures itself again
// and, when it differs, the list moves what lies below. Scrolling builds the cards coming into view and
// drops those far away. UI thread.

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class ViewerInViewWatcher;

class ViewerTeamCardList : public QWidget
{
    Q_OBJECT

public:
    struct Source
    {
        int count = 0;
        // Cards whose shapes are equal have one height at one width.
        std::function<QString(int index)> shape;
        // A new card without a parent.
        std::function<QWidget *(int index)> build;
    };

    explicit ViewerTeamCardList(QWidget *parent = nullptr);

    // Drops every built card and shows the new entries.
    void setSource(Source source);
    int count() const { return m_source.count; }
    int builtCount() const { return int(m_built.size()); }
    // The card of the entry at `index` when built.
    QWidget *builtCard(int index) const;
    // Where the card of `index` starts in the list.
    int cardTop(int index);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Height of a card of `shape` at `width`, from a card of that shape (`index` when none is kept).
    int shapeHeight(const QString &shape, int index, int width) const;
    // Height of every card at `width`, without corrections.
    int totalAt(int width) const;
    int cardHeight(QWidget *card, int width) const;
    // Takes the width the list has now: drops the cards built for another width and places every slot.
    void syncWidth();
    void placeTops();
    void updateBuilt();
    static void dropCard(QWidget *card);

    Source m_source;
    QList<int> m_shapeOf;      // shape number of each entry
    QList<QString> m_shapes;   // by number
    QList<int> m_firstOfShape; // first entry of each shape
    QList<int> m_shapeCount;
    // Hidden cards kept for measuring, one per shape, outside the window (lookups never find them).
    std::unique_ptr<QWidget> m_holder;
    mutable QHash<QString, QWidget *> m_prototypes;
    mutable QHash<QString, QHash<int, int>> m_heights; // shape -> width -> height
    int m_placedWidth = -1;
    QHash<int, int> m_corrected; // entry -> height its built card measured at m_placedWidth
    int m_correction = 0;        // the corrections' sum over the shape heights
    QList<int> m_tops;           // one more than the entries: the last is the height
    std::map<int, QWidget *> m_built;
    ViewerInViewWatcher *m_watcher = nullptr;
    bool m_updating = false;
};
