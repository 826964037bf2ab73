#pragma once

// The app invitation dialog's state apart from its widgets: the flags, the three editable texts, the
// draft (fixed at the first send attempt and reused for every retry), the invitation on screen, the
// last receipt, the history page, and the two operations that call the server (a load of the history
// and a send), one at a time under a busy flag and a generation. Results apply only while the state is
// shown, not blocked, its generation is still the one the operation started with and the signed-in
// account is the one the dialog opened for; a change of account blocks it for good. The widget reads
// it and calls its actions; `changed` tells it to follow. UI thread.

#include "contract/timestamp.h"
#include "src/admin/viewer_app_invitation.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcorotask.h>

#include <exception>
#include <optional>

#include "src/admin/viewer_cloud_administration.h"

// The invitation of one draft: made once, reused for every attempt while the dialog stays open.
struct ViewerAppInvitationDraft
{
    QString invitationId;
    QString recipientEmail;
    QString recipientName;

    bool operator==(const ViewerAppInvitationDraft &) const = default;
};

// Which actions the dialog offers (shown) and which of them can be pressed (enabled).
struct ViewerAppInvitationActions
{
    bool refreshShown = false;
    bool editShown = false;
    bool newShown = false;
    bool previewShown = false;
    bool previewEnabled = false;
    bool sendShown = false;
    bool sendEnabled = false;
    // The others are enabled while not busy.
    bool othersEnabled = false;
    // Blocked: only "Zapri".
    bool closeOnly = false;

    bool operator==(const ViewerAppInvitationActions &) const = default;
};

// The status line of an invitation ("Pripravljeno za pošiljanje.", "Poslano 05.03.2026 09:07. …").
QString viewerAppInvitationStatusText(ViewerAppInvitationStatus status, const std::optional<Timestamp> &sentAt);

class ViewerAppInvitationDialogState : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPageSize = 25;
    static inline const QString kBlockedText = QStringLiteral(
        "Skrbniški dostop ni več na voljo ali pa se je račun spremenil. Zapri okno in ga odpri s skrbniškim računom.");
    static inline const QString kLoadFallback
        = QStringLiteral("Povabil trenutno ni mogoče preveriti. Osveži podatke in poskusi znova.");
    static inline const QString kPrepareFallback = QStringLiteral(
        "Povabila ni mogoče pripraviti. Ponovi isti poskus; podatki prejemnika ostanejo shranjeni v tem oknu.");
    static inline const QString kSendFallback
        = QStringLiteral("Izida pošiljanja ni mogoče potrditi. Osveži stanje, preden poskusiš znova.");
    static inline const QString kUnconfirmedText = QStringLiteral(
        "Izid zadnjega poskusa še ni potrjen. Osveži stanje; istega povabila za zdaj ne pošiljaj znova.");
    static inline const QString kRetryText
        = QStringLiteral("Pri ponovnem poskusu se uporabi isto povabilo in isti prejemnik.");
    static inline const QString kEmailError = QStringLiteral("Vnesi veljaven e-poštni naslov.");

    explicit ViewerAppInvitationDialogState(ViewerAdministration *administration, QObject *parent = nullptr);
    ~ViewerAppInvitationDialogState() override;

    // The dialog opened: remembers the signed-in account, follows its changes and loads the history.
    void open();
    // The dialog closed: late results are dropped and the texts released.
    void close();
    // The dialog was given another administration: it blocks.
    void replaceAdministration(ViewerAdministration *administration);

    // The three editable texts, as the fields hold them.
    const QString &email() const { return m_email; }
    const QString &name() const { return m_name; }
    const QString &search() const { return m_search; }
    void setEmail(const QString &text);
    void setName(const QString &text);
    void setSearch(const QString &text);

    bool isShown() const { return m_shown; }
    bool isBlocked() const { return m_blocked; }
    bool isLoaded() const { return m_loaded; }
    bool isBusy() const { return m_busy; }
    bool isHistory() const { return m_history; }
    bool isReviewing() const { return m_reviewing; }
    bool isUnconfirmed() const { return m_unconfirmed; }
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<QString> &emailError() const { return m_emailError; }
    const std::optional<QString> &owner() const { return m_owner; }
    const std::optional<ViewerAppInvitationDraft> &draft() const { return m_draft; }
    const std::optional<ViewerAppInvitation> &invitation() const { return m_invitation; }
    const std::optional<ViewerAppInvitationStatus> &sendStatus() const { return m_sendStatus; }
    const std::optional<Timestamp> &sendTime() const { return m_sendTime; }
    const std::optional<ViewerAppInvitationPage> &page() const { return m_page; }
    int offset() const { return m_offset; }
    const QString &appliedSearch() const { return m_appliedSearch; }
    int generation() const { return m_generation; }

    // The receipt's status, else the status of the invitation on screen.
    std::optional<ViewerAppInvitationStatus> effectiveStatus() const;
    std::optional<Timestamp> effectiveSentAt() const;
    bool canSend() const;
    ViewerAppInvitationActions actions() const;
    // The review's recipient and greeting name: the draft's, else the fields' (the e-mail in lower case).
    QString reviewEmail() const;
    QString reviewName() const;
    // The notice under the preview card: the unconfirmed text, else the effective status's text.
    std::optional<QString> reviewNotice() const;
    // Whether the retry line shows: a draft, no invitation on screen, not busy.
    bool showsRetryNote() const;
    // "26–50 od 73", "0 povabil"; none without a page.
    std::optional<QString> rangeText() const;
    bool canGoBack() const;
    bool canGoForward() const;
    bool canOpenItems() const { return !m_busy && m_loaded; }

    // The segments: the new invitation, or the history (which loads again).
    void showCompose();
    QCoro::Task<> showHistory();
    // Validates the e-mail; with a valid one shows the review and answers true.
    bool preview();
    // Back from the review to the form.
    void edit();
    void newInvitation();
    void select(const ViewerAppInvitation &invitation);
    QCoro::Task<> runSearch();
    QCoro::Task<> previousPage();
    QCoro::Task<> nextPage();
    QCoro::Task<> load();
    QCoro::Task<> send();

Q_SIGNALS:
    void changed();
    // The body goes back to its top element.
    void scrollToTop();

private:
    enum class Phase { verify, prepare, send };

    std::optional<QString> currentAccountId() const;
    bool current(int generation) const;
    QCoro::Task<bool> verify(int generation);
    void block();
    void error(const std::exception_ptr &failure, const QString &fallback);
    void followAccount(const std::optional<QString> &accountId);
    void notify();

    QPointer<ViewerAdministration> m_administration;
    QMetaObject::Connection m_accountSubscription;
    std::optional<QString> m_owner;
    int m_generation = 0;
    int m_offset = 0;
    QString m_appliedSearch;
    QString m_email;
    QString m_name;
    QString m_search;
    bool m_shown = false;
    bool m_blocked = false;
    bool m_loaded = false;
    bool m_busy = false;
    bool m_history = false;
    bool m_reviewing = false;
    bool m_unconfirmed = false;
    std::optional<QString> m_message;
    std::optional<QString> m_emailError;
    std::optional<ViewerAppInvitationDraft> m_draft;
    std::optional<ViewerAppInvitation> m_invitation;
    std::optional<ViewerAppInvitationStatus> m_sendStatus;
    std::optional<Timestamp> m_sendTime;
    std::optional<ViewerAppInvitationPage> m_page;
};
