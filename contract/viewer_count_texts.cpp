/*
 * Puts counts into Slovenian sentences by choosing one of four prepared forms for each count.
 * Where the verb or participle changes along with the noun around the number, the table may hold
 * whole sentences with a place for the count; elsewhere it holds just the words after the number,
 * and slovenianCount joins the two. The tables are function-local statics, built at the first call
 * and then shared. Their entries stand in the order one, two, few, many, and the compiler can't
 * notice two that are swapped.
 */
#include "contract/viewer_count_texts.h"

#include "contract/slovenian_text.h"

namespace {

// `forms` holds the whole sentence per form, with %1 for the count.
QString counted(qint64 count, const SlovenianForms &forms)
{
    // The last two digits choose the form, yet the whole count is printed: 101 takes `one` and
    // shows 101.
    return forms.of(count).arg(count);
}

} // namespace

// The noun is the object of the verb, hence "fotografijo" for one. Zero takes the last form:
// "Pripravljam 0 fotografij za izvoz …".
QString exportPreparingText(qint64 photos)
{
    static const SlovenianForms forms { QStringLiteral("Pripravljam %1 fotografijo za izvoz …"),
        QStringLiteral("Pripravljam %1 fotografiji za izvoz …"),
        QStringLiteral("Pripravljam %1 fotografije za izvoz …"),
        QStringLiteral("Pripravljam %1 fotografij za izvoz …") };
    return counted(photos, forms);
}

// The choice repeats with each hundred: 102 files give "Izvoz je ustvaril 102 datoteki."
QString exportCreatedFilesText(qint64 files)
{
    static const SlovenianForms forms { QStringLiteral("Izvoz je ustvaril %1 datoteko."),
        QStringLiteral("Izvoz je ustvaril %1 datoteki."), QStringLiteral("Izvoz je ustvaril %1 datoteke."),
        QStringLiteral("Izvoz je ustvaril %1 datotek.") };
    return counted(files, forms);
}

// The noun follows "premik" in the genitive, which has one shape for two and more, so the last
// three forms are equal on purpose.
QString captureMovePreparingText(qint64 photos)
{
    static const SlovenianForms forms { QStringLiteral("Pripravljam varni premik %1 fotografije…"),
        QStringLiteral("Pripravljam varni premik %1 fotografij…"),
        QStringLiteral("Pripravljam varni premik %1 fotografij…"),
        QStringLiteral("Pripravljam varni premik %1 fotografij…") };
    return counted(photos, forms);
}

// Participle and verb stand before the number and change with it, so a noun table would not do.
// From five on the verb is singular again: "Premaknjenih bo 5 fotografij."
QString captureMoveCountText(qint64 photos)
{
    static const SlovenianForms forms { QStringLiteral("Premaknjena bo %1 fotografija."),
        QStringLiteral("Premaknjeni bosta %1 fotografiji."), QStringLiteral("Premaknjene bodo %1 fotografije."),
        QStringLiteral("Premaknjenih bo %1 fotografij.") };
    return counted(photos, forms);
}

// Does not go through counted(), which fills in the count alone. The number is made text first
// because arg takes several values at once only as strings.
QString captureMovedText(qint64 photos, const QString &project)
{
    static const SlovenianForms forms { QStringLiteral("%1 fotografija je premaknjena v projekt »%2«."),
        QStringLiteral("%1 fotografiji sta premaknjeni v projekt »%2«."),
        QStringLiteral("%1 fotografije so premaknjene v projekt »%2«."),
        QStringLiteral("%1 fotografij je premaknjenih v projekt »%2«.") };
    // Both at once, so a % in the project's name is taken as it stands.
    return forms.of(photos).arg(QString::number(photos), project);
}

// The noun stands in its basic case here, so the shared table of photos fits; the sentences above
// need their own.
QString unorganizedPhotosTitle(qint64 photos)
{
    return QStringLiteral("Neurejeno · ") + slovenianCount(photos, slovenianPhotos());
}

// "brez" asks for the genitive, so two, few and many share one form, and the basic forms of the
// noun can't be used.
QString floorPlanLeftOutText(qint64 entities)
{
    static const SlovenianForms forms { QStringLiteral("oddaljenega elementa DXF"),
        QStringLiteral("oddaljenih elementov DXF"), QStringLiteral("oddaljenih elementov DXF"),
        QStringLiteral("oddaljenih elementov DXF") };
    return QStringLiteral("brez ") + slovenianCount(entities, forms);
}

// Only counts ending in 01 take "stran", so 101 pages give "PDF vsebuje 101 stran."
QString pdfPageCountText(qint64 pages)
{
    static const SlovenianForms forms { QStringLiteral("stran"), QStringLiteral("strani"), QStringLiteral("strani"),
        QStringLiteral("strani") };
    return QStringLiteral("PDF vsebuje ") + slovenianCount(pages, forms) + u'.';
}

// Each noun follows its own count: 1 and 5 give "1 podmapo in 5 fotografij z meritvami". Both are
// in the accusative, so the text fits as the object of a verb.
QString folderContentsText(qint64 subfolders, qint64 photos)
{
    static const SlovenianForms folders { QStringLiteral("podmapo"), QStringLiteral("podmapi"),
        QStringLiteral("podmape"), QStringLiteral("podmap") };
    static const SlovenianForms withMeasurements { QStringLiteral("fotografijo z meritvami"),
        QStringLiteral("fotografiji z meritvami"), QStringLiteral("fotografije z meritvami"),
        QStringLiteral("fotografij z meritvami") };
    return slovenianCount(subfolders, folders) + QStringLiteral(" in ") + slovenianCount(photos, withMeasurements);
}

