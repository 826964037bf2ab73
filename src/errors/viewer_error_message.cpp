/*
 * Turns an exception into one Slovenian sentence for the user, chosen first by its dynamic type
 * and then, for some types, by its code or message. Both viewerErrorMessage() overloads enter
 * messageFor(), which unwraps worker errors and walks a fixed chain of type checks; an exception
 * that satisfies several takes the first. Format, argument, state and file errors are looked up by
 * message in two tables, built once on first use and read-only afterwards. File errors without a
 * known message go by their error number. An error that nothing recognises gets genericText(), and
 * its own message is not shown.
 */
#include "src/errors/viewer_error_message.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"
#include "src/package/viewer_package_exception.h"

#include <QException>
#include <QHash>
#include <QSet>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

// Copies the characters into a QString. The length is passed explicitly because a string view need
// not end with a null character.
QString fromView(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

// English messages of the program's services with their Slovenian texts.
constexpr std::pair<std::u16string_view, std::u16string_view> kTranslations[] = {
    { u"The source photograph is empty.", u"Izvorna fotografija je prazna." },
    { u"The annotated PNG is empty.", u"Slika PNG z meritvami je prazna." },
    { u"The annotated PNG could not be encoded.", u"Slike PNG z meritvami ni bilo mogoče pripraviti." },
    { u"Select at least one photograph to export.", u"Za izvoz izberi vsaj eno fotografijo." },
    { u"Could not create a unique export folder.", u"Mape za izvoz ni bilo mogoče ustvariti. Izberi drugo mesto." },
    { u"Normalized coordinates must be finite values between 0 and 1.",
        u"Položaj oznake ni veljaven. Postavi jo znotraj fotografije." },
    { u"Dimension anchors are invalid.", u"Referenčne točke meritve niso veljavne. Preveri položaj merilne črte." },
    { u"Perspective corners must form a valid quadrilateral.",
        u"Štirje vogali morajo določati veljavno ravno površino. Preveri njihov vrstni red in položaj." },
    { u"A sketch layer is invalid.", u"Sloj ni veljaven. Preveri njegovo ime, barvo in prosojnost." },
    { u"Sketch layer custom color is invalid.", u"Barva sloja ni veljavna." },
    { u"Duplicate sketch layer id or name.", u"Sloj s tem imenom že obstaja. Uporabi drugo ime." },
    { u"A measurement document needs layers.", u"Fotografija mora imeti vsaj en sloj za meritve." },
    { u"A measurement line is invalid.", u"Merilna črta ni veljavna. Preveri položaj in izmerjeno vrednost." },
    { u"A text note is invalid.", u"Zapis ni veljaven. Preveri besedilo in položaj." },
    { u"A marker is invalid.", u"Oznaka ni veljavna. Preveri njeno ime in položaj." },
    { u"A sketch area is invalid.", u"Površina ni veljavna. Preveri njeno ime in vogale." },
    { u"Unsupported Viewer settings version.", u"Shranjene nastavitve niso podprte. Preveri posodobitve Viewerja." },
    { u"Viewer settings are invalid.", u"Shranjenih nastavitev ni mogoče prebrati. Ponastavi nastavitve." },
    { u"Viewer settings are too large.", u"Shranjenih nastavitev ni mogoče prebrati. Ponastavi nastavitve." },
};

// Slovenian messages of the program's services, shown as they are.
constexpr std::u16string_view kPassThroughMessages[] = {
    u"Ciljne kote že sledijo tej smeri. Izberi drug rob ali drugo koto.",
    u"Cloud odgovor za projektno sliko vsebuje napačno generacijo.",
    u"Cloud pot ne pripada prijavljenemu računu.",
    u"Cloud odgovor za odstranitev projektne slike je neveljaven.",
    u"Cloud odgovor za projektno sliko se ne ujema z zahtevo.",
    u"Cloud predogled ni prestal preverjanja celovitosti.",
    u"Cloud projektna slika ni prestala preverjanja celovitosti.",
    u"Cloud tombstone projektne slike se ne ujema z zahtevo.",
    u"Del varnostne kopije je poškodovan ali nepopoln.",
    u"Zorvel paketa ni bilo mogoče prebrati v celoti.",
    u"Dimenzije fotografije niso veljavne.",
    u"Dimenzije popravljene fotografije niso veljavne.",
    u"Dolžina ali SHA-256 prenesene kopije se ne ujema.",
    u"Etaže ni mogoče odstraniti, dokler vsebuje tlorise ali fotografije.",
    u"Fotografija ali ciljna mapa ne obstaja.",
    u"Fotografija je prazna ali presega varnostno omejitev 200 MB.",
    u"Fotografija je prazna.",
    u"Fotografija je prevelika za popravek perspektive. Zmanjšaj njeno ločljivost in poskusi znova.",
    u"Fotografija je že v izbrani mapi.",
    u"Fotografija ni prestala preverjanja SHA-256.",
    u"Fotografija nima veljavne mape in prostora.",
    u"Fotografija nima veljavnega prostora.",
    u"Fotografija projekta ne prestane ponovnega SHA-256 preverjanja.",
    u"Fotografije ni mogoče prebrati.",
    u"Ime fotografije mora vsebovati največ 80 znakov.",
    u"Ime fotografije ni veljavno.",
    u"Ime mape mora vsebovati največ 80 znakov.",
    u"Izbira projektne slike v tem Cloud okolju še ni na voljo.",
    u"Izbrana ciljna mapa ne obstaja.",
    u"Izbrana etaža ne pripada projektu.",
    u"Izbrana fotografija ne obstaja.",
    u"Izbrana fotografija ne pripada odprtemu projektu.",
    u"Izbrana kopija ne pripada prijavljenemu računu.",
    u"Izbrana nadrejena mapa ni veljavna.",
    u"Izbrana projektna slika ne pripada prijavljenemu računu.",
    u"Izbrane mape ni mogoče preimenovati.",
    u"Izbrani predogled ne pripada prijavljenemu računu.",
    u"Izbrani projekt ne pripada prijavljenemu računu.",
    u"Izbrani prostor ne pripada odprtemu Cloud projektu.",
    u"Izbrani vogali bi odrezali obstoječe oznake. Razširi izbrano ravnino, da bodo vse oznake znotraj nje.",
    u"Izvorna fotografija je prazna.",
    u"Izvožene slike ni bilo mogoče prebrati.",
    u"Korenske mape ni mogoče izbrisati.",
    u"Manifest je prevelik.",
    u"Manifest ni veljaven objekt JSON.",
    u"Manifest nima pričakovanega števila delov.",
    u"Manifest se ne ujema z varnostno kopijo.",
    u"Manifest varnostne kopije ima neveljavno velikost.",
    u"Manifest varnostne kopije ni veljaven.",
    u"Manifest varnostne kopije uporablja neznan zapis.",
    u"Manifest vsebuje neveljaven opis dela.",
    u"Mapa ne pripada odprtemu projektu.",
    u"Mapa s tem imenom na tej ravni že obstaja.",
    u"Mape so lahko največ štiri nivoje globoko.",
    u"Mape za izvoz ni bilo mogoče ustvariti.",
    u"Najprej označi rob na fotografiji.",
    u"Namestitvenega programa ni bilo mogoče zagnati.",
    u"Naslov lahko vsebuje največ 240 znakov.",
    u"Nedovoljen naslov manifesta.",
    u"Neveljavna vrsta Viewer spremembe.",
    u"Revizija nima veljavne identitete.",
    u"Novi Cloud projekt nima veljavne identitete.",
    u"Novi projekt je objavljen, vendar ga knjižnica še ni potrdila.",
    u"Obstoječa fotografija ne prestane ponovnega SHA-256 preverjanja.",
    u"Obstoječa projektna slika ni prestala preverjanja celovitosti.",
    u"Označi daljši del roba z dvema različnima točkama.",
    u"Označi rob z dvema klikoma ali izberi Samodejno ob bližnjem robu.",
    u"PNG slike ni bilo mogoče pretvoriti v JPG.",
    u"Podprti so JPG, PNG in WebP.",
    u"Popravek ne pripada izbrani fotografiji.",
    u"Popravek ne pripada odprtemu projektu.",
    u"Poravnava ne pripada izbrani fotografiji.",
    u"Posodobitev nima dovoljenega izvora.",
    u"Posodobitev presega pričakovano velikost.",
    u"Posodobljena struktura ne pripada odprtemu projektu.",
    u"Posodobljena struktura ne vsebuje vseh uporabljenih etaž.",
    u"Povezana fotografija nima veljavnega izvornega tlorisa ali točke.",
    u"Povezava med tlorisom in fotografijo ni veljavna.",
    u"Prenesena Zorvel datoteka ni prestala preverjanja.",
    u"Prenesena Zorvel datoteka presega pričakovano velikost.",
    u"Prenesena posodobitev ni prestala varnostnega preverjanja.",
    u"Preverjena revizija ne pripada izbranemu projektu.",
    u"Prijava v Zorvel račun je potrebna.",
    u"Projekt ima več kot eno korensko mapo.",
    u"Projekt je dosegel omejitev 200 map.",
    u"Projekt je dosegel omejitev 500 fotografij.",
    u"Projekt nima dokumentov za shranjevanje.",
    u"Projekt nima fotografije JPEG, PNG ali WebP, ki jo Viewer lahko uporabi.",
    u"Projekt za izbiro slike ne pripada prijavljenemu računu.",
    u"Projektna slika ne pripada prijavljenemu računu.",
    u"Projektna slika ni veljaven 720 × 405 JPEG.",
    u"Prostor ne pripada veljavni mapi.",
    u"Ravnina je preveč popačena.",
    u"Ravnina ni veljavna.",
    u"Seštevek delov varnostne kopije ni pravilen.",
    u"Shranjena revizija ni prestala zaključnega SHA-256 preverjanja.",
    u"Slika PNG z meritvami je prazna.",
    u"Slike PNG z meritvami ni bilo mogoče pripraviti.",
    u"Struktura etaž ni veljavna.",
    u"Struktura map ali prostorov ni veljavna.",
    u"Ta Viewer ne podpira varne Cloud objave.",
    u"Ta Viewer ne podpira varnega ustvarjanja projektov.",
    u"Ta smer bi premaknila del kote iz fotografije. Izberi bližji rob ali prilagodi samo izbrano koto.",
    u"Tloris mora biti dodeljen etaži.",
    u"V izbrani mapi ni mogoče določiti varnega imena datoteke.",
    u"Velikost fotografije ni veljavna.",
    u"Velikost posodobitve se ne ujema z manifestom.",
    u"Videz črte ni veljaven.",
    u"Za izvoz izberi vsaj eno fotografijo.",
    // The edited-revision writer and the edit controller.
    u"Urejeni dokument ne pripada izbrani fotografiji.",
    u"Urejeni dokument ne pripada odprtemu projektu.",
    u"Zapisana različica projekta ne prestane preverjanja.",
    u"Projekt presega omejitve zapisa .zorvel, zato ga ni mogoče shraniti.",
    u"Hierarhija map ni veljavna.",
    u"Shranjeni dokument ne pripada fotografiji.",
    // The cloud projects dialog and the bulk save of cloud projects.
    u"Prijava ni več veljavna. Za nalaganje projektov se ponovno prijavi.",
    u"Dostop tega računa do Zorvel Clouda je blokiran. Obrni se na skrbnika.",
    u"Projektov trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova.",
    u"Podatkov projektov ni mogoče varno prebrati. Osveži seznam ali preveri posodobitve.",
    u"Pri nalaganju projektov je prišlo do napake. Osveži seznam ali poskusi pozneje.",
    u"E-pošta ali geslo ni pravilno. Preveri vnos in poskusi znova.",
    u"Najprej potrdi e-poštni naslov s povezavo v prejetem sporočilu.",
    u"Račun s tem e-poštnim naslovom že obstaja. Izberi prijavo.",
    u"Preveč poskusov v kratkem času. Počakaj nekaj minut in poskusi znova.",
    u"Prijava ni uspela. Preveri podatke in internetno povezavo.",
    u"Projektov trenutno ni mogoče naložiti. Osveži seznam ali poskusi pozneje.",
    u"Projektne kopije ni mogoče varno odpreti. Osveži projekte ali preveri posodobitve aplikacije.",
    u"Vnesi veljavno e-pošto in geslo z vsaj 8 znaki.",
    u"Račun je ustvarjen. Potrdi e-poštni naslov in se nato prijavi.",
    u"Lokalna kopija ni prestala preverjanja SHA-256.",
    // The cloud package builders and the capture-move publisher.
    u"Ime projekta mora vsebovati med 1 in 80 znakov.",
    u"Ime naročnika lahko vsebuje največ 120 znakov.",
    u"Projekt lahko vsebuje največ 200 map, vključno s korensko mapo.",
    u"Dodaj med 1 in 100 enoličnih prostorov z največ 80 znaki.",
    u"Premik nima veljavne identitete projektov.",
    u"Pripravljeni paket premika ni veljaven.",
    u"Paket premika ni popoln.",
    u"Obstoječi nespremenljivi objekt ima drugačne podatke.",
    u"Potrjena revizija ne ustreza pripravljenemu premiku.",
    // Planning and preparing a capture move, and checking its downloaded target.
    u"Izberi fotografije iz odprtega projekta.",
    u"Projekt ima neveljavno povezavo fotografij.",
    u"Izberi drug aktiven projekt.",
    u"Ciljni projekt nima veljavne korenske mape.",
    u"Ciljni projekt je dosegel omejitev 500 fotografij.",
    u"Fotografija s to identiteto že obstaja v ciljnem projektu.",
    u"Prostorov fotografij ni mogoče varno premakniti.",
    u"Ciljni projekt je dosegel omejitev map.",
    u"Ciljni projekt je dosegel omejitev prostorov.",
    u"Izvorna revizija premika ni veljavna.",
    u"Ciljna revizija premika ni veljavna.",
    u"Ciljni projekt se ne ujema s preverjeno Cloud revizijo.",
};

// The lookup is exact, including case and the final full stop: "The source photograph is empty."
// is found, the same words without the stop are not. A service that rewords a message must have
// its entry here changed too, or the user gets a less specific sentence.
const QHash<QString, QString> &translations()
{
    // A function-local static is initialised once even when several threads call at the same time.
    // The QStrings are thus built at the first error, not at program start.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> result;
        for (const auto &[message, text] : kTranslations)
            result.insert(fromView(message), fromView(text));
        return result;
    }();
    return table;
}

