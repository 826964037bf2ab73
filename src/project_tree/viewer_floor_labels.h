#pragma once

#include "contract/zorvel_project.h"

#include <QHash>
#include <QList>
#include <QString>

// Short labels of floor levels for the floor switcher: P, K and M for the ground floor, the
// basement and the attic, Roman numerals for numbered and ordinal storeys, initials for other
// names, and a running numeral for names that only say "storey". The levels are labelled in the
// given order (the fallback numeral counts the levels so far that are not P, K or M names); a
// later level with the same id replaces the earlier label. Pure.
QHash<QString, QString> viewerFloorLevelLabels(const QList<ZorvelFloorLevel> &levels);
