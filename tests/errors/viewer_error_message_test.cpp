/*
 * Pins the exact Slovenian text that viewerErrorMessage returns for an error, chosen by its type,
 * code or message. Small builders wrap exceptions in std::exception_ptr, and cases() pairs them
 * with the expected text. The first test sends each pair through the exception_ptr overload and,
 * where a std::exception can be caught, through the overload that takes a reference. The second
 * test feeds in Slovenian service messages and expects them back unchanged. Several pairs hold two
 * clues that point to different texts, and the expected one tells which clue wins.
 */
#include "src/errors/viewer_error_message.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"
#include "src/package/viewer_package_exception.h"

#include <QException>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

// Makes an exception from a message alone, so a row shows what the type and the wording decide
// together. "Dimension anchors are invalid." is translated for FormatException and ArgumentError,
// but gives kGeneric for TypeError. E must be constructible from a QString.
template <typename E> std::exception_ptr error(const char16_t *message)
{
    // fromUtf16 gets no length and reads up to the terminating zero, so u"" becomes an empty
    // QString; the rows without a message depend on this.
    return std::make_exception_ptr(E(QString::fromUtf16(message)));
}

// Makes a file error with two clues, the message and an optional OS error number. With ENOENT,
// "Cannot open file" gives kNotFound, while "The source photograph is empty." gives its
// translation: a known message wins over the number. std::nullopt means that the error has no
// number, which is not the same as number 0.
std::exception_ptr fileError(const char16_t *message, std::optional<int> osErrorCode)
{
    // The path is in none of the expected texts, so a result that included it would fail the exact
    // comparison.
    return std::make_exception_ptr(
        FileSystemException(QString::fromUtf16(message), QStringLiteral("/home/ana/projekt.zorvel"), osErrorCode));
}

// Varies the failure kind and keeps the message fixed. The package rows expect different texts for
// this one message, so the kind has to make the difference.
std::exception_ptr packageError(ViewerPackageFailure failure)
{
    return std::make_exception_ptr(ViewerPackageException(failure, QStringLiteral("Manifest is missing.")));
}

// Works like packageError, for floor plans. The kinds are fine-grained because the advice differs:
// a DXF drawing that is too complex should be exported as PDF, a PDF page that is too complex as
// an image.
std::exception_ptr floorPlanError(FloorPlanImportFailure failure)
{
    return std::make_exception_ptr(FloorPlanImportException(failure, QStringLiteral("Floor plan failed.")));
}

// Keeps the message fixed so that the network kind decides. Kinds and texts are not one to one:
// socket and httpProtocol share kConnection, tlsHandshake has its own advice about the computer's
// clock, and tls and client end in kGeneric. proxyRefused must give the same text when an
// AuthException carries it, which the ProxyRefusedSignIn row checks.
std::exception_ptr networkError(ViewerNetworkFailure failure)
{
    return std::make_exception_ptr(ViewerNetworkException(failure, QStringLiteral("Connection refused")));
}

// Makes a database error in which only the code varies. The codes are SQLSTATE values: 42501 is
// insufficient privilege, 40001 a serialization failure and 23505 a unique violation. An error
// without a code shares kDataGeneric with codes such as P0001.
std::exception_ptr tableError(std::optional<QString> code)
{
    // The wording must not decide: with code P0001 the message still says "permission denied", yet
    // the expected text is kDataGeneric and not kNoPermission.
    return std::make_exception_ptr(PostgrestException(QStringLiteral("permission denied"), std::move(code)));
}

// Makes a storage error in which only the status varies. The status is text holding an HTTP status
// number: 401 and 403 share kStorageDenied, 404 and 413 have their own texts, and 500 or no status
// at all ends in kStorageGeneric.
std::exception_ptr storageError(std::optional<QString> status)
{
    // This wording fits status 404 but also goes with 403 and 500, so a choice made by message
    // would give those rows the wrong text.
    return std::make_exception_ptr(StorageException(QStringLiteral("Object not found"), std::move(status)));
}

