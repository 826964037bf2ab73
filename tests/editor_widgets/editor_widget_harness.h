#pragma once

// An edit controller for the editor's widgets under test: a document with one of each element, a
// fixed clock, and the application's theme applied.
#include "src/editor/viewer_edit_controller.h"
#include "tests/support/measurement_fixtures.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace editor_widget_test {

inline const QString kSecondLayerId = QStringLiteral("layer-second");
inline const QString kLockedLayerId = QStringLiteral("layer-locked");
inline const QString kHiddenLayerId = QStringLiteral("layer-hidden");

// Lines: 0 measured (1000 mm), 1 pending; one area, one text note; markers: 0 a pin, 1 a photo link.
// Layers: the default "Dimenzije", "Drugi", a locked "Zaklenjeni" and a hidden "Skriti".
inline MeasurementDocument sampleDocument()
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchLayer locked = fixtures::layer(kLockedLayerId, QStringLiteral("Zaklenjeni"));
    locked.isLocked = true;
    SketchLayer hidden = fixtures::layer(kHiddenLayerId, QStringLiteral("Skriti"));
    hidden.isVisible = false;
    document.layers
        = { defaultSketchLayer(), fixtures::layer(kSecondLayerId, QStringLiteral("Drugi")), locked, hidden };
    document.lines
        = { fixtures::measuredLine(QStringLiteral("line-a")), fixtures::pendingLine(QStringLiteral("line-b")) };
    document.areas = { fixtures::area(QStringLiteral("area-a")) };
    document.textNotes = { fixtures::textNote(QStringLiteral("text-a"), QStringLiteral("Staro besedilo")) };
    SketchMarker link = fixtures::marker(QStringLiteral("marker-link"));
    link.symbol = SketchMarkerSymbol::photoLink;
    link.targetCaptureId = QStringLiteral("capture-2");
    document.markers = { fixtures::marker(QStringLiteral("marker-a")), link };
    return document;
}

class EditorWidgetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override { start(sampleDocument()); }

    void start(MeasurementDocument document)
    {
        controller = std::make_unique<ViewerEditController>(
            std::move(document), 4000, 3000, [] { return fixtures::fixedTime(60); });
    }

    void selectElement(SketchElementKind kind, int index)
    {
        controller->setTool(ViewerEditorTool::select);
        controller->select(SketchSelection { kind, index });
        ASSERT_EQ(controller->selection(), (SketchSelection { kind, index }));
    }

    // The widgets follow the controller after the event that changed it.
    static void settle() { QApplication::processEvents(); }

    // Settles first, so that the widget found shows the controller's current state.
    template <typename T = QWidget> static T *find(const QWidget &root, const QString &key)
    {
        settle();
        return root.findChild<T *>(key);
    }

    const MeasurementDocument &document() const { return controller->document(); }

    std::unique_ptr<ViewerEditController> controller;
};

} // namespace editor_widget_test
