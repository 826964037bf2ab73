#pragma once

// Walks a screen's Tab order with real key presses and checks it against the widgets' positions: each
// step goes on in reading order (rows top to bottom, left to right in a row) among the blocks that hold
// the two stops, so that a panel is walked whole where it stands.

#include <QApplication>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace tab_order {

inline QString describe(const QWidget *widget)
{
    if (!widget)
        return QStringLiteral("(none)");
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        text += QLatin1Char('#') + widget->objectName();
    if (!widget->accessibleName().isEmpty())
        text += QStringLiteral(" \"") + widget->accessibleName() + QLatin1Char('"');
    else if (const QVariant label = widget->property("text"); label.isValid() && !label.toString().isEmpty())
        text += QStringLiteral(" \"") + label.toString() + QLatin1Char('"');
    return text;
}

// Every widget in `scope` that Tab should reach: shown, enabled, taking Tab focus, not a proxy, and not
// inside a dialog or window nested in `scope`.
inline QList<QWidget *> expectedStops(QWidget *scope)
{
    QList<QWidget *> stops;
    for (QWidget *widget : scope->findChildren<QWidget *>()) {
        if (!widget->isVisible() || !widget->isEnabled() || widget->focusProxy()
            || (widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
            continue;
        bool nested = false;
        for (QWidget *w = widget->parentWidget(); w && w != scope; w = w->parentWidget())
            nested = nested || w->isWindow() || qobject_cast<QDialog *>(w);
        if (!nested)
            stops.append(widget);
    }
    return stops;
}

// The widgets that take the focus, Tab after Tab, from the current focus until it comes round again
// (at most `limit` presses).
inline QList<QWidget *> walk(int limit = 400)
{
    QList<QWidget *> visited;
    QWidget *start = QApplication::focusWidget();
    if (!start)
        return visited;
    visited.append(start);
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (!now || now == start)
            break;
        visited.append(now);
    }
    return visited;
}

// Whether `b` may follow `a`: inside the lowest widget that holds both, the child holding `b` lies in a
// later row than the child holding `a`, or in the same row further right; a container comes before what
// it holds.
inline ::testing::AssertionResult follows(QWidget *a, QWidget *b)
{
    if (a->isAncestorOf(b))
        return ::testing::AssertionSuccess();
    if (b->isAncestorOf(a))
        return ::testing::AssertionFailure() << describe(b).toStdString() << " comes after what it holds, " << describe(a).toStdString();
    QWidget *common = a->parentWidget();
    while (common && !common->isAncestorOf(b))
        common = common->parentWidget();
    if (!common)
        return ::testing::AssertionFailure() << describe(a).toStdString() << " and " << describe(b).toStdString() << " share no widget";
    const auto blockOf = [common](QWidget *w) {
        while (w->parentWidget() != common)
            w = w->parentWidget();
        return QRect(w->mapTo(common->window(), QPoint(0, 0)), w->size());
    };
    const QRect ra = blockOf(a);
    const QRect rb = blockOf(b);
    const auto middle = [](const QRect &r) { return r.top() + std::min(r.height(), 48) / 2; };
    const bool laterRow = rb.top() >= middle(ra);
    const bool sameRow = rb.top() < middle(ra) && ra.top() < middle(rb);
    if (laterRow || (sameRow && rb.left() >= ra.left()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(b).toStdString() << " at " << rb.x() << "," << rb.y() << " follows "
                                         << describe(a).toStdString() << " at " << ra.x() << "," << ra.y();
}

// Walks the Tab order from the current focus and checks it: every stop of `scope` once, each following
// the one before. Returns the walk.
inline QList<QWidget *> expectFollowsScreen(QWidget *scope, const QString &screen)
{
    SCOPED_TRACE(screen.toStdString());
    const QList<QWidget *> visited = walk();
    EXPECT_FALSE(visited.isEmpty()) << "nothing has the focus";
    QStringList names;
    for (QWidget *w : visited)
        names.append(describe(w));
    SCOPED_TRACE(names.join(QStringLiteral("\n  ")).prepend(QStringLiteral("Tab order:\n  ")).toStdString());
    const QList<QWidget *> expected = expectedStops(scope);
    for (QWidget *stop : expected)
        EXPECT_EQ(visited.count(stop), 1) << describe(stop).toStdString() << " is reached " << visited.count(stop) << " times";
    // The walk starts wherever the focus was: it is checked from its first stop in reading order on.
    qsizetype first = 0;
    for (qsizetype i = 1; i < visited.size(); ++i) {
        if (!follows(visited[i - 1], visited[i]))
            first = i;
    }
    for (qsizetype step = 1; step < visited.size(); ++step) {
        const qsizetype from = (first + step - 1) % visited.size();
        const qsizetype to = (first + step) % visited.size();
        EXPECT_TRUE(follows(visited[from], visited[to])) << "step " << step;
    }
    return visited;
}

} // namespace tab_order
