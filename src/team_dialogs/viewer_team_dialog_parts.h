#pragma once

// Small pieces shared by the team widgets. Each returns a new widget without a parent. UI thread.

#include "pelvar_design_system/src/theme/pelvar_typography.h"

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace viewer_team_dialog_parts {

// Material glyphs the team widgets draw.
inline constexpr char32_t searchGlyph = 0xE8B6; // search
inline constexpr char32_t eventGlyph = 0xE878; // event
inline constexpr char32_t downloadGlyph = 0xE2C4; // file_download
inline constexpr char32_t historyGlyph = 0xE889; // history
inline constexpr char32_t teamAddGlyph = 0xE145; // add
inline constexpr char32_t teamRefreshGlyph = 0xE5D5; // refresh
inline constexpr char32_t teamManageGlyph = 0xF02E; // manage_accounts

// Gives a label its text colour through its palette (a style sheet of its own would make every label
// style itself anew, which long lists of cards pay for).
void setLabelColor(QLabel *label, const QColor &color);

// A word-wrapped plain-text label in `style` (bodyMedium when none) and `color` (the theme's text colour
// when invalid), in the given weight when set.
QLabel *textLabel(const QString &text, const std::optional<PelvarTextStyle> &style = std::nullopt,
    const QColor &color = {}, std::optional<int> weight = std::nullopt);

// One line of plain text in bodyMedium, cut with an ellipsis to the width it gets (the whole text is its
// tool tip), in `color` (the theme's text colour when invalid) and the given weight when set: cards in
// the windowed lists keep one height per shape whatever the text, and a long address never widens its
// card.
QLabel *elidedLine(const QString &text, const QColor &color = {}, std::optional<int> weight = std::nullopt);

// Empties a column: its widgets are taken out of use at once and deleted later (see viewerDiscardWidget).
void clearLiveColumn(QVBoxLayout *column);

// The children on a raised surface of radius 18 with an inner margin of 18, `spacing` between them, and
// 12 below. Texts take the card's width (so that they wrap); buttons keep their own, at the start.
QWidget *teamCard(const QList<QWidget *> &children, int spacing = 0);

// The team dialog's pages: a bold heading with room above and below; a notice on a tinted panel (the
// error colours when `error`); a gap of `height`.
QWidget *teamHeading(const QString &text);
QWidget *teamNotice(const QString &text, bool error);
QWidget *spacer(int height);

// What a list shows, as one text: the list fills again when it differs.
QString teamKey(std::initializer_list<QString> parts);

// A search field with its label and a leading icon (a search icon unless told), showing `stored`.
QLineEdit *teamSearchField(const QString &key, const QString &label, const QString &stored, char32_t glyph = searchGlyph);

// A one-line plain-text label that cuts its text with an ellipsis to the width it gets; the whole text
// is its tool tip.
class ViewerElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ViewerElidedLabel(QString text, QWidget *parent = nullptr);
    const QString &fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_full;
};

// A check box whose plain-text title is cut with an ellipsis to the width it gets; the whole title is its
// tool tip and accessible name.
class ViewerElidedCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit ViewerElidedCheckBox(QString text, QWidget *parent = nullptr);
    const QString &fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_full;
};

} // namespace viewer_team_dialog_parts

// A layout that places its items in rows from the start, wrapping to a new row when the next item does
// not fit: `spacing` between items of a row, `runSpacing` between rows. Items keep their size hints
// (never wider than the layout).
class ViewerTeamFlowLayout : public QLayout
{
public:
    ViewerTeamFlowLayout(int spacing, int runSpacing, QWidget *parent = nullptr);
    ~ViewerTeamFlowLayout() override;

    // Gives every item the width this returns for the layout's width (a grid of equal columns), instead
    // of its size hint's width.
    void setItemWidth(std::function<int(int layoutWidth)> itemWidth);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int place(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    std::function<int(int)> m_itemWidth;
    int m_spacing;
    int m_runSpacing;
};
