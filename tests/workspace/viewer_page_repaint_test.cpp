// What the page repaints when it rebuilds during editing: the widgets whose content is unchanged,
// the top bar among them, are left as they are.
#include "src/editor/viewer_edit_controller.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/reduced_motion_scope.h"
#include "tests/workspace/viewer_page_fixture.h"

#include <QEvent>
#include <QHash>
#include <QPointer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Counts the paint events of a widget and everything in it.
class PaintLog : public QObject
{
public:
    explicit PaintLog(QWidget *root)
    {
        watch(root);
        for (QWidget *child : root->findChildren<QWidget *>())
            watch(child);
    }
    int total() const
    {
        int sum = 0;
        for (const int count : m_counts)
            sum += count;
        return sum;
    }
    // The painted widgets' keys (or class names), for the failure message.
    QString painted() const
    {
        QStringList names;
        for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it) {
            if (it.value() > 0 && it.key())
                names.append(it.key()->objectName().isEmpty() ? QString::fromLatin1(it.key()->metaObject()->className())
                                                              : it.key()->objectName());
        }
        return names.join(u", ");
    }
    void reset()
    {
        for (int &count : m_counts)
            count = 0;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_counts[watched];
        return false;
    }

private:
    void watch(QWidget *widget)
    {
        widget->installEventFilter(this);
        m_counts.insert(widget, 0);
    }
    QHash<QObject *, int> m_counts;
};

class ViewerPageRepaintTest : public ViewerPageFixture
{
protected:
    // Surfaces change their look at once, so that only what a rebuild sets is painted.
    ReducedMotionScope reducedMotion{true};
    std::unique_ptr<ZorvelViewerPage> page = makePage(true);
    ZorvelViewerPageState &state = page->state();

    // A project open in editor mode with an unsaved note (the editor button shows its dot).
    ViewerEditController &openEdited()
    {
        awaitBlocking(state.openPath(photoPackage(hues(2), 640, 480).writeTo(files.path(), QStringLiteral("p.zorvel"))));
        settle();
        state.toggleEditorMode();
        ViewerEditController *editor = state.activeEditor();
        EXPECT_NE(editor, nullptr);
        editor->addText(NormalizedPoint{0.5, 0.5}, QStringLiteral("Opomba"));
        settle();
        EXPECT_TRUE(editor->isDirty());
        return *editor;
    }
};

} // namespace

TEST_F(ViewerPageRepaintTest, RebuildsAndDragStepsLeaveTheTopBarUnpainted)
{
    ViewerEditController &editor = openEdited();
    QWidget *topBar = page->findChild<QWidget *>(QStringLiteral("viewer-ovrik-topbar"));
    ASSERT_NE(topBar, nullptr);
    const SketchSelection note{.kind = SketchElementKind::text, .index = 0};
    editor.select(note);
    ASSERT_TRUE(editor.beginDrag(ViewerEditDragTarget{.selection = note}, NormalizedPoint{0.5, 0.5}));
    editor.updateDrag(NormalizedPoint{0.52, 0.5});
    settle();
    PaintLog paints(topBar);

    struct Case
    {
        const char *name;
        std::function<void()> act;
    };
    int step = 0;
    const Case cases[] = {
        {"a rebuild with nothing changed", [&] { state.rebuild(); }},
        {"a drag step", [&] { editor.updateDrag(NormalizedPoint{0.53 + 0.01 * ++step, 0.5}); }},
        {"another drag step", [&] { editor.updateDrag(NormalizedPoint{0.53 + 0.01 * ++step, 0.52}); }},
    };
    for (const Case &change : cases) {
        SCOPED_TRACE(change.name);
        paints.reset();
        change.act();
        settle();
        EXPECT_EQ(paints.total(), 0) << paints.painted().toStdString();
    }
    editor.endDrag();

    // The log sees a change the top bar shows: leaving editor mode repaints its button.
    paints.reset();
    state.toggleEditorMode();
    settle();
    EXPECT_GT(paints.total(), 0);
}