// Messages allowed to reach the user unchanged, compared as whole strings. Some of them are also
// results in the translation table, such as "Izvorna fotografija je prazna.", so a service may
// throw either the English or the Slovenian form and the user reads the same sentence.
const QSet<QString> &passThroughMessages()
{
    static const QSet<QString> set = [] {
        QSet<QString> result;
        for (const std::u16string_view message : kPassThroughMessages)
            result.insert(fromView(message));
        return result;
    }();
    return set;
}

// The last resort for the whole file: unknown types, null exception pointers, wrappers nested too
// deeply and failures while a message is being chosen end here.
QString genericText()
{
    return QStringLiteral(
        "Dejanja ni bilo mogoče dokončati. Poskusi znova; če se težava ponovi, ponovno odpri aplikacijo.");
}

// Only the failure code decides; the exception's own message is not read, so details it may carry
// stay out of the user's text.
QString packageText(ViewerPackageFailure failure)
{
    switch (failure) {
    case ViewerPackageFailure::invalidFile:
        return QStringLiteral("Datoteke projekta ni mogoče prebrati. Preveri, ali obstaja in je prenos končan.");
    case ViewerPackageFailure::unsupportedFormat:
        return QStringLiteral("Oblika projekta ni podprta. Izberi datoteko .zorvel in preveri posodobitve Viewerja.");
    case ViewerPackageFailure::unsafeArchive:
        return QStringLiteral("Paket projekta ni varen za odpiranje. Pridobi novo kopijo projekta.");
    case ViewerPackageFailure::limitsExceeded:
        return QStringLiteral(
            "Paket projekta presega dovoljeno velikost ali število fotografij. Izvozi manjši projekt.");
    case ViewerPackageFailure::integrityMismatch:
        return QStringLiteral(
            "Preverjanje celovitosti projekta ni uspelo. Datoteka je poškodovana ali nepopolna; prenesi novo kopijo.");
    }
    // Follows the switch instead of a default branch, so a value outside the enumerators still
    // gives a usable sentence and compilers can still report an unhandled enumerator.
    return genericText();
}