QString layerElementCountText(qint64 elements)
{
    static const SlovenianForms forms { QStringLiteral("element"), QStringLiteral("elementa"),
        QStringLiteral("elementi"), QStringLiteral("elementov") };
    return slovenianCount(elements, forms);
}

// The first and last forms are the same word, "meritev"; this is how the noun goes, not a repeated
// entry.
QString measurementCountText(qint64 measurements)
{
    static const SlovenianForms forms { QStringLiteral("meritev"), QStringLiteral("meritvi"), QStringLiteral("meritve"),
        QStringLiteral("meritev") };
    return slovenianCount(measurements, forms);
}

namespace {

// Shared by the two texts below, so notes are worded alike in both, while each brings its own word
// for markers.
const SlovenianForms &noteForms()
{
    static const SlovenianForms forms { QStringLiteral("opomba"), QStringLiteral("opombi"), QStringLiteral("opombe"),
        QStringLiteral("opomb") };
    return forms;
}

// Built during static initialisation, so the two functions that join with it must not be called
// from another file's static initialiser.
const QString kDot = QStringLiteral(" · ");

} // namespace

// Zero counts are not left out: an empty sketch reads "0 črt · 0 površin · 0 opomb · 0 oznak". The
// four parameters share one type, so the compiler won't catch a swapped pair.
QString sketchElementCountsText(qint64 lines, qint64 areas, qint64 notes, qint64 markers)
{
    static const SlovenianForms lineForms { QStringLiteral("črta"), QStringLiteral("črti"), QStringLiteral("črte"),
        QStringLiteral("črt") };
    static const SlovenianForms areaForms { QStringLiteral("površina"), QStringLiteral("površini"),
        QStringLiteral("površine"), QStringLiteral("površin") };
    static const SlovenianForms markerForms { QStringLiteral("oznaka"), QStringLiteral("oznaki"),
        QStringLiteral("oznake"), QStringLiteral("oznak") };
    return slovenianCount(lines, lineForms) + kDot + slovenianCount(areas, areaForms) + kDot
        + slovenianCount(notes, noteForms()) + kDot + slovenianCount(markers, markerForms);
}

QString notesAndMarkersText(qint64 notes, qint64 markers)
{
    static const SlovenianForms markerForms { QStringLiteral("marker"), QStringLiteral("markerja"),
        QStringLiteral("markerji"), QStringLiteral("markerjev") };
    return slovenianCount(notes, noteForms()) + kDot + slovenianCount(markers, markerForms);
}

// The noun agrees with the loaded count alone: 20 of 101 reads "20 od 101 naloženega zapisa".
QString loadedEntriesText(qint64 shown, qint64 loaded)
{
    static const SlovenianForms forms { QStringLiteral("naloženega zapisa"), QStringLiteral("naloženih zapisov"),
        QStringLiteral("naloženih zapisov"), QStringLiteral("naloženih zapisov") };
    return QString::number(shown) + QStringLiteral(" od ") + slovenianCount(loaded, forms);
}

// Leaves out noun and full stop, because the two bulk save texts below put it after a comma and
// close the sentence themselves.
QString projectsFailedText(qint64 projects)
{
    static const SlovenianForms forms { QStringLiteral("%1 ni uspel"), QStringLiteral("%1 nista uspela"),
        QStringLiteral("%1 niso uspeli"), QStringLiteral("%1 ni uspelo") };
    return counted(projects, forms);
}

QString bulkSaveDoneText(qint64 saved, const QString &folder)
{
    static const SlovenianForms forms { QStringLiteral("projekt je varno shranjen"),
        QStringLiteral("projekta sta varno shranjena"), QStringLiteral("projekti so varno shranjeni"),
        QStringLiteral("projektov je varno shranjenih") };
    // The folder is joined on and not passed through arg, so a % in its path stays as it is.
    return slovenianCount(saved, forms) + QStringLiteral(" v ") + folder + u'.';
}

QString bulkSaveFailedText(qint64 saved, qint64 failed)
{
    static const SlovenianForms forms { QStringLiteral("projekt je shranjen"), QStringLiteral("projekta sta shranjena"),
        QStringLiteral("projekti so shranjeni"), QStringLiteral("projektov je shranjenih") };
    // Zero gets a sentence of its own, as the table would give "0 projektov je shranjenih".
    const QString savedText = saved > 0 ? slovenianCount(saved, forms) : QStringLiteral("Noben projekt ni shranjen");
    return savedText + QStringLiteral(", ") + projectsFailedText(failed) + u'.';
}

QString bulkSaveReadyText(qint64 saved, qint64 failed)
{
    static const SlovenianForms forms { QStringLiteral("projekt je pripravljen"),
        QStringLiteral("projekta sta pripravljena"), QStringLiteral("projekti so pripravljeni"),
        QStringLiteral("projektov je pripravljenih") };
    const QString savedText = saved > 0 ? slovenianCount(saved, forms) : QStringLiteral("Noben projekt ni pripravljen");
    // The words after the count follow both branches, so the sentence for none saved must also
    // read on into them.
    return savedText + QStringLiteral(" za uporabo na tem računalniku, ") + projectsFailedText(failed) + u'.';
}
