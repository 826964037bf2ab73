/*
 * Builds the failures that the bridge throws, each function pairing one code with one message
 * through make. Calling one only creates the exception, so the caller writes the throw. Several
 * failures share a code and differ in the message: "busy" stands for an open edit, a blocked page
 * and a locked store alike. The code alone therefore does not tell such cases apart, and the
 * choice of function decides what the user reads.
 */
#pragma once

// The failures the bridge service recognises, each with its code and the message Ovrik shows.

#include "src/ovrik/viewer_ovrik_bridge_exception.h"

namespace ovrik_failures {

// Both texts must end in a null character, since no length is passed. The message is UTF-16 so
// that letters such as "č" and "ž" stay whole, while the code has to be plain Latin-1.
inline ViewerOvrikBridgeException make(const char *code, const char16_t *message)
{
    return ViewerOvrikBridgeException(QString::fromLatin1(code), QString::fromUtf16(message));
}

// A request file that could not be read for a reason other than a bridge failure.
inline ViewerOvrikBridgeException unreadableRequest()
{
    return make("invalid_request", u"Zahteva povezave Ovrik ni veljavna.");
}
inline ViewerOvrikBridgeException requiresInteraction()
{
    return make("requires_interaction", u"Odpiranje prostora zahteva vidno okno Viewerja.");
}
inline ViewerOvrikBridgeException needsSignIn()
{
    return make("needs_sign_in", u"Za povezavo Ovrik se prijavi v Zorvel Cloud in ponovi zahtevo.");
}
// Met by connect when the matching record that another viewer stored meanwhile is view-only.
inline ViewerOvrikBridgeException readOnly()
{
    return make("read_only", u"Ta povezava omogoča ogled. Prostore iz Ovrika usklajuje lastnik projekta.");
}
// The stored record names another account than the one signed in. accountChanged below has the
// same code, but its message speaks of an account that changed on the way.
inline ViewerOvrikBridgeException otherAccount()
{
    return make("account_mismatch",
        u"Ta Ovrik projekt je povezan z drugim računom Zorvel. Prijavi se v račun, ki ga je povezal.");
}
inline ViewerOvrikBridgeException accountChanged()
{
    return make("account_mismatch", u"Račun Zorvel se je spremenil. Povezavo ponovno preveri.");
}
inline ViewerOvrikBridgeException unknownConnection()
{
    return make("unknown_connection", u"Projekt najprej izrecno poveži v Zorvel Viewerju.");
}
// A connect that runs in the background ends here, before any dialog. cancelled, in contrast,
// means that the dialog was shown and gave no choice.
inline ViewerOvrikBridgeException needsConfirmation()
{
    return make("needs_confirmation", u"Povezavo projekta potrdi v Zorvel Viewerju.");
}
inline ViewerOvrikBridgeException cancelled()
{
    return make("cancelled", u"Povezava projekta ni bila potrjena.");
}
// The project chosen in the dialog is not found among the account's own.
inline ViewerOvrikBridgeException foreignProject()
{
    return make("access_denied", u"Izbrani projekt ne pripada prijavljenemu računu.");
}
inline ViewerOvrikBridgeException projectBeingEdited()
{
    return make("busy", u"Projekt ima odprto urejanje. Shrani spremembe; Ovrik bo usklajevanje ponovil.");
}
// A completed request id came back with a file of another SHA-256. The same id with the same hash
// is an accepted repeat.
inline ViewerOvrikBridgeException changedRequest()
{
    return make("invalid_request", u"Že uporabljena zahteva Ovrik ne sme spremeniti vsebine.");
}
// The snapshot is earlier than the record's last one; carrying it out would put an older structure
// over a newer one.
inline ViewerOvrikBridgeException staleSnapshot()
{
    return make("stale_snapshot", u"Starejša zahteva Ovrik je preskočena; novejša struktura je že usklajena.");
}
// Answers a sync whose project is gone. A connect in the same place creates the project instead.
inline ViewerOvrikBridgeException linkedProjectUnavailable()
{
    return make("project_unavailable", u"Povezani projekt Zorvel ni na voljo. Preveri Cloud in povezavo.");
}
// The project is still missing from the listing read after its upload.
inline ViewerOvrikBridgeException projectNotVerifiable()
{
    return make("project_unavailable", u"Povezanega projekta ni mogoče preveriti.");
}
inline ViewerOvrikBridgeException projectVanished()
{
    return make("project_unavailable", u"Povezani projekt ni več na voljo.");
}
// Refused before a package is built. The 200 in the message includes the root folder, so the limit
// on rooms is 199.
inline ViewerOvrikBridgeException tooManyRoomsForNewProject()
{
    return make("folder_limit",
        u"Projekt Zorvel lahko vsebuje največ 200 map, vključno s korensko mapo. Zmanjšaj število prostorov za "
        u"povezavo.");
}
inline ViewerOvrikBridgeException noRoomForFolders()
{
    return make("folder_limit",
        u"Projekt Zorvel lahko vsebuje največ 200 map. Za povezane prostore ni dovolj prostora; obstoječe mape so "
        u"ohranjene.");
}
inline ViewerOvrikBridgeException foreignPackage()
{
    return make("invalid_project", u"Cloud paket ne pripada povezavi Ovrik.");
}
inline ViewerOvrikBridgeException folderTaken()
{
    return make("invalid_project",
        u"Mapa za povezani prostor je že uporabljena. Obstoječe vsebine ni mogoče samodejno premakniti.");
}
inline ViewerOvrikBridgeException packageTooLarge()
{
    return make("package_limit", u"Paket Zorvel je prevelik za Cloud. Obstoječi projekt ni bil spremenjen.");
}
inline ViewerOvrikBridgeException headConflict()
{
    return make("conflict", u"Projekt se hkrati spreminja na drugi napravi. Ovrik bo usklajevanje ponovil.");
}
inline ViewerOvrikBridgeException cloudUnavailable()
{
    return make("cloud_unavailable", u"Povezava z Zorvel Cloud trenutno ni uspela. Ovrik bo zahtevo ponovil.");
}
// A request the viewer took and could not finish: it was closed or ended meanwhile. What was done may
// be half done; the repeat makes it whole.
inline ViewerOvrikBridgeException interrupted()
{
    return make("cloud_unavailable", u"Zorvel Viewer se je zaprl, preden je zahtevo dokončal. Ovrik bo zahtevo ponovil.");
}
// The open action's own.
inline ViewerOvrikBridgeException accountChangedWhileOpening()
{
    return make("account_mismatch", u"Račun Zorvel se je med odpiranjem spremenil.");
}
// An open request ends here when neither the request nor a stored record gives a project id.
inline ViewerOvrikBridgeException noSharedConnection()
{
    return make("unknown_connection", u"Za izbrani prostor ni veljavne skupne povezave.");
}
// The room has no mapping, or the request selects no room. roomNotInRevision has the same code,
// but there the mapping exists and the downloaded package does not bear it out.
inline ViewerOvrikBridgeException roomNotLinked()
{
    return make("room_unavailable", u"Izbrani prostor še ni povezan. Lastnik naj najprej uskladi prostore.");
}
// There is no team gateway, or it is signed in to another account, so shared projects cannot be
// listed.
inline ViewerOvrikBridgeException noProjectAccess()
{
    return make("access_denied",
        u"V računu Zorvel nimaš dostopa do tega projekta. Lastnik ti ga lahko omogoči v Zorvel Cloud.");
}
// The shared projects hold the wanted id not exactly once: both no match and two matches end here.
inline ViewerOvrikBridgeException noUniqueAccess()
{
    return make("access_denied", u"Za ta projekt ni enoličnega veljavnega dostopa Zorvel.");
}
inline ViewerOvrikBridgeException roomNotInRevision()
{
    return make("room_unavailable",
        u"Prostor ni v trenutno dostopnem projektu Zorvel. Lastnik naj najprej uskladi prostore.");
}
// Follows the same isProjectBusy test as projectBeingEdited, but for opening a room, where nothing
// waits to be synced.
inline ViewerOvrikBridgeException projectInUseByViewer()
{
    return make("busy", u"Projekt trenutno obdeluje Viewer. Poskusi znova.");
}

// What a page that cannot take the request answers through a missing callback.
inline ViewerOvrikBridgeException pageBlocked()
{
    return make("busy", u"Najprej zaključi odprto okno Viewerja, nato poskusi znova v Ovriku.");
}
// The connection store stays locked by another viewer's write.
inline ViewerOvrikBridgeException storeLockedElsewhere()
{
    return make("busy", u"Drugo okno Zorvel Viewerja trenutno zapisuje povezave Ovrik. Ovrik bo zahtevo ponovil.");
}
// The viewer takes no further request now: another one is under way, or its channel is full.
inline ViewerOvrikBridgeException viewerBusyWithRequests()
{
    return make("busy", u"Zorvel Viewer trenutno obdeluje druge zahteve Ovrik. Ovrik bo zahtevo ponovil.");
}
inline ViewerOvrikBridgeException pageBusyWithProject()
{
    return make("busy", u"Viewer trenutno obdeluje projekt. Poskusi znova.");
}

} // namespace ovrik_failures