// Both the addition to the nothing-drawable refusal and the whole answer for an unknown DXF
// failure. It is initialised at program start, so initialisers of globals in other files cannot
// rely on it.
const QString kDxfAdvice = QStringLiteral("Datoteko DXF izvozi kot ASCII DXF z elementi 2D ali kot PDF.");

// The refusal of a DXF with its own reason: the reader's texts as they stand, a drawing with nothing
// drawable and no known cause with the advice after it; anything else (a wrapped failure) the advice.
QString dxfText(const QString &message)
{
    // This text is compared on its own, apart from the DxfRefusal values gone through below, and
    // is returned without the advice.
    if (message == dxfWithoutBoundsText())
        return message;
    // Must come before the loop. The loop also meets nothingDrawable and would return its text
    // bare, without the export advice that is appended here after a space.
    if (message == dxfRefusalText(DxfRefusal::nothingDrawable))
        return message + u' ' + kDxfAdvice;
    // Comparing with each refusal's text recognises the reader's own reasons. A message that
    // equals none of them, for example one from a wrapped library error, is replaced by the advice
    // and not shown.
    for (const DxfRefusal refusal : enumValues<DxfRefusal>()) {
        if (message == dxfRefusalText(refusal))
            return message;
    }
    return kDxfAdvice;
}