// Lets the JSON parser throw, so the row gets the exception type and message that the library
// itself produces and not an imitation.
std::exception_ptr jsonParseError()
{
    try {
        // A lone opening brace is an unfinished object, so parse throws and nothing is assigned.
        [[maybe_unused]] const auto parsed = nlohmann::json::parse("{");
    } catch (...) {
        // current_exception has to be called while the handler is active; the returned pointer
        // then keeps the exception alive after the function ends.
        return std::current_exception();
    }
    // Reached only if the parser accepted the text. A null pointer gives kGeneric, so the
    // JsonParseError row, which expects kInvalidData, would fail and not pass unnoticed.
    return nullptr;
}

// Puts an exception inside the wrapper that Qt Concurrent uses to carry foreign exceptions out of
// a worker thread. The text must come from the inner error: a wrapped ViewerTimeoutException
// expects the timeout text, while a wrapper made without an inner error expects kGeneric.
std::exception_ptr wrappedInUnhandled(std::exception_ptr inner)
{
    return std::make_exception_ptr(QUnhandledException(std::move(inner)));
}

// One row of the table. Both texts point to string literals, which live as long as the program, so
// a row frees nothing; copies of a row share one exception object.
struct Case
{
    // Goes into the failure trace. Nothing checks that it is unique, but a repeated name would no
    // longer point to one row.
    const char *name;
    // May be null: the NullError row covers a call made without an error.
    std::exception_ptr error;
    // The whole text, held as UTF-16 so that letters such as č and š do not depend on the
    // compiler's narrow character set.
    const char16_t *expected;
};

// The last resort, where neither type, code nor message gives better advice: a StateError with an
// unknown message, a std::runtime_error, a thrown int, a null pointer. TypeError ends here even
// with a message that is translated for other types.
const char16_t *const kGeneric
    = u"Dejanja ni bilo mogoče dokončati. Poskusi znova; če se težava ponovi, ponovno odpri aplikacijo.";
// Expected for a FormatException or ArgumentError whose message is not known, and also for
// std::invalid_argument, std::out_of_range and JSON parse errors. A StateError with an unknown
// message ends in kGeneric instead, so the two fallbacks must stay apart. A cloud load with the
// integrity issue shares this text.
const char16_t *const kInvalidData
    = u"Podatki niso veljavni ali jih ni mogoče prebrati. Preveri izbrano datoteko in vnos.";
// Stands for both ENOENT and ENOTDIR. A std::filesystem::filesystem_error with
// no_such_file_or_directory must give it too, so the standard library's errors need their code
// read just like a FileSystemException.
const char16_t *const kNotFound = u"Datoteka ali mapa ne obstaja več. Ponovno jo izberi.";
// EACCES, EPERM and EROFS lead here. A read-only file system is not a matter of permissions, but
// the advice to choose another place fits it as well.
const char16_t *const kAccessDenied
    = u"Dostop do datoteke ali mape ni dovoljen. Izberi drugo mesto ali preveri dovoljenja.";
// ENOSPC is a full disk and EDQUOT a used-up quota; in both cases the user has to free space.
const char16_t *const kDiskFull = u"Na disku ni dovolj prostora. Sprosti prostor in poskusi znova.";
// Fallback for file errors, when the number has no text of its own, as with EIO, or when there is
// no number. It is more specific than kGeneric, so a file error has to be recognised by type
// first.
const char16_t *const kFileGeneric = u"Datoteke ni mogoče prebrati ali shraniti. Preveri izbrano mesto in dostop.";
// Shared by failures in which the server gave no usable answer. The AuthOutage row joins "Invalid
// login credentials" with status 503 and still expects this text: an outage has to be recognised
// before the message is read, or a user with the right password would be told that it is wrong.
// The HttpStatusPage row shows that even status 200 counts as a failed connection when it arrives
// as a ViewerHttpStatusException.
const char16_t *const kConnection = u"Povezava s strežnikom ni uspela. Preveri internetno povezavo in poskusi znova.";
// Matched by part of the message and without regard to case: "INVALID LOGIN" and "invalid
// credentials given" both lead here.
const char16_t *const kWrongCredentials = u"E-pošta ali geslo ni pravilno. Preveri vnos in poskusi znova.";
// Wins over kTooManyAttempts. "Email not confirmed; rate limit reached" holds both clues, and
// waiting does not help while the address is unconfirmed, so this check has to come first.
const char16_t *const kConfirmEmail = u"Najprej potrdi e-poštni naslov s povezavo v prejetem sporočilu.";
// Two wordings must be recognised, "User already registered" and "has already been registered". A
// single search for "already registered" would miss the second, because "been" stands in between.
const char16_t *const kAlreadyRegistered = u"Račun s tem e-poštnim naslovom že obstaja. Izberi prijavo.";
// Either clue is enough, "rate limit" or "too many", in capitals or not.
const char16_t *const kTooManyAttempts = u"Preveč poskusov v kratkem času. Počakaj nekaj minut in poskusi znova.";
// Fallback for sign-in errors, including one with an empty message and one for a missing session.
// A cloud load that reports signInRequired shares it, so the user reads the same advice on both
// paths.
const char16_t *const kSignInFailed = u"Prijava ni uspela ali je potekla. Preveri povezavo in se ponovno prijavi.";
const char16_t *const kNoPermission
    = u"Za to dejanje nimaš dovoljenja. Preveri prijavljeni račun in dostop do projekta.";
