#pragma once

// The viewer's sentences that carry a count: each noun in the case its sentence needs after the
// number, and a verb or participle that agrees with it (see slovenian_text.h for the rule).

#include <QString>

// "Pripravljam 1 fotografijo za izvoz …", … "Pripravljam 5 fotografij za izvoz …".
QString exportPreparingText(qint64 photos);
// "Izvoz je ustvaril 1 datoteko.", … "Izvoz je ustvaril 5 datotek.".
QString exportCreatedFilesText(qint64 files);
// "Pripravljam varni premik 1 fotografije…", … "Pripravljam varni premik 5 fotografij…".
QString captureMovePreparingText(qint64 photos);
// "Premaknjena bo 1 fotografija.", "Premaknjeni bosta 2 fotografiji.", … "Premaknjenih bo 5 fotografij.".
QString captureMoveCountText(qint64 photos);
// "1 fotografija je premaknjena v projekt »<project>«.", … "5 fotografij je premaknjenih v projekt »<project>«.".
QString captureMovedText(qint64 photos, const QString &project);
// "Neurejeno · 1 fotografija", … "Neurejeno · 5 fotografij".
QString unorganizedPhotosTitle(qint64 photos);
// "brez 1 oddaljenega elementa DXF", "brez 2 oddaljenih elementov DXF".
QString floorPlanLeftOutText(qint64 entities);
// "PDF vsebuje 1 stran.", "PDF vsebuje 5 strani.".
QString pdfPageCountText(qint64 pages);
// "1 podmapo in 1 fotografijo z meritvami", … "5 podmap in 5 fotografij z meritvami".
QString folderContentsText(qint64 subfolders, qint64 photos);
// "1 element", … "5 elementov".
QString layerElementCountText(qint64 elements);
// "1 meritev", "2 meritvi", "3 meritve", "5 meritev".
QString measurementCountText(qint64 measurements);
// "1 črta · 2 površini · 3 opombe · 5 oznak".
QString sketchElementCountsText(qint64 lines, qint64 areas, qint64 notes, qint64 markers);
// "1 opomba · 2 markerja".
QString notesAndMarkersText(qint64 notes, qint64 markers);
// "<shown> od 1 naloženega zapisa", "<shown> od 5 naloženih zapisov".
QString loadedEntriesText(qint64 shown, qint64 loaded);
// Projects that failed, closing a sentence: "1 ni uspel", "2 nista uspela", "3 niso uspeli", "5 ni uspelo".
QString projectsFailedText(qint64 projects);
// The status of a bulk save that saved all: "1 projekt je varno shranjen v <folder>.", … "5 projektov je
// varno shranjenih v <folder>.".
QString bulkSaveDoneText(qint64 saved, const QString &folder);
// The status of a bulk save with failures: "2 projekta sta shranjena, 1 ni uspel.", … and when none was
// saved "Noben projekt ni shranjen, 3 niso uspeli.".
QString bulkSaveFailedText(qint64 saved, qint64 failed);
// The first line of the result of a bulk save with failures: "1 projekt je pripravljen za uporabo na tem
// računalniku, 2 nista uspela.", … and when none was saved "Noben projekt ni pripravljen za uporabo na
// tem računalniku, 5 ni uspelo.".
QString bulkSaveReadyText(qint64 saved, qint64 failed);