// Most failures map straight from their code. Only the DWG and DXF cases also read the message,
// because there it can hold a more exact reason than the code.
QString floorPlanText(const FloorPlanImportException &error)
{
    switch (error.failure()) {
    case FloorPlanImportFailure::emptyFile:
        return QStringLiteral("Izbrana datoteka je prazna.");
    case FloorPlanImportFailure::fileTooLarge:
        return QStringLiteral("Tloris presega omejitev 100 MB.");
    case FloorPlanImportFailure::unsupportedFormat:
        return QStringLiteral("Oblika tlorisa ni podprta. Uporabi sliko, PDF ali ASCII DXF.");
    case FloorPlanImportFailure::unsupportedDwg:
        // A DWG named as DXF says so; one named as DWG knows it.
        if (error.message() == dxfRefusalText(DxfRefusal::dwg))
            return error.message();
        return QStringLiteral("Datoteko DWG v programu CAD izvozi kot PDF ali ASCII DXF in ponovi uvoz.");
    case FloorPlanImportFailure::unsupportedDxf:
        // The code says only that the DXF was refused; the reason is in the message, so dxfText()
        // decides whether that may be shown.
        return dxfText(error.message());
    case FloorPlanImportFailure::unreadableFile:
        return QStringLiteral("Tlorisa ni mogoče prebrati. Preveri datoteko ali jo ponovno izvozi kot PDF.");
    case FloorPlanImportFailure::passwordProtectedPdf:
        return QStringLiteral("PDF je zaščiten z geslom. Shrani ga brez gesla in ponovi uvoz.");
    case FloorPlanImportFailure::drawingTooComplex:
        return QStringLiteral("DXF je preveč zapleten za predogled. Izvozi ga kot PDF ali ga poenostavi.");
    case FloorPlanImportFailure::pdfPageTooComplex:
        return QStringLiteral("PDF stran je preveč zapletena za uvoz. Izvozi jo kot sliko ali jo poenostavi.");
    case FloorPlanImportFailure::pdfTooComplex:
        return pdfTooComplexText();
    }
    return genericText();
}

} // namespace