// A serialization failure and a unique violation share this text, since for both the advice is to
// refresh the project before trying again.
const char16_t *const kDataChanged = u"Podatki so se med shranjevanjem spremenili. Osveži projekt in poskusi znova.";
// Fallback for table errors with another code or none.
const char16_t *const kDataGeneric = u"Podatkov trenutno ni mogoče naložiti ali shraniti. Poskusi znova pozneje.";
// Not the same as kAccessDenied: that text is about a place on the computer and suggests choosing
// another, this one is about a cloud file and the account that is signed in.
const char16_t *const kStorageDenied
    = u"Dostop do datoteke ni dovoljen. Preveri prijavljeni račun in dostop do projekta.";
// Fallback for storage errors; the user gets the same advice for a server error as for an error
// without a status.
const char16_t *const kStorageGeneric = u"Datoteke trenutno ni mogoče prenesti. Preveri povezavo in poskusi znova.";
// Expected for a StateError here, while the Translated18 and Translated19 rows spell out the same
// sentence for FormatException. A change of wording has to be made in those rows too.
const char16_t *const kSettingsUnreadable = u"Shranjenih nastavitev ni mogoče prebrati. Ponastavi nastavitve.";
// Expected for messages with a photo's file name in the middle, which cannot be looked up whole:
// the parts around the name have to be recognised. A checksum mismatch in a file error and a size
// mismatch in a FormatException both lead here. The ending must match exactly: with one blank
// after the full stop the message is no longer recognised, and ENOENT gives kNotFound.
const char16_t *const kPhotoChanged
    = u"Fotografija se je po preverjanju projekta spremenila. Ponovno odpri preverjeno kopijo projekta.";

