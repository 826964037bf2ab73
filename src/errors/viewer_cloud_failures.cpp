/*
 * Gives each failure of team, administrator, account administration and app invitation calls its
 * fixed Slovenian sentence. The four exception classes work alike: the constructor passes the
 * failure through the class's static textOf() to ModelException as the message and keeps the
 * enumerator for failure(). Code can therefore branch on the enumerator while the interface shows
 * the message. The same enumerator name may read differently from class to class, because each
 * text names the window or action the user was in.
 */
#include "src/errors/viewer_cloud_failures.h"

// The base is built before m_failure, so the text comes from the constructor's parameter, not from
// the member. textOf() can be called here because it is static and needs no finished object.
ViewerTeamException::ViewerTeamException(ViewerTeamFailure failure)
    : ModelException(textOf(failure))
    , m_failure(failure)
{
}

// Also usable without an exception, when only the enumerator is at hand.
QString ViewerTeamException::textOf(ViewerTeamFailure failure)
{
    // There is no default branch, so a compiler that checks enum switches can point out an
    // enumerator added without a text.
    switch (failure) {
    case ViewerTeamFailure::signInRequired:
        return QStringLiteral("Za dostop do ekipe se ponovno prijavi.");
    case ViewerTeamFailure::permissionDenied:
        return QStringLiteral("Za to dejanje nimaš dovoljenja. Osveži podatke o ekipi.");
    case ViewerTeamFailure::accountChanged:
        return QStringLiteral("Prijavljeni račun se je spremenil. Zapri to okno in znova odpri ekipo.");
    case ViewerTeamFailure::unavailable:
        return QStringLiteral("Ekipe trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova.");
    case ViewerTeamFailure::invalidData:
        return QStringLiteral("Podatkov ekipe ni mogoče varno prebrati. Osveži seznam ali preveri posodobitve.");
    case ViewerTeamFailure::invalidInput:
        return QStringLiteral("Preveri ime ekipe, e-poštni naslov in izbrane projekte.");
    // One text covers two causes, data changed by someone else and an invitation that is no longer
    // valid, because refreshing the list is the advice for both.
    case ViewerTeamFailure::conflict:
        return QStringLiteral("Podatki so se spremenili ali povabilo ni več veljavno. Osveži seznam.");
    case ViewerTeamFailure::rateLimited:
        return QStringLiteral("Preveč poskusov v kratkem času. Počakaj minuto in poskusi znova.");
    // Must stay distinct from sendFailed. Here the e-mail may have arrived, so the text forbids
    // sending the invitation again; sendFailed states that nothing was sent and allows another
    // attempt after a minute.
    case ViewerTeamFailure::uncertain:
        return QStringLiteral(
            "Izida pošiljanja ni mogoče potrditi. Preveri prejem pri uporabniku; povabila ne pošiljaj znova.");
    // This case and senderAuthFailed send the user to the system administrator, since retrying
    // does not mend the sender's setup.
    case ViewerTeamFailure::senderNotConfigured:
        return QStringLiteral("Pošiljatelj e-pošte še ni povezan. Nastavitev mora urediti skrbnik sistema.");
    case ViewerTeamFailure::senderAuthFailed:
        return QStringLiteral("Prijava pošiljatelja e-pošte ni uspela. Nastavitev mora preveriti skrbnik sistema.");
    case ViewerTeamFailure::sendFailed:
        return QStringLiteral("E-pošta ni bila poslana. Preveri stanje povabila in poskusi znova čez minuto.");
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer; the
    // result is then a null QString.
    return {};
}

ViewerAdminException::ViewerAdminException(ViewerAdminFailure failure)
    : ModelException(textOf(failure))
    , m_failure(failure)
{
}

QString ViewerAdminException::textOf(ViewerAdminFailure failure)
{
    switch (failure) {
    case ViewerAdminFailure::signInRequired:
        return QStringLiteral("Za pregled uporabnikov se najprej prijavi.");
    case ViewerAdminFailure::permissionDenied:
        return QStringLiteral("Ta račun nima pravice za pregled uporabnikov.");
    case ViewerAdminFailure::accountChanged:
        return QStringLiteral("Prijavljeni račun se je spremenil. Ponovno odpri pregled uporabnikov.");
    // Invalid input here means the search text of the user list, unlike the account and
    // confirmation address meant by the account administration text.
    case ViewerAdminFailure::invalidInput:
        return QStringLiteral("Preveri iskalni niz in poskusi znova.");
    case ViewerAdminFailure::unavailable:
        return QStringLiteral("Pregled uporabnikov trenutno ni dosegljiv. Poskusi znova.");
    case ViewerAdminFailure::invalidResponse:
        return QStringLiteral("Odgovora strežnika ni bilo mogoče preveriti. Poskusi znova pozneje.");
    }
    return {};
}

ViewerAccountAdminException::ViewerAccountAdminException(ViewerAccountAdminFailure failure)
    : ModelException(textOf(failure))
    , m_failure(failure)
{
}

QString ViewerAccountAdminException::textOf(ViewerAccountAdminFailure failure)
{
    switch (failure) {
    case ViewerAccountAdminFailure::signInRequired:
        return QStringLiteral("Za upravljanje uporabnikov se najprej prijavi.");
    case ViewerAccountAdminFailure::permissionDenied:
        return QStringLiteral("Ta račun nima pravice za upravljanje uporabnikov.");
    case ViewerAccountAdminFailure::accountChanged:
        return QStringLiteral("Prijavljeni račun se je spremenil. Ponovno odpri upravljanje uporabnikov.");
    case ViewerAccountAdminFailure::invalidInput:
        return QStringLiteral("Preveri izbrani račun in potrditveni e-poštni naslov.");
    // Covers the user's own account as well as administrator accounts; neither can be blocked or
    // deleted here.
    case ViewerAccountAdminFailure::targetProtected:
        return QStringLiteral("Lastnega računa in skrbniških računov tukaj ni mogoče blokirati ali izbrisati.");
    case ViewerAccountAdminFailure::emailChanged:
        return QStringLiteral(
            "E-poštni naslov uporabnika se je spremenil. Osveži podatke in ponovno preveri račun.");
    case ViewerAccountAdminFailure::targetNotFound:
        return QStringLiteral("Ta uporabniški račun ne obstaja več. Osveži seznam.");
    // Deletion is refused for the owner of a team that still has other active members. The text
    // names that condition so the user knows what stands in the way.
    case ViewerAccountAdminFailure::teamOwnership:
        return QStringLiteral("Izbris je onemogočen, ker je račun lastnik ekipe z drugimi aktivnimi člani.");
    case ViewerAccountAdminFailure::operationConflict:
        return QStringLiteral("Za ta račun že poteka drug postopek. Osveži njegovo stanje.");
    case ViewerAccountAdminFailure::unavailable:
        return QStringLiteral("Upravljanje uporabnikov trenutno ni dosegljivo. Poskusi znova.");
    // The operation may already have finished, so the user is told to check the state and continue
    // the same operation, not to start a new one.
    case ViewerAccountAdminFailure::uncertain:
        return QStringLiteral("Zaključka postopka ni mogoče potrditi. Preveri stanje in nadaljuj isti postopek.");
    case ViewerAccountAdminFailure::invalidResponse:
        return QStringLiteral("Odgovora strežnika ni bilo mogoče preveriti. Preveri stanje pred nadaljevanjem.");
    }
    return {};
}

ViewerAppInvitationException::ViewerAppInvitationException(ViewerAppInvitationFailure failure)
    : ModelException(textOf(failure))
    , m_failure(failure)
{
}

QString ViewerAppInvitationException::textOf(ViewerAppInvitationFailure failure)
{
    switch (failure) {
    case ViewerAppInvitationFailure::signInRequired:
        return QStringLiteral("Za pošiljanje povabil se najprej prijavi.");
    case ViewerAppInvitationFailure::permissionDenied:
        return QStringLiteral("Ta račun nima skrbniškega dostopa do povabil.");
    case ViewerAppInvitationFailure::accountChanged:
        return QStringLiteral("Račun se je spremenil. Zapri okno in ponovno odpri povabila.");
    case ViewerAppInvitationFailure::invalidInput:
        return QStringLiteral("Preveri e-poštni naslov, ime in dolžino sporočila.");
    case ViewerAppInvitationFailure::invalidResponse:
        return QStringLiteral("Odgovora ni bilo mogoče preveriti. Osveži seznam povabil.");
    // The text speaks of the same invitation on purpose: after a rate limit the user retries that
    // one later and does not prepare another.
    case ViewerAppInvitationFailure::rateLimited:
        return QStringLiteral("Pošiljanje je začasno omejeno. Isto povabilo lahko poskusiš poslati pozneje.");
    case ViewerAppInvitationFailure::unavailable:
        return QStringLiteral("Povabila trenutno niso dosegljiva. Ohrani isto povabilo in poskusi pozneje.");
    case ViewerAppInvitationFailure::sendFailed:
        return QStringLiteral(
            "E-pošta ni bila poslana. Preveri prejemnikov naslov in ponovi isti poskus čez vsaj minuto.");
    case ViewerAppInvitationFailure::senderAuthFailed:
        return QStringLiteral(
            "Poštni strežnik ni sprejel prijave pošiljatelja. Potrebna je ureditev povezave za pošiljanje.");
    case ViewerAppInvitationFailure::senderNotConfigured:
        return QStringLiteral("Pošiljatelj povabil še ni nastavljen. Potrebna je nastavitev pošiljanja.");
    // Delivery is unknown, so the text promises that nothing is sent again automatically and asks
    // the user to check receipt first.
    case ViewerAppInvitationFailure::uncertain:
        return QStringLiteral("Izida pošiljanja ni mogoče potrditi. Osveži seznam in preveri prejem. Povabilo se "
                              "ne bo samodejno poslalo znova.");
    }
    return {};
}