// Exported separately so that code handling a proxy login on its own can show the same sentence as
// viewerErrorMessage().
QString viewerProxyRefusedText()
{
    return QStringLiteral("Posredniški strežnik (proxy) je zavrnil prijavo. Preveri uporabniško ime in geslo za proxy.");
}

QString viewerProxyConnectionRefusedText()
{
    return QStringLiteral(
        "Posredniški strežnik (proxy) je zavrnil povezavo. Preveri nastavitve proxyja ali se obrni na skrbnika omrežja.");
}

// Tells a refused proxy login, where the user should check the name and password, from a
// connection the proxy itself refused, where the settings or the network administrator matter.
// None means the error is neither, and the caller goes on with its other cases.
std::optional<QString> viewerProxyRefusalText(const std::exception &error)
{
    if (isViewerProxyRefusal(error))
        return viewerProxyRefusedText();
    if (isViewerProxyConnectionRefusal(error))
        return viewerProxyConnectionRefusedText();
    return std::nullopt;
}

// For callers that hold a stored exception. Rethrowing is the way to reach the object behind an
// exception_ptr; a null pointer is tested first because rethrowing it is undefined. Null, and
// anything not derived from std::exception, gives none.
std::optional<QString> viewerProxyRefusalText(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        // Caught by reference, so the object keeps its dynamic type and the checks in the other
        // overload can recognise it.
        return viewerProxyRefusalText(failure);
    } catch (...) {
    }
    return std::nullopt;
}