// Builds the table anew on each call. Because it is a function and not a global, the exceptions
// are made and the JSON parser runs inside the test; an exception that escaped during static
// initialisation would end the program before a test could start.
std::vector<Case> cases()
{
    // Rows do not affect each other, so their order is free; the groups follow the source of the
    // error. Where a row holds two clues, keep both when editing it, or it stops checking
    // precedence: PassedThroughBeforeOsError joins a Slovenian message with ENOENT and expects the
    // message. PhotoDimensions expects the file name and "(4000 × 3000)" to be dropped and advice
    // added, while the Writer rows expect their message back unchanged. EDQUOT comes from POSIX
    // and not from standard C++, so the table needs a platform that defines it.
    return {
        // The program's own failure kinds.
        { "AccountRequired", std::make_exception_ptr(ViewerAccountRequiredException()),
            u"Za urejanje in objavo v oblaku se prijavi v Zorvel račun in počakaj, da strežnik potrdi prijavo." },
        { "HeadConflict", std::make_exception_ptr(ViewerCloudHeadConflictException()),
            u"Projekt se je med nalaganjem spremenil na drugi napravi. Naloži najnovejšo različico in preveri svoje "
            u"spremembe." },
        { "CardImageHeadChanged", std::make_exception_ptr(ViewerCloudProjectCardImageConflictException(true)),
            u"Projekt je bil posodobljen na drugi napravi. Osveži projekt in ponovno izberi sliko." },
        { "CardImageChanged", std::make_exception_ptr(ViewerCloudProjectCardImageConflictException(false)),
            u"Slika projekta se je spremenila na drugi napravi. Osveži projekt in ponovno izberi sliko." },
        { "PackageInvalidFile", packageError(ViewerPackageFailure::invalidFile),
            u"Datoteke projekta ni mogoče prebrati. Preveri, ali obstaja in je prenos končan." },
        { "PackageUnsupportedFormat", packageError(ViewerPackageFailure::unsupportedFormat),
            u"Oblika projekta ni podprta. Izberi datoteko .zorvel in preveri posodobitve Viewerja." },
        { "PackageUnsafeArchive", packageError(ViewerPackageFailure::unsafeArchive),
            u"Paket projekta ni varen za odpiranje. Pridobi novo kopijo projekta." },
        { "PackageLimitsExceeded", packageError(ViewerPackageFailure::limitsExceeded),
            u"Paket projekta presega dovoljeno velikost ali število fotografij. Izvozi manjši projekt." },
        { "PackageIntegrityMismatch", packageError(ViewerPackageFailure::integrityMismatch),
            u"Preverjanje celovitosti projekta ni uspelo. Datoteka je poškodovana ali nepopolna; prenesi novo "
            u"kopijo." },
        { "FloorPlanEmptyFile", floorPlanError(FloorPlanImportFailure::emptyFile), u"Izbrana datoteka je prazna." },
        { "FloorPlanTooLarge", floorPlanError(FloorPlanImportFailure::fileTooLarge),
            u"Tloris presega omejitev 100 MB." },
        { "FloorPlanUnsupportedFormat", floorPlanError(FloorPlanImportFailure::unsupportedFormat),
            u"Oblika tlorisa ni podprta. Uporabi sliko, PDF ali ASCII DXF." },
        { "FloorPlanDwg", floorPlanError(FloorPlanImportFailure::unsupportedDwg),
            u"Datoteko DWG v programu CAD izvozi kot PDF ali ASCII DXF in ponovi uvoz." },
        { "FloorPlanDxf", floorPlanError(FloorPlanImportFailure::unsupportedDxf),
            u"Datoteko DXF izvozi kot ASCII DXF z elementi 2D ali kot PDF." },
        { "FloorPlanUnreadable", floorPlanError(FloorPlanImportFailure::unreadableFile),
            u"Tlorisa ni mogoče prebrati. Preveri datoteko ali jo ponovno izvozi kot PDF." },
        { "FloorPlanPasswordProtectedPdf", floorPlanError(FloorPlanImportFailure::passwordProtectedPdf),
            u"PDF je zaščiten z geslom. Shrani ga brez gesla in ponovi uvoz." },
        { "FloorPlanDrawingTooComplex", floorPlanError(FloorPlanImportFailure::drawingTooComplex),
            u"DXF je preveč zapleten za predogled. Izvozi ga kot PDF ali ga poenostavi." },
        { "FloorPlanPdfPageTooComplex", floorPlanError(FloorPlanImportFailure::pdfPageTooComplex),
            u"PDF stran je preveč zapletena za uvoz. Izvozi jo kot sliko ali jo poenostavi." },
        { "FloorPlanPdfTooComplex", floorPlanError(FloorPlanImportFailure::pdfTooComplex),
            u"PDF je preveč zapleten za uvoz. Stran s tlorisom izvozi kot sliko ali kot preprostejši PDF." },

        // Network.
        { "Timeout", std::make_exception_ptr(ViewerTimeoutException()),
            u"Čas za odgovor je potekel. Preveri internetno povezavo in poskusi znova." },
        { "Socket", networkError(ViewerNetworkFailure::socket), kConnection },
        { "HttpProtocol", networkError(ViewerNetworkFailure::httpProtocol), kConnection },
        { "TlsHandshake", networkError(ViewerNetworkFailure::tlsHandshake),
            u"Varne povezave ni mogoče vzpostaviti. Preveri povezavo ter datum in uro računalnika." },
        { "OtherTls", networkError(ViewerNetworkFailure::tls), kGeneric },
        { "OtherHttpClient", networkError(ViewerNetworkFailure::client), kGeneric },
        { "ProxyRefused", networkError(ViewerNetworkFailure::proxyRefused),
            u"Posredniški strežnik (proxy) je zavrnil prijavo. Preveri uporabniško ime in geslo za proxy." },
        { "ProxyRefusedSignIn",
            std::make_exception_ptr(AuthException::noAnswer(QStringLiteral("407"), ViewerNetworkFailure::proxyRefused)),
            u"Posredniški strežnik (proxy) je zavrnil prijavo. Preveri uporabniško ime in geslo za proxy." },

        // The back end.
        { "AuthInvalidLogin", error<AuthException>(u"Invalid login credentials"), kWrongCredentials },
        { "AuthInvalidLoginInCapitals", error<AuthException>(u"INVALID LOGIN"), kWrongCredentials },
        { "AuthInvalidCredentials", error<AuthException>(u"invalid credentials given"), kWrongCredentials },
        { "AuthEmailNotConfirmed", error<AuthException>(u"Email not confirmed"), kConfirmEmail },
        { "AuthConfirmationBeforeRateLimit", error<AuthException>(u"Email not confirmed; rate limit reached"),
            kConfirmEmail },
        { "AuthAlreadyRegistered", error<AuthException>(u"User already registered"), kAlreadyRegistered },
        { "AuthAlreadyBeenRegistered",
            error<AuthException>(u"A user with this email address has already been registered"), kAlreadyRegistered },
        { "AuthRateLimit", error<AuthException>(u"Email Rate Limit exceeded"), kTooManyAttempts },
        { "AuthTooMany", error<AuthException>(u"TOO MANY requests"), kTooManyAttempts },
        { "AuthOther", error<AuthException>(u"Refresh token not found"), kSignInFailed },
        { "AuthWithoutMessage", error<AuthException>(u""), kSignInFailed },
        { "AuthOutage",
            std::make_exception_ptr(AuthException(QStringLiteral("Invalid login credentials"), 503,
                QStringLiteral("503"), true)),
            kConnection },
        { "AuthSessionMissing", std::make_exception_ptr(AuthException::sessionMissing()), kSignInFailed },
        { "HttpStatusPage",
            std::make_exception_ptr(ViewerHttpStatusException(
                200, QUrl(QStringLiteral("https://abc.supabase.co/rest/v1/t")), QStringLiteral("Unexpected answer."))),
            kConnection },
        { "EdgeFunction",
            std::make_exception_ptr(ViewerEdgeFunctionException(500, nullptr, QStringLiteral("Edge function failed."))),
            kGeneric },

        // Cloud domain failures that carry their own text.
        { "TeamConflict", std::make_exception_ptr(ViewerTeamException(ViewerTeamFailure::conflict)),
            u"Podatki so se spremenili ali povabilo ni več veljavno. Osveži seznam." },
        { "AdminPermission", std::make_exception_ptr(ViewerAdminException(ViewerAdminFailure::permissionDenied)),
            u"Ta račun nima pravice za pregled uporabnikov." },
        { "AccountAdminTeamOwnership",
            std::make_exception_ptr(ViewerAccountAdminException(ViewerAccountAdminFailure::teamOwnership)),
            u"Izbris je onemogočen, ker je račun lastnik ekipe z drugimi aktivnimi člani." },
        { "AppInvitationUncertain",
            std::make_exception_ptr(ViewerAppInvitationException(ViewerAppInvitationFailure::uncertain)),
            u"Izida pošiljanja ni mogoče potrditi. Osveži seznam in preveri prejem. Povabilo se ne bo samodejno "
            u"poslalo znova." },
        { "AppInvitationSenderNotConfigured",
            std::make_exception_ptr(ViewerAppInvitationException(ViewerAppInvitationFailure::senderNotConfigured)),
            u"Pošiljatelj povabil še ni nastavljen. Potrebna je nastavitev pošiljanja." },
        { "CaptureMoveConflict", std::make_exception_ptr(ViewerCloudCaptureMoveConflictException()),
            u"Projekt se je med premikom spremenil. Osveži oba projekta." },
        { "CaptureMoveUncertain", std::make_exception_ptr(ViewerCloudCaptureMoveUncertainException()),
            u"Strežnik še ni potrdil rezultata premika." },
        { "CaptureMoveNotDispatched", std::make_exception_ptr(ViewerCloudCaptureMoveNotDispatchedException()),
            u"Dostopa ni bilo mogoče preveriti. Premik še ni bil poslan." },
        { "CloudLoadSignIn", std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::signInRequired)),
            kSignInFailed },
        { "CloudLoadUnavailable",
            std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable)), kConnection },
        { "CloudLoadIntegrity", std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::integrity)),
            kInvalidData },
        { "CloudLoadUnexpected",
            std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::unexpected)), kGeneric },
        { "TableNoPermission", tableError(QStringLiteral("42501")), kNoPermission },
        { "TableSerialization", tableError(QStringLiteral("40001")), kDataChanged },
        { "TableUniqueViolation", tableError(QStringLiteral("23505")), kDataChanged },
        { "TableOtherCode", tableError(QStringLiteral("P0001")), kDataGeneric },
        { "TableWithoutCode", tableError(std::nullopt), kDataGeneric },
        { "StorageUnauthorized", storageError(QStringLiteral("401")), kStorageDenied },
        { "StorageForbidden", storageError(QStringLiteral("403")), kStorageDenied },
        { "StorageNotFound", storageError(QStringLiteral("404")),
            u"Datoteka v oblaku ni več na voljo. Osveži projekt." },
        { "StorageTooLarge", storageError(QStringLiteral("413")), u"Datoteka presega dovoljeno velikost za prenos." },
        { "StorageServerError", storageError(QStringLiteral("500")), kStorageGeneric },
        { "StorageWithoutStatus", storageError(std::nullopt), kStorageGeneric },

        // Messages: the tables depend on the message, not on the kind of error.
        { "Translated1", error<FormatException>(u"The source photograph is empty."),
            u"Izvorna fotografija je prazna." },
        { "Translated2", error<FormatException>(u"The annotated PNG is empty."), u"Slika PNG z meritvami je prazna." },
        { "Translated3", error<FormatException>(u"The annotated PNG could not be encoded."),
            u"Slike PNG z meritvami ni bilo mogoče pripraviti." },
        { "Translated4", error<FormatException>(u"Select at least one photograph to export."),
            u"Za izvoz izberi vsaj eno fotografijo." },
        { "Translated5", error<FormatException>(u"Could not create a unique export folder."),
            u"Mape za izvoz ni bilo mogoče ustvariti. Izberi drugo mesto." },
        { "Translated6", error<FormatException>(u"Normalized coordinates must be finite values between 0 and 1."),
            u"Položaj oznake ni veljaven. Postavi jo znotraj fotografije." },
        { "Translated7", error<FormatException>(u"Dimension anchors are invalid."),
            u"Referenčne točke meritve niso veljavne. Preveri položaj merilne črte." },
        { "Translated8", error<FormatException>(u"Perspective corners must form a valid quadrilateral."),
            u"Štirje vogali morajo določati veljavno ravno površino. Preveri njihov vrstni red in položaj." },
        { "Translated9", error<FormatException>(u"A sketch layer is invalid."),
            u"Sloj ni veljaven. Preveri njegovo ime, barvo in prosojnost." },
        { "Translated10", error<FormatException>(u"Sketch layer custom color is invalid."),
            u"Barva sloja ni veljavna." },
        { "Translated11", error<FormatException>(u"Duplicate sketch layer id or name."),
            u"Sloj s tem imenom že obstaja. Uporabi drugo ime." },
        { "Translated12", error<FormatException>(u"A measurement document needs layers."),
            u"Fotografija mora imeti vsaj en sloj za meritve." },
        { "Translated13", error<FormatException>(u"A measurement line is invalid."),
            u"Merilna črta ni veljavna. Preveri položaj in izmerjeno vrednost." },
        { "Translated14", error<FormatException>(u"A text note is invalid."),
            u"Zapis ni veljaven. Preveri besedilo in položaj." },
        { "Translated15", error<FormatException>(u"A marker is invalid."),
            u"Oznaka ni veljavna. Preveri njeno ime in položaj." },
        { "Translated16", error<FormatException>(u"A sketch area is invalid."),
            u"Površina ni veljavna. Preveri njeno ime in vogale." },
        { "Translated17", error<FormatException>(u"Unsupported Viewer settings version."),
            u"Shranjene nastavitve niso podprte. Preveri posodobitve Viewerja." },
        { "Translated18", error<FormatException>(u"Viewer settings are invalid."),
            u"Shranjenih nastavitev ni mogoče prebrati. Ponastavi nastavitve." },
        { "Translated19", error<FormatException>(u"Viewer settings are too large."),
            u"Shranjenih nastavitev ni mogoče prebrati. Ponastavi nastavitve." },
        { "TranslatedStateError", error<StateError>(u"Viewer settings are too large."), kSettingsUnreadable },
        { "TranslatedArgumentError", error<ArgumentError>(u"Dimension anchors are invalid."),
            u"Referenčne točke meritve niso veljavne. Preveri položaj merilne črte." },
        { "TranslatedFileError", fileError(u"The source photograph is empty.", ENOENT),
            u"Izvorna fotografija je prazna." },
        { "PassedThroughStateError", error<StateError>(u"Prijava v Zorvel račun je potrebna."),
            u"Prijava v Zorvel račun je potrebna." },
        { "PassedThroughBeforeOsError", fileError(u"Fotografije ni mogoče prebrati.", ENOENT),
            u"Fotografije ni mogoče prebrati." },
        { "WriterDocumentOfOtherCapture", error<FormatException>(u"Urejeni dokument ne pripada izbrani fotografiji."),
            u"Urejeni dokument ne pripada izbrani fotografiji." },
        { "WriterDocumentOutsideProject", error<FormatException>(u"Urejeni dokument ne pripada odprtemu projektu."),
            u"Urejeni dokument ne pripada odprtemu projektu." },
        { "WriterFolderHierarchy", error<FormatException>(u"Hierarhija map ni veljavna."),
            u"Hierarhija map ni veljavna." },
        { "ControllerSavedDocumentOfOtherCapture",
            error<FormatException>(u"Shranjeni dokument ne pripada fotografiji."),
            u"Shranjeni dokument ne pripada fotografiji." },
        { "PhotoChecksumChanged", fileError(u"Fotografija IMG_1.jpg: Kontrolna vsota se ne ujema.", std::nullopt),
            kPhotoChanged },
        { "PhotoSizeChanged", error<FormatException>(u"Fotografija IMG_1.jpg: Velikost datoteke se ne ujema."),
            kPhotoChanged },
        { "PhotoChecksumWithTrailingBlank", fileError(u"Fotografija IMG_1.jpg: Kontrolna vsota se ne ujema. ", ENOENT),
            kNotFound },
        { "PhotoDimensions",
            error<StateError>(u"Dimenzije fotografije IMG_1.jpg (4000 × 3000) se ne ujemajo s podatki projekta."),
            u"Dimenzije fotografije se ne ujemajo s podatki projekta. Ponovno odpri preverjeno kopijo projekta." },

        // File errors by their OS error (Linux errno).
        { "FileNotFound", fileError(u"Cannot open file", ENOENT), kNotFound },
        { "FileNotADirectory", fileError(u"Cannot open file", ENOTDIR), kNotFound },
        { "FileAccessDenied", fileError(u"Cannot open file", EACCES), kAccessDenied },
        { "FileNotPermitted", fileError(u"Cannot open file", EPERM), kAccessDenied },
        { "FileReadOnlyFileSystem", fileError(u"Cannot open file", EROFS), kAccessDenied },
        { "FileDiskFull", fileError(u"Cannot write file", ENOSPC), kDiskFull },
        { "FileQuotaExceeded", fileError(u"Cannot write file", EDQUOT), kDiskFull },
        { "FileOtherOsError", fileError(u"Cannot write file", EIO), kFileGeneric },
        { "FileWithoutOsError", fileError(u"Cannot write file", std::nullopt), kFileGeneric },
        { "StandardFileSystemError",
            std::make_exception_ptr(std::filesystem::filesystem_error("remove", std::filesystem::path("/home/ana/x"),
                std::make_error_code(std::errc::no_such_file_or_directory))),
            kNotFound },

        // Format and argument errors whose message no table holds.
        { "FormatErrorUnknownMessage", error<FormatException>(u"document.captureId must be a non-empty string."),
            kInvalidData },
        { "ArgumentErrorUnknownMessage", error<ArgumentError>(u"index out of range"), kInvalidData },
        { "ArgumentErrorWithoutMessage", error<ArgumentError>(u""), kInvalidData },
        { "StandardInvalidArgument", std::make_exception_ptr(std::invalid_argument("stoi")), kInvalidData },
        { "StandardOutOfRange", std::make_exception_ptr(std::out_of_range("at")), kInvalidData },
        { "JsonParseError", jsonParseError(), kInvalidData },

        { "WindowHost", error<ViewerWindowHostException>(u"setWindowTitle failed"),
            u"Dejanja v sistemu Windows ni bilo mogoče dokončati. Poskusi znova." },

        // Everything else.
        { "StateErrorUnknownMessage", error<StateError>(u"The controller was released."), kGeneric },
        { "TypeError", error<TypeError>(u"Dimension anchors are invalid."), kGeneric },
        { "RuntimeError", std::make_exception_ptr(std::runtime_error("boom")), kGeneric },
        { "NotAnException", std::make_exception_ptr(42), kGeneric },
        { "NullError", nullptr, kGeneric },
        { "WorkerFailureUnwrapped", wrappedInUnhandled(std::make_exception_ptr(ViewerTimeoutException())),
            u"Čas za odgovor je potekel. Preveri internetno povezavo in poskusi znova." },
        { "EmptyWorkerFailure", std::make_exception_ptr(QUnhandledException()), kGeneric },
    };
}

