#pragma once

class QWidget;

// Takes a built part out of use at once and deletes it later (a button of it may be emitting the signal
// that led here). It is hidden and its names cleared, so lookups by name see only what replaced it;
// it keeps its parent until it goes, since moving a widget to another parent under the application's
// style sheet styles it again, subtree and all.
void viewerDiscardWidget(QWidget *widget);