namespace {

// Shared by cloud loads that were unavailable, socket and HTTP protocol failures, HTTP status
// errors and retryable sign-in errors, so these read alike to the user.
QString connectionText()
{
    return QStringLiteral("Povezava s strežnikom ni uspela. Preveri internetno povezavo in poskusi znova.");
}

// Works from the issue because the exception's message is only a technical name such as
// "ViewerCloudLoadException(integrity)", which must not be shown.
QString cloudLoadText(ViewerCloudLoadIssue issue)
{
    switch (issue) {
    case ViewerCloudLoadIssue::signInRequired:
        return QStringLiteral("Prijava ni uspela ali je potekla. Preveri povezavo in se ponovno prijavi.");
    case ViewerCloudLoadIssue::accountBlocked:
        return QStringLiteral("Zorvel račun je blokiran ali trenutno ni na voljo.");
    case ViewerCloudLoadIssue::unavailable:
        return connectionText();
    case ViewerCloudLoadIssue::integrity:
        return QStringLiteral("Podatki niso veljavni ali jih ni mogoče prebrati. Preveri izbrano datoteko in vnos.");
    // Has no sentence of its own and leaves the switch for the generic text, as does a value
    // outside the enumerators.
    case ViewerCloudLoadIssue::unexpected:
        break;
    }
    return genericText();
}

// Recognises sign-in failures by fragments of the service's English message. Comparison is on a
// lower-case copy, so "Invalid login credentials" matches "invalid login" and gives the wrong
// e-mail or password text. Fragments added here must be lower case or they never match. The first
// match wins, and a message with none of them gets the general sign-in sentence.
QString authenticationText(const QString &message)
{
    const QString lowered = message.toLower();
    // Captures the lowered copy by reference, which is fine as the lambda does not outlive this
    // function.
    const auto holds = [&lowered](const char16_t *part) { return lowered.contains(QStringView(part)); };
    if (holds(u"invalid login") || holds(u"invalid credentials"))
        return QStringLiteral("E-pošta ali geslo ni pravilno. Preveri vnos in poskusi znova.");
    if (holds(u"email not confirmed"))
        return QStringLiteral("Najprej potrdi e-poštni naslov s povezavo v prejetem sporočilu.");
    if (holds(u"already registered") || holds(u"already been registered"))
        return QStringLiteral("Račun s tem e-poštnim naslovom že obstaja. Izberi prijavo.");
    if (holds(u"rate limit") || holds(u"too many"))
        return QStringLiteral("Preveč poskusov v kratkem času. Počakaj nekaj minut in poskusi znova.");
    return QStringLiteral("Prijava ni uspela ali je potekla. Preveri povezavo in se ponovno prijavi.");
}

// The codes are PostgreSQL SQLSTATE values: 42501 is missing privilege, 40001 a serialization
// failure and 23505 a unique violation. The last two share a text because both mean that other
// data got in first and a refresh is needed. An absent code equals none of them and falls to the
// last sentence.
QString tableText(const std::optional<QString> &code)
{
    if (code == u"42501")
        return QStringLiteral("Za to dejanje nimaš dovoljenja. Preveri prijavljeni račun in dostop do projekta.");
    if (code == u"40001" || code == u"23505")
        return QStringLiteral("Podatki so se med shranjevanjem spremenili. Osveži projekt in poskusi znova.");
    return QStringLiteral("Podatkov trenutno ni mogoče naložiti ali shraniti. Poskusi znova pozneje.");
}

// The status is an HTTP status kept as text, so it is compared with strings. An absent one, or one
// not listed such as "500", gives the download sentence that viewerCloudDownloadFailedText() also
// offers to other code.
QString storageText(const std::optional<QString> &statusCode)
{
    if (statusCode == u"401" || statusCode == u"403")
        return QStringLiteral("Dostop do datoteke ni dovoljen. Preveri prijavljeni račun in dostop do projekta.");
    if (statusCode == u"404")
        return QStringLiteral("Datoteka v oblaku ni več na voljo. Osveži projekt.");
    if (statusCode == u"413")
        return QStringLiteral("Datoteka presega dovoljeno velikost za prenos.");
    return viewerCloudDownloadFailedText();
}

// A file error with its OS error number, when the system reported one.
struct FileError
{
    std::optional<int> osErrorCode;
};

// The result has two levels. An empty outer value means that this is not a file error at all; a
// FileError with an empty number means a file error whose cause is unknown, which still gets a
// file sentence.
std::optional<FileError> fileErrorOf(const std::exception &error)
{
    if (const auto *fileSystem = dynamic_cast<const FileSystemException *>(&error))
        return FileError { fileSystem->osErrorCode() };
    if (const auto *standard = dynamic_cast<const std::filesystem::filesystem_error *>(&error)) {
        const std::error_code &code = standard->code();
        // An error number means something only within its category. Values of other categories are
        // dropped, since the same integer there could be mistaken for an unrelated errno value
        // such as ENOENT.
        const bool isErrno = code.category() == std::generic_category() || code.category() == std::system_category();
        // A zero code converts to false and means no error, so it too leaves the number empty. A
        // filesystem_error carrying EACCES keeps it, and fileErrorText() then answers with the
        // access sentence.
        return FileError { code && isErrno ? std::optional<int>(code.value()) : std::nullopt };
    }
    return std::nullopt;
}

// Joins the program's own format exception with the JSON library's parse error, so that malformed
// input reads the same whichever of them noticed it.
bool isFormatError(const std::exception &error)
{
    return dynamic_cast<const FormatException *>(&error) != nullptr
        || dynamic_cast<const nlohmann::json::parse_error *>(&error) != nullptr;
}

// Counts the standard invalid_argument and out_of_range as argument errors too; other standard
// logic errors are not included.
bool isArgumentError(const std::exception &error)
{
    return dynamic_cast<const ArgumentError *>(&error) != nullptr
        || dynamic_cast<const std::invalid_argument *>(&error) != nullptr
        || dynamic_cast<const std::out_of_range *>(&error) != nullptr;
}

// The message of a format, file, state or argument error; none for every other error and for an
// empty message. The message of a file error never includes its path or OS error.
std::optional<QString> messageOf(const std::exception &error)
{
    std::optional<QString> message;
    if (const auto *model = dynamic_cast<const ModelException *>(&error)) {
        // Other model exceptions yield no message even though they have one. That keeps texts not
        // meant for the user out of the table lookup.
        if (isFormatError(error) || isArgumentError(error) || dynamic_cast<const StateError *>(&error)
            || dynamic_cast<const FileSystemException *>(&error))
            message = model->message();
    } else if (isFormatError(error) || isArgumentError(error)) {
        // Standard exceptions have only what(), read here as UTF-8. A
        // std::filesystem::filesystem_error does not come this way, as it is neither a format nor
        // an argument error; its error number decides later.
        message = QString::fromUtf8(error.what());
    }
    // An empty text is turned into none, so the caller needs to test only one condition.
    if (message && message->isEmpty())
        message.reset();
    return message;
}

// Tries exact matches first and patterns last. None means the text is unknown; the caller must
// then choose by type and not show it.
std::optional<QString> textForMessage(const QString &message)
{
    const auto translated = translations().constFind(message);
    if (translated != translations().cend())
        return *translated;
    if (passThroughMessages().contains(message))
        return message;
    // These messages have a variable middle part, so they cannot be in the tables. "Fotografija A:
    // Kontrolna vsota se ne ujema." passes both the start and the end test and becomes one fixed
    // sentence without the name. "Fotografija je prazna." starts the same way but was already
    // returned above as a pass-through message.
    if (message.startsWith(u"Fotografija ")
        && (message.endsWith(u"Kontrolna vsota se ne ujema.") || message.endsWith(u"Velikost datoteke se ne ujema.")))
        return QStringLiteral(
            "Fotografija se je po preverjanju projekta spremenila. Ponovno odpri preverjeno kopijo projekta.");
    // The wording is sought anywhere after the start because more text may follow it. The trailing
    // space in the prefix requires something after the word "fotografije".
    if (message.startsWith(u"Dimenzije fotografije ") && message.contains(u"se ne ujemajo s podatki projekta"))
        return QStringLiteral(
            "Dimenzije fotografije se ne ujemajo s podatki projekta. Ponovno odpri preverjeno kopijo projekta.");
    return std::nullopt;
}

// Linux errno categories: not found, access denied, disk full.
QString fileErrorText(std::optional<int> osErrorCode)
{
    // A missing number becomes 0, which matches no case below, so it takes the default sentence
    // about reading or saving.
    switch (osErrorCode.value_or(0)) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("Datoteka ali mapa ne obstaja več. Ponovno jo izberi.");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("Dostop do datoteke ali mape ni dovoljen. Izberi drugo mesto ali preveri dovoljenja.");
    // A full disk and a used-up quota share a sentence, since freeing space helps with both.
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Na disku ni dovolj prostora. Sprosti prostor in poskusi znova.");
    default:
        return QStringLiteral("Datoteke ni mogoče prebrati ali shraniti. Preveri izbrano mesto in dostop.");
    }
}

