#pragma once

#include <QColor>
#include <QIcon>

class QPainter;
class QRectF;

// Icons of the home screen from the bundled Material icon fonts. UI thread.

enum class HomeGlyph {
    computer,
    folderOpen,
    sort,
    check,
    star,
    starOutline,
    cloud,
    photo,
    linkOff,
    expandLess,
    expandMore,
    moveToInbox,
    // The cloud section's.
    cloudDone,
    cloudOff,
    archive,
    unarchive,
    syncProblem,
    people,
    refresh,
    add,
    login,
    photoLibrary,
    inbox,
    history,
    download,
    image,
};

// Paints the glyph centred in `box`, sized to its shorter side.
void paintHomeGlyph(QPainter &painter, const QRectF &box, HomeGlyph glyph, const QColor &color);
// An icon of the glyph in `color` (the theme's on-surface variant when invalid).
QIcon homeIcon(HomeGlyph glyph, const QColor &color = {});