// Sends the rows through both overloads. EXPECT_EQ records a mismatch and goes on, so one run
// reports all the rows that differ.
TEST(ViewerErrorMessage, EveryCaseGivesItsExactSlovenianText)
{
    for (const Case &c : cases()) {
        // Adds the row name to a failure in this iteration; without it the output would show two
        // texts but not the row they belong to.
        SCOPED_TRACE(c.name);
        const QString expected = QString::fromUtf16(c.expected);
        // This overload takes all rows, including the two that the other cannot: the null pointer
        // and the thrown int.
        EXPECT_EQ(viewerErrorMessage(c.error), expected);
        // rethrow_exception needs a non-null pointer, and passing null is undefined behaviour, so
        // the NullError row stops after the first check.
        if (!c.error)
            continue;
        // The overload for a caught exception agrees.
        try {
            // Throwing again yields a reference with the dynamic type intact, as a catch block in
            // the program would see it. The int 42 of the NotAnException row lands in the
            // catch-all block, which stays empty because there is no std::exception to pass on;
            // without that block the int would leave the test body.
            std::rethrow_exception(c.error);
        } catch (const std::exception &caught) {
            // For WorkerFailureUnwrapped the caught object is the QUnhandledException itself, so
            // this overload has to open the wrapper as well.
            EXPECT_EQ(viewerErrorMessage(caught), expected);
        } catch (...) {
        }
    }
}