// Declared ahead because the two overloads call each other: the one below passes a wrapped
// exception here, and this one rethrows it and goes back with the object.
QString messageFor(const std::exception_ptr &error, int unwrapDepth);

// The first case that applies, in a fixed order.
QString messageFor(const std::exception &error, int unwrapDepth)
{
    // A worker's exception that was not a QException arrives wrapped; its inner error decides.
    if (const auto *unhandled = dynamic_cast<const QUnhandledException *>(&error)) {
        // The depth limits the mutual recursion. Starting from 0, four nested wrappers are opened,
        // at depths 0 to 3; a fifth arrives at depth 4 and gets the generic text. A wrapper
        // holding no exception does so at once.
        if (unhandled->exception() && unwrapDepth < 4)
            return messageFor(unhandled->exception(), unwrapDepth + 1);
        return genericText();
    }

    // For this case and the head conflict after it the type says everything, so the exception's
    // message is not read.
    if (dynamic_cast<const ViewerAccountRequiredException *>(&error))
        return QStringLiteral(
            "Za urejanje in objavo v oblaku se prijavi v Zorvel račun in počakaj, da strežnik potrdi prijavo.");
    if (dynamic_cast<const ViewerCloudHeadConflictException *>(&error))
        return QStringLiteral("Projekt se je med nalaganjem spremenil na drugi napravi. Naloži najnovejšo različico "
                              "in preveri svoje spremembe.");
    if (const auto *cardImage = dynamic_cast<const ViewerCloudProjectCardImageConflictException *>(&error)) {
        // Both answers ask for a refresh and a new choice of image; the flag only decides whether
        // the project or just its picture is named as changed.
        return cardImage->headChanged()
            ? QStringLiteral("Projekt je bil posodobljen na drugi napravi. Osveži projekt in ponovno izberi sliko.")
            : QStringLiteral(
                "Slika projekta se je spremenila na drugi napravi. Osveži projekt in ponovno izberi sliko.");
    }
    // Failures whose message is already the user's text.
    if (dynamic_cast<const ViewerTeamException *>(&error) || dynamic_cast<const ViewerAdminException *>(&error)
        || dynamic_cast<const ViewerAccountAdminException *>(&error)
        || dynamic_cast<const ViewerAppInvitationException *>(&error)
        || dynamic_cast<const ViewerCloudCaptureMoveConflictException *>(&error)
        || dynamic_cast<const ViewerCloudCaptureMoveUncertainException *>(&error)
        || dynamic_cast<const ViewerCloudCaptureMoveNotDispatchedException *>(&error))
        return static_cast<const ModelException &>(error).message();
    // Kept apart from the group above because this exception's message names the issue and is not
    // user text.
    if (const auto *load = dynamic_cast<const ViewerCloudLoadException *>(&error))
        return cloudLoadText(load->issue());
    if (const auto *package = dynamic_cast<const ViewerPackageException *>(&error))
        return packageText(package->failure());
    if (const auto *floorPlan = dynamic_cast<const FloorPlanImportException *>(&error))
        return floorPlanText(*floorPlan);
    if (dynamic_cast<const ViewerTimeoutException *>(&error))
        return QStringLiteral("Čas za odgovor je potekel. Preveri internetno povezavo in poskusi znova.");
    // Asked before the network and HTTP status cases, so that an error that also fits one of those
    // still names the proxy and does not blame the internet connection.
    if (std::optional<QString> proxy = viewerProxyRefusalText(error))
        return *proxy;
    if (const auto *network = dynamic_cast<const ViewerNetworkException *>(&error)) {
        // Other failures of the HTTP client go on to the generic sentence.
        if (network->failure() == ViewerNetworkFailure::socket
            || network->failure() == ViewerNetworkFailure::httpProtocol)
            return connectionText();
        // Has its own sentence because a wrong computer clock makes valid certificates look
        // expired or not yet valid, which checking the connection alone would not reveal.
        if (network->failure() == ViewerNetworkFailure::tlsHandshake)
            return QStringLiteral(
                "Varne povezave ni mogoče vzpostaviti. Preveri povezavo ter datum in uro računalnika.");
    }
    if (dynamic_cast<const ViewerHttpStatusException *>(&error))
        return connectionText();
    if (const auto *authentication = dynamic_cast<const AuthException *>(&error)) {
        // A retryable sign-in failure is treated as a connection problem before its text is looked
        // at, so the user is not told to check a password that may be right.
        if (authentication->retryable())
            return connectionText();
        return authenticationText(authentication->message());
    }
    if (const auto *table = dynamic_cast<const PostgrestException *>(&error))
        return tableText(table->code());
    if (const auto *storage = dynamic_cast<const StorageException *>(&error))
        return storageText(storage->statusCode());

    // Must precede the file and format cases below: a known message says more than the type does.
    // An unknown one is dropped here and the error goes on to the next checks.
    if (const std::optional<QString> message = messageOf(error)) {
        if (std::optional<QString> text = textForMessage(*message))
            return *std::move(text);
    }
    // Reached by file errors whose message was empty or unknown, and by standard filesystem
    // errors, for which messageOf() returns none.
    if (const std::optional<FileError> fileError = fileErrorOf(error))
        return fileErrorText(fileError->osErrorCode);
    // State errors are left out: one with an unknown message is not about the user's input, so it
    // goes on to the generic text.
    if (isFormatError(error) || isArgumentError(error))
        return QStringLiteral("Podatki niso veljavni ali jih ni mogoče prebrati. Preveri izbrano datoteko in vnos.");
    if (dynamic_cast<const ViewerWindowHostException *>(&error))
        return QStringLiteral("Dejanja v sistemu Windows ni bilo mogoče dokončati. Poskusi znova.");
    return genericText();
}

// Restores the exception object from the pointer so that its dynamic type can be tested. The depth
// is passed on unchanged; only opening a wrapper raises it.
QString messageFor(const std::exception_ptr &error, int unwrapDepth)
{
    if (!error)
        return genericText();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        // An exception thrown while this handler runs is not caught by the handler below it; it
        // leaves the function and is caught in viewerErrorMessage().
        return messageFor(exception, unwrapDepth);
    } catch (...) {
        return genericText();
    }
}

} // namespace

// The entry point for stored exceptions; a null pointer is allowed and gives the generic text.
// Choosing a message allocates strings and calls other code that may throw, so failures there are
// caught and replaced by the generic text, which lets error handlers call this without guarding
// it.
QString viewerErrorMessage(const std::exception_ptr &error) noexcept
{
    try {
        return messageFor(error, 0);
    } catch (...) {
        return genericText();
    }
}

// For callers already inside a catch block. The exception is taken by reference, because a copy to
// std::exception would cut off the derived type on which every check depends.
QString viewerErrorMessage(const std::exception &error) noexcept
{
    try {
        return messageFor(error, 0);
    } catch (...) {
        return genericText();
    }
}

// Public so that download code can show exactly the sentence storageText() falls back to.
QString viewerCloudDownloadFailedText()
{
    return QStringLiteral("Datoteke trenutno ni mogoče prenesti. Preveri povezavo in poskusi znova.");
}