// Messages the program's services throw in Slovenian, shown as they are.
const char16_t *const kPassThroughMessages[] = {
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
    u"Urejeni dokument ne pripada izbrani fotografiji.",
    u"Urejeni dokument ne pripada odprtemu projektu.",
    u"Hierarhija map ni veljavna.",
    u"Shranjeni dokument ne pripada fotografiji.",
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

// Each message is tried as two types with different fallbacks. One that is not recognised would
// come back as kGeneric from the StateError and as kInvalidData from the FormatException, so it
// fails both checks. When a service starts to throw a new Slovenian text, it belongs in the list
// above, because an unrecognised text is replaced by a fallback and the user loses its advice.
TEST(ViewerErrorMessage, EveryPassThroughMessageIsShownUnchanged)
{
    // Some of these texts, such as "Izvorna fotografija je prazna.", are also the result of a
    // translation, so a message that is already translated must survive a second pass.
    for (const char16_t *message : kPassThroughMessages) {
        const QString text = QString::fromUtf16(message);
        EXPECT_EQ(viewerErrorMessage(std::make_exception_ptr(StateError(text))), text);
        EXPECT_EQ(viewerErrorMessage(std::make_exception_ptr(FormatException(text))), text);
    }
    // The photo builder's missing image is a file error without a path or an error number.
    const QString missing = QStringLiteral("Izbrana fotografija ne obstaja.");
    // A file error without a number otherwise gives kFileGeneric, so equality shows that the
    // message is looked at before that fallback, even with an empty path.
    EXPECT_EQ(viewerErrorMessage(std::make_exception_ptr(FileSystemException(missing, QString()))), missing);
}

} // namespace
