/*
 * Shows the modal dialog in which an invitation e-mail is written, previewed and sent, and in
 * which earlier invitations are searched and paged. Input goes one way, from the widgets into
 * m_state; the state answers with its `changed` signal, and follow() then brings the widgets in
 * line with it. The form and the search row live as long as the dialog, while the preview and the
 * history list are rebuilt when their key changes. The body has to exist before the frame, which
 * takes it as a constructor argument. Closing the dialog closes the state first.
 */
#include "src/admin_dialogs/viewer_app_invitation_dialog.h"

#include "contract/viewer_value_formatters.h"
#include "src/admin/viewer_cloud_administration.h"
#include "src/look/viewer_brand_mark.h"
#include "src/look/viewer_loading.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"
#include "theme/viewer_text_roles.h"

#include <QAction>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr char32_t unreadMailGlyph = 0xF18A; // mark_email_unread
constexpr char32_t atGlyph = 0xE0E6; // alternate_email
constexpr char32_t personGlyph = 0xE7FD; // person
constexpr char32_t invitationSearchGlyph = 0xE8B6; // search
constexpr char32_t forwardGlyph = 0xE5C8; // arrow_forward
constexpr char32_t invitationPreviousGlyph = 0xE5CB; // chevron_left
constexpr char32_t invitationNextGlyph = 0xE5CC; // chevron_right
constexpr char32_t invitationRefreshGlyph = 0xE5D5; // refresh
constexpr char32_t eyeGlyph = 0xE8F4; // visibility
constexpr char32_t sendGlyph = 0xE163; // send
constexpr char32_t mailGlyph = 0xE158; // mail
// Outer height of a segment chip, its one-pixel border included at top and bottom. segmentChip()
// derives the inner height and the corner radius from it.
constexpr int chipHeight = 32;

const PelvarColorScheme &invitationScheme()
{
    return viewerOvrikTheme().colorScheme;
}

// Plain text format matters here because recipient names and addresses pass through this helper,
// and markup in them must appear as typed. The style's own weight stays unless `weight` is given.
// The label has no parent until a layout takes it.
QLabel *invitationText(const QString &text, const std::optional<PelvarTextStyle> &style, const QColor &color,
    std::optional<int> weight = std::nullopt)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = viewerTextStyle(style).font();
    if (weight)
        font.setWeight(QFont::Weight(*weight));
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(viewerCssColor(color)));
    return label;
}

QLabel *notice(const QString &text, bool error)
{
    const PelvarColorScheme &s = invitationScheme();
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(viewerTextStyle(viewerOvrikTheme().textTheme.bodyMedium).font());
    // An error sits on the scheme's solid error container, while a neutral notice gets only an 8
    // percent tint of the primary colour, so the two can share shape and padding and still be told
    // apart.
    const QColor ground = error ? s.errorContainer : withOpacity(s.primary, 0.08);
    const QColor ink = error ? s.onErrorContainer : s.onSurface;
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 14px; padding: 16px; }")
                             .arg(viewerCssColor(ground), viewerCssColor(ink)));
    return label;
}

QPushButton *segmentChip(const QString &text, const QString &key)
{
    const PelvarThemeData &t = viewerOvrikTheme();
    const PelvarColorScheme &s = t.colorScheme;
    const std::optional<PelvarChipTheme> &chipTheme = t.chipTheme;
    // Each colour falls back to the colour scheme on its own when the theme has no chip theme. A
    // chip theme without a disabled colour gets the chip's ground at 56 percent opacity.
    const QColor ground = chipTheme ? chipTheme->backgroundColor : s.surface;
    const QColor selected = chipTheme ? chipTheme->selectedColor : s.secondaryContainer;
    const QColor border = chipTheme ? chipTheme->side.color : s.outlineVariant;
    const QColor disabled = chipTheme && chipTheme->disabledColor ? *chipTheme->disabledColor : withOpacity(ground, 0.56);
    auto *chip = new QPushButton(text);
    chip->setObjectName(key);
    chip->setCheckable(true);
    // Qt does not keep the two chips exclusive; follow() sets the checked state of both from
    // isHistory(), so the state alone decides which one is lit.
    chip->setAutoExclusive(false);
    chip->setCursor(Qt::PointingHandCursor);
    if (chipTheme && chipTheme->labelStyle)
        chip->setFont(chipTheme->labelStyle->font());
    const QString selector = QStringLiteral("QPushButton#") + key;
    // The first arg() call fills %1 to %7 in one pass, and the next two fill the lowest places
    // left, %8 and %9, so their order matters. With a chip height of 32 the radius is 32 / 2 - 1 =
    // 15 and the inner height 32 - 2 = 30, to which the border adds the missing two pixels.
    chip->setStyleSheet(
        QStringLiteral("%1 { background: %2; color: %3; border: 1px solid %4; border-radius: %8px; "
                       "padding: 0px 14px; min-height: %9px; max-height: %9px; }"
                       "%1:checked { background: %5; color: %6; border-color: %5; }"
                       "%1:disabled { background: %7; }")
            .arg(selector, viewerCssColor(ground), viewerCssColor(s.onSurfaceVariant), viewerCssColor(border),
                viewerCssColor(selected), viewerCssColor(s.onPrimaryContainer), viewerCssColor(disabled))
            .arg(chipHeight / 2 - 1)
            .arg(chipHeight - 2));
    return chip;
}

QToolButton *iconButton(char32_t glyph, const QString &tip, const QString &key)
{
    const PelvarColorScheme &s = invitationScheme();
    auto *button = new QToolButton;
    button->setObjectName(key);
    button->setToolTip(tip);
    // The button shows only an icon, so the tooltip text also serves as the name that screen
    // readers announce.
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(viewerMaterialIcon(glyph, s.onSurfaceVariant, withOpacity(s.onSurface, 0.38)));
    button->setIconSize(QSize(20, 20));
    return button;
}

// A caption above a one-line field with a leading icon; the error line under it is hidden until set.
QWidget *labelledField(QLineEdit *field, const QString &caption, char32_t glyph, QLabel **error)
{
    const PelvarColorScheme &s = invitationScheme();
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(invitationText(caption, viewerOvrikTheme().textTheme.bodySmall, viewerMutedColor()));
    field->setAccessibleName(caption);
    field->addAction(viewerMaterialIcon(glyph, s.onSurfaceVariant, s.onSurfaceVariant), QLineEdit::LeadingPosition);
    column->addWidget(field);
    // Callers without validation pass nullptr and get no error line. Otherwise the label is handed
    // back for the caller to fill and show, while `box` owns it through the layout.
    if (error) {
        *error = invitationText(QString(), viewerOvrikTheme().textTheme.bodySmall, s.error);
        (*error)->hide();
        column->addWidget(*error);
    }
    return box;
}

// Empties a layout, nested rows included, and leaves the layout itself in place to be filled
// again. followReview() and followHistory() call it before each rebuild.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Out of the tree at once (a key is found only once), deleted later (it may be the sender).
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        // takeAt() gives up ownership of the item, so it must be deleted here. Deleting a widget's
        // item does not delete the widget, which is why that is scheduled separately above; a
        // nested layout is its own item and goes with this line once the recursion has emptied it.
        delete item;
    }
}

// Shows the widgets just put into a shown layout now rather than after the next turn of the event loop,
// so that the body is laid out with them at once.
void showItems(QLayout *layout)
{
    // Nested layouts are followed too, because the page row under the history list is a layout of
    // its own. Spacers are neither widget nor layout and are passed over.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget())
            widget->show();
        else if (QLayout *inner = item->layout())
            showItems(inner);
    }
}

// The preview card of the invitation e-mail: light paper, dark in the dark theme.
class EmailPreviewCard : public QFrame
{
public:
    EmailPreviewCard(const QString &name, QWidget *parent = nullptr)
        : QFrame(parent)
    {
        setObjectName(QStringLiteral("viewer-app-invitation-email-preview"));
        const PelvarThemeData &t = viewerOvrikTheme();
        const PelvarColorScheme &s = t.colorScheme;
        const bool dark = ViewerOvrikColors::isDark(t);
        // The card brings its own paper, ink and muted colours for both themes instead of the
        // scheme's surface colours; only the outline comes from the scheme.
        const QColor paper = dark ? pelvarArgb(0xFF1F1D22) : ViewerOvrikColors::paper;
        const QColor ink = dark ? pelvarArgb(0xFFF2EEE8) : ViewerOvrikColors::ink;
        const QColor muted = dark ? pelvarArgb(0xFFB9B3AE) : ViewerOvrikColors::stone;
        // The rule is bound to the object name because QLabel is a QFrame as well; a bare QFrame
        // selector would also draw paper and border around every line of text in the card.
        setStyleSheet(QStringLiteral("QFrame#viewer-app-invitation-email-preview { background: %1; border: 1px solid "
                                     "%2; border-radius: 20px; }")
                          .arg(viewerCssColor(paper), viewerCssColor(s.outlineVariant)));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        column->addWidget(new ViewerBrandMark(40), 0, Qt::AlignLeft);
        column->addWidget(
            invitationText(QStringLiteral("Povabilo v Zorvel Viewer"), t.textTheme.headlineSmall, ink, 700));
        // The name is optional. An empty one gives "Pozdravljeni,", while "Ana" gives
        // "Pozdravljeni, Ana,", so no stray space or second comma is left behind.
        const QString greeting = name.isEmpty() ? QStringLiteral("Pozdravljeni,")
                                                : QStringLiteral("Pozdravljeni, ") + name + QStringLiteral(",");
        auto *hello = invitationText(greeting, t.textTheme.bodyLarge, ink);
        hello->setObjectName(QStringLiteral("viewer-app-invitation-greeting"));
        column->addWidget(hello);
        column->addWidget(invitationText(QStringLiteral("Vabimo vas k uporabi Zorvel Viewerja: projekte, fotografije in "
                                                        "meritve preglejte na svojem računalniku."),
            t.textTheme.bodyLarge, ink));
        auto *download = new QLabel(QStringLiteral("Prenesite Viewer za Windows"));
        download->setTextFormat(Qt::PlainText);
        download->setAlignment(Qt::AlignCenter);
        QFont bold = viewerTextStyle(t.textTheme.labelLarge).font();
        bold.setWeight(QFont::Bold);
        download->setFont(bold);
        download->setStyleSheet(QStringLiteral("QLabel { background: %1; color: #ffffff; border-radius: 12px; "
                                               "padding: 12px 20px; }")
                                    .arg(viewerCssColor(ViewerOvrikColors::indigo)));
        column->addWidget(download);
        // Three numbered lines at a line height of 1.7.
        const PelvarTextStyle stepStyle = viewerTextStyle(t.textTheme.bodyMedium);
        auto *steps = new QVBoxLayout;
        steps->setSpacing(0);
        for (const QString &step : { QStringLiteral("1. Prenesite in zaženite namestilnik WORK."),
                 QStringLiteral("2. Dokončajte namestitev in odprite Viewer."),
                 QStringLiteral("3. Prijavite se ali ustvarite svoj Zorvel račun.") }) {
            QLabel *line = invitationText(step, stepStyle, ink);
            // Each line gets 0.35 of its font height above and below, which makes 1 + 2 × 0.35 =
            // 1.7. A font height of 20 gives 7 + 20 + 7 = 34. A step that wraps gets the extra
            // room only at its outer edges, not between its own lines.
            const int lead = int(std::lround(QFontMetricsF(line->font()).height() * 0.35));
            line->setContentsMargins(0, lead, 0, lead);
            steps->addWidget(line);
        }
        column->addLayout(steps);
        PelvarTextStyle small = viewerTextStyle(t.textTheme.bodySmall);
        // `small` is a copy, so the fixed size applies to this line only and the theme's style
        // keeps its own.
        small.fontSize = 12;
        column->addWidget(invitationText(
            QStringLiteral("Povabilo vsebuje tudi povezavo na uradno stran za prenos."), small, muted));
    }
};

// A history card: the e-mail, the name, the status, the time prepared and "Odpri povabilo".
QFrame *historyCard(const ViewerAppInvitation &item, bool canOpen, std::function<void()> open)
{
    const PelvarThemeData &t = viewerOvrikTheme();
    const PelvarColorScheme &s = t.colorScheme;
    auto *card = new QFrame;
    // The id makes the name unique within the list. The same name is the selector of the style
    // rule below, which keeps the card's border off the labels inside it.
    card->setObjectName(QStringLiteral("viewer-app-invitation-card-") + item.invitationId);
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 16px; }")
                            .arg(card->objectName(), viewerCssColor(s.surface), viewerCssColor(s.outlineVariant)));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);
    column->addWidget(invitationText(item.recipientEmail, t.textTheme.bodyLarge, s.onSurface, 700));
    // An invitation without a name gets no row at all, so no empty gap appears between the address
    // and the status.
    if (!item.recipientName.isEmpty())
        column->addWidget(invitationText(item.recipientName, t.textTheme.bodyMedium, s.onSurface));
    column->addWidget(invitationText(
        viewerAppInvitationStatusText(item.status, item.sentAt), t.textTheme.bodyMedium, viewerMutedColor()));
    column->addWidget(invitationText(
        QStringLiteral("Pripravljeno ") + formatDate(item.createdAt), t.textTheme.bodySmall, viewerMutedColor()));
    QPushButton *openButton = viewerDialogActionButton(QStringLiteral("Odpri povabilo"), "text", mailGlyph);
    openButton->setObjectName(QStringLiteral("viewer-app-invitation-item-") + item.invitationId);
    openButton->setEnabled(canOpen);
    // The button is the context object, so the connection and the moved-in callback end with the
    // button when the list is rebuilt.
    QObject::connect(openButton, &QPushButton::clicked, openButton, std::move(open));
    column->addWidget(openButton, 0, Qt::AlignLeft);
    return card;
}

} // namespace

// The body with the parts that live as long as the dialog, and the action buttons.
class ViewerAppInvitationDialog::Body : public QWidget
{
public:
    // Builds each part once and leaves texts, visibility and enabled states to follow(). The parts
    // of all pages sit in one column, where hidden ones take no room. The action buttons are only
    // created here; the dialog's constructor hands them to the frame.
    Body()
    {
        const PelvarThemeData &t = viewerOvrikTheme();
        const PelvarColorScheme &s = t.colorScheme;
        setObjectName(QStringLiteral("viewer-app-invitation-body"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(16);

        top = new QWidget;
        top->setObjectName(QStringLiteral("viewer-app-invitation-top"));
        // A marker without height at the very start of the column; resetScroll() scrolls to it, so
        // it has to stay the first widget.
        top->setFixedHeight(0);
        column->addWidget(top);

        blockedText = invitationText(ViewerAppInvitationDialogState::kBlockedText, t.textTheme.bodyLarge, s.onSurface);
        blockedText->setObjectName(QStringLiteral("viewer-app-invitation-blocked"));
        column->addWidget(blockedText);

        chips = new QWidget;
        auto *chipRow = new QHBoxLayout(chips);
        chipRow->setContentsMargins(0, 0, 0, 0);
        chipRow->setSpacing(8);
        composeChip = segmentChip(QStringLiteral("Novo povabilo"), QStringLiteral("viewer-app-invitation-compose"));
        historyChip
            = segmentChip(QStringLiteral("Zgodovina pošiljanja"), QStringLiteral("viewer-app-invitation-history"));
        chipRow->addWidget(composeChip);
        chipRow->addWidget(historyChip);
        chipRow->addStretch(1);
        column->addWidget(chips);

        loading = new ViewerLoadingBar(std::nullopt, 3, QStringLiteral("Preverjanje povabila"));
        loading->setObjectName(QStringLiteral("viewer-app-invitation-loading"));
        column->addWidget(loading);

        // The notice starts empty in the error colours; follow() gives it a text and hides it when
        // there is none.
        message = notice(QString(), true);
        message->setObjectName(QStringLiteral("viewer-app-invitation-message"));
        column->addWidget(message);

        // The form.
        compose = new QWidget;
        compose->setObjectName(QStringLiteral("viewer-app-invitation-form"));
        auto *form = new QVBoxLayout(compose);
        form->setContentsMargins(0, 0, 0, 0);
        form->setSpacing(14);
        form->addWidget(
            invitationText(QStringLiteral("Povabi nekoga v Zorvel."), t.textTheme.titleLarge, s.onSurface, 700));
        form->addWidget(invitationText(QStringLiteral("Prejemnik dobi oblikovano e-pošto z gumbom za prenos Viewerja za "
                                                      "Windows in jasnimi navodili za namestitev ter prijavo."),
            t.textTheme.bodyMedium, viewerMutedColor()));
        email = new QLineEdit;
        email->setObjectName(QStringLiteral("viewer-app-invitation-email"));
        // QLineEdit applies this limit to text set from code as well, so an address that follow()
        // copies from the state has to fit into it for the field and the state to agree.
        email->setMaxLength(254);
        email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
        // labelledField() sets `emailError` through the pointer, so the label can be named only
        // after this call. The name and search fields pass nullptr because no error is shown under
        // them.
        form->addWidget(labelledField(email, QStringLiteral("E-poštni naslov prejemnika"), atGlyph, &emailError));
        emailError->setObjectName(QStringLiteral("viewer-app-invitation-email-error"));
        name = new QLineEdit;
        name->setObjectName(QStringLiteral("viewer-app-invitation-name"));
        name->setMaxLength(120);
        form->addWidget(labelledField(name, QStringLiteral("Ime prejemnika (neobvezno)"), personGlyph, nullptr));
        form->addWidget(notice(QStringLiteral("To je povabilo za namestitev in uporabo Viewerja. Dostop do izbranih "
                                              "projektov določiš posebej v »Ekipa in dostopi«."),
            false));
        column->addWidget(compose);

        // The review, rebuilt from the state.
        review = new QWidget;
        review->setObjectName(QStringLiteral("viewer-app-invitation-review"));
        // The layout stays for the life of the dialog; followReview() empties and refills it.
        reviewLayout = new QVBoxLayout(review);
        reviewLayout->setContentsMargins(0, 0, 0, 0);
        reviewLayout->setSpacing(14);
        column->addWidget(review);

        // The history: the search row lives on, the list is rebuilt.
        history = new QWidget;
        history->setObjectName(QStringLiteral("viewer-app-invitation-history-body"));
        auto *historyColumn = new QVBoxLayout(history);
        historyColumn->setContentsMargins(0, 0, 0, 0);
        historyColumn->setSpacing(10);
        auto *searchRow = new QHBoxLayout;
        searchRow->setSpacing(8);
        search = new QLineEdit;
        search->setObjectName(QStringLiteral("viewer-app-invitation-search"));
        searchRow->addWidget(labelledField(search, QStringLiteral("Poišči prejemnika"), invitationSearchGlyph, nullptr), 1);
        searchButton = iconButton(forwardGlyph, QStringLiteral("Poišči"), QStringLiteral("viewer-app-invitation-search-run"));
        // The field's box is taller than the button because of the caption on top, so bottom
        // alignment puts the button beside the input itself.
        searchRow->addWidget(searchButton, 0, Qt::AlignBottom);
        historyColumn->addLayout(searchRow);
        list = new QWidget;
        listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(10);
        historyColumn->addWidget(list);
        column->addWidget(history);
        // Takes up the spare height, so a short page stays at the top instead of being spread over
        // the body.
        column->addStretch(1);

        // All six buttons exist from the start, whatever page is showing; follow() shows and
        // enables them according to the state's actions().
        refresh = viewerDialogActionButton(QStringLiteral("Osveži stanje"), "outlined", invitationRefreshGlyph);
        refresh->setObjectName(QStringLiteral("viewer-app-invitation-refresh"));
        edit = viewerDialogActionButton(QStringLiteral("Uredi"), "text", std::nullopt);
        edit->setObjectName(QStringLiteral("viewer-app-invitation-edit"));
        newInvitation = viewerDialogActionButton(QStringLiteral("Novo povabilo"), "text", std::nullopt);
        newInvitation->setObjectName(QStringLiteral("viewer-app-invitation-new"));
        preview = viewerDialogActionButton(QStringLiteral("Preglej povabilo"), "filled", eyeGlyph);
        preview->setObjectName(QStringLiteral("viewer-app-invitation-preview"));
        send = viewerDialogActionButton(QStringLiteral("Pošlji povabilo"), "filled", sendGlyph);
        send->setObjectName(QStringLiteral("viewer-app-invitation-send"));
        close = viewerDialogActionButton(QStringLiteral("Zapri"), "text", std::nullopt);
        close->setObjectName(QStringLiteral("viewer-app-invitation-close"));
    }

    // None of these pointers owns its object. The parts up to `listLayout` belong to the body
    // through its layouts; the buttons after it go to the frame as dialog actions.
    QWidget *top;
    QLabel *blockedText;
    QWidget *chips;
    QPushButton *composeChip;
    QPushButton *historyChip;
    ViewerLoadingBar *loading;
    QLabel *message;
    QWidget *compose;
    QLineEdit *email;
    QLabel *emailError = nullptr;
    QLineEdit *name;
    QWidget *review;
    QVBoxLayout *reviewLayout;
    QWidget *history;
    QLineEdit *search;
    QToolButton *searchButton;
    QWidget *list;
    QVBoxLayout *listLayout;
    QPushButton *refresh;
    QPushButton *edit;
    QPushButton *newInvitation;
    QPushButton *preview;
    QPushButton *send;
    QPushButton *close;
};

namespace {

ViewerModalDialogContent invitationContent(QWidget *body, QList<QWidget *> actions)
{
    return { .title = QStringLiteral("Povabila za Viewer"),
        .subtitle = QStringLiteral("Povabilo po e-pošti. Preprost prvi korak."),
        .icon = unreadMailGlyph,
        .body = body,
        .actions = std::move(actions),
        .maxWidth = 780 };
}

} // namespace

ViewerAppInvitationDialog::ViewerAppInvitationDialog(ViewerAdministration *administration, QWidget *parent)
    : ViewerModalDialog(
          [] {
              // This runs before the base class is constructed, because the base takes the
              // finished content as an argument. Nothing in here may use the dialog itself.
              // `m_body` is read back from the base afterwards, and the static cast holds because
              // the body created here is a Body.
              auto *body = new Body;
              return invitationContent(
                  body, { body->refresh, body->edit, body->newInvitation, body->preview, body->send, body->close });
          }(),
          parent)
    , m_body(static_cast<Body *>(body()))
    , m_state(new ViewerAppInvitationDialogState(administration, this))
{
    setObjectName(QStringLiteral("viewer-app-invitation-dialog"));
    setBarrierDismissible(false);
    // This is only the starting value: follow() switches Escape off while a call is running and on
    // again afterwards.
    setEscapeDismissible(true);

    Body *b = m_body;
    connect(m_state, &ViewerAppInvitationDialogState::changed, this, [this] { follow(); });
    connect(m_state, &ViewerAppInvitationDialogState::scrollToTop, this, [this] { resetScroll(); });
    // textEdited fires for the user's typing but not for setText(), so the texts that follow()
    // writes into the fields do not come back to the state as new input.
    connect(b->email, &QLineEdit::textEdited, m_state, &ViewerAppInvitationDialogState::setEmail);
    connect(b->name, &QLineEdit::textEdited, m_state, &ViewerAppInvitationDialogState::setName);
    connect(b->search, &QLineEdit::textEdited, m_state, &ViewerAppInvitationDialogState::setSearch);
    // A QCoro task starts at once and keeps running after its Task object is gone, so dropping it
    // does not cancel the call. The outcome reaches the dialog through the state's signals.
    const auto run = [](QCoro::Task<> task) { Q_UNUSED(task); };
    connect(b->composeChip, &QPushButton::clicked, this, [this] { m_state->showCompose(); });
    connect(b->historyChip, &QPushButton::clicked, this, [this, run] { run(m_state->showHistory()); });
    connect(b->search, &QLineEdit::returnPressed, this, [this, run] {
        // follow() disables the search button while the state is busy; Enter reaches runSearch()
        // by another way and so makes the same check itself.
        if (!m_state->isBusy())
            run(m_state->runSearch());
    });
    connect(b->searchButton, &QToolButton::clicked, this, [this, run] { run(m_state->runSearch()); });
    connect(b->refresh, &QPushButton::clicked, this, [this, run] { run(m_state->load()); });
    connect(b->edit, &QPushButton::clicked, this, [this] { m_state->edit(); });
    connect(b->newInvitation, &QPushButton::clicked, this, [this] { m_state->newInvitation(); });
    connect(b->preview, &QPushButton::clicked, this, [this] {
        // Focus moves only when the preview was accepted. The field that had it is about to be
        // hidden with the form, so the dialog itself takes the focus; after a refusal the user
        // stays in the form.
        if (m_state->preview()) {
            if (QWidget *focused = focusWidget())
                focused->clearFocus();
            setFocus();
        }
    });
    connect(b->send, &QPushButton::clicked, this, [this, run] { run(m_state->send()); });
    connect(b->close, &QPushButton::clicked, this, [this] { reject(); });
    // Brings the widgets in line with the initial state before the dialog is first shown; until
    // now none of the pages has been hidden.
    follow();
}

ViewerAppInvitationDialog::~ViewerAppInvitationDialog()
{
    // Covers a dialog that is destroyed without passing through done(). After done() this is a
    // second call, so the state's close() has to accept being called again. The state is a child
    // object and is still alive at this point.
    m_state->close();
}

void ViewerAppInvitationDialog::setAdministration(ViewerAdministration *administration)
{
    m_state->replaceAdministration(administration);
}

void ViewerAppInvitationDialog::showEvent(QShowEvent *event)
{
    ViewerModalDialog::showEvent(event);
    // A widget can receive several show events, for example when it is hidden and shown again, so
    // the state is opened only while it does not yet count as shown.
    if (!m_state->isShown())
        m_state->open();
}

void ViewerAppInvitationDialog::done(int result)
{
    // The frame's own routes (close button, Escape) are closed while busy; nothing else closes it then.
    if (m_state->isBusy() && !m_state->isBlocked())
        return;
    // A blocked state gets this far even while busy, so a call still running cannot hold the
    // dialog open. The state is closed before the frame finishes.
    m_state->close();
    ViewerModalDialog::done(result);
}

void ViewerAppInvitationDialog::resetScroll()
{
    // Waits for the next turn of the event loop so that changes made to the pages in this turn can
    // be laid out first. Passing `this` as context drops the timer if the dialog is destroyed, and
    // the visibility check covers one closed in the meantime.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        if (auto *area = findChild<QScrollArea *>())
            area->ensureWidgetVisible(m_body->top, 0, 0);
    });
}

// Copies the state into the widgets and makes no decisions that the state would need to know
// about. It runs at construction and on each `changed` signal, so it must give the same result
// when nothing has changed.
void ViewerAppInvitationDialog::follow()
{
    const ViewerAppInvitationDialogState &s = *m_state;
    Body *b = m_body;
    const bool busy = s.isBusy();
    const bool blocked = s.isBlocked();

    // Shuts the frame's own ways of closing for as long as done() would refuse an unblocked
    // dialog.
    setCanClose(!busy);
    setEscapeDismissible(!busy);

    // The fields keep their own widgets; only a text that differs is replaced (so the cursor stays).
    const auto sync = [](QLineEdit *field, const QString &text) {
        if (field->text() != text)
            field->setText(text);
    };
    sync(b->email, s.email());
    sync(b->name, s.name());
    sync(b->search, s.search());
    // A field that loses the focus because it is disabled while busy gets it back afterwards.
    QWidget *focused = focusWidget();
    // The focus has to be read before the fields are disabled below, since a disabled widget loses
    // it. Later calls during the same busy spell find no field focused and leave the remembered
    // one as it is.
    if (busy && (focused == b->email || focused == b->name || focused == b->search))
        m_refocus = focused;
    b->email->setEnabled(!busy);
    b->name->setEnabled(!busy);
    b->search->setEnabled(!busy);
    b->searchButton->setEnabled(!busy);

    b->blockedText->setVisible(blocked);
    b->chips->setVisible(!blocked);
    b->composeChip->setChecked(!s.isHistory());
    b->historyChip->setChecked(s.isHistory());
    b->composeChip->setEnabled(!busy);
    b->historyChip->setEnabled(!busy);
    b->loading->setVisible(!blocked && busy);
    // The label is hidden when there is no message, because its padding and background would
    // otherwise still show as an empty coloured box.
    b->message->setVisible(!blocked && s.message().has_value());
    b->message->setText(s.message().value_or(QString()));
    b->emailError->setVisible(s.emailError().has_value());
    b->emailError->setText(s.emailError().value_or(QString()));
    // Qt does not reapply style rules by itself when a dynamic property changes, so the field is
    // unpolished and polished again. Comparing first limits that work to the moments when an error
    // appears or goes away.
    if (b->email->property(viewerInputErrorProperty).toBool() != s.emailError().has_value()) {
        b->email->setProperty(viewerInputErrorProperty, s.emailError().has_value());
        b->email->style()->unpolish(b->email);
        b->email->style()->polish(b->email);
    }

    // At most one of the three pages is visible. History wins over the other two, reviewing picks
    // the preview over the form, and a blocked state hides them all, leaving only the blocked text
    // in the body.
    b->compose->setVisible(!blocked && !s.isHistory() && !s.isReviewing());
    b->review->setVisible(!blocked && !s.isHistory() && s.isReviewing());
    b->history->setVisible(!blocked && s.isHistory());
    // isVisibleTo() tells whether the page would show once the dialog does, so it already works in
    // the constructor's call, when isVisible() would still be false. Clearing the key of a hidden
    // page forces a rebuild when it comes back.
    if (b->review->isVisibleTo(this))
        followReview();
    else
        m_reviewKey.clear();
    if (b->history->isVisibleTo(this))
        followHistory();
    else
        m_historyKey.clear();

    // Which actions are offered is decided in the state; the lines below only carry its flags over
    // to the buttons.
    const ViewerAppInvitationActions actions = s.actions();
    b->close->setVisible(actions.closeOnly);
    b->refresh->setVisible(actions.refreshShown);
    b->refresh->setEnabled(actions.othersEnabled);
    b->edit->setVisible(actions.editShown);
    b->edit->setEnabled(actions.othersEnabled);
    b->newInvitation->setVisible(actions.newShown);
    b->newInvitation->setEnabled(actions.othersEnabled);
    b->preview->setVisible(actions.previewShown);
    b->preview->setEnabled(actions.previewEnabled);
    b->send->setVisible(actions.sendShown);
    b->send->setEnabled(actions.sendEnabled);
    // The label follows the general busy flag, not sending alone, and it is seen only when the
    // state shows this button.
    b->send->setText(busy ? QStringLiteral("Pošiljanje …") : QStringLiteral("Pošlji povabilo"));

    if (!busy && m_refocus) {
        QWidget *now = focusWidget();
        // Only another line edit counts as a deliberate move of the focus. If the focus is on a
        // button or nowhere, the remembered field gets it back.
        const bool elsewhere = now != nullptr && now != m_refocus && qobject_cast<QLineEdit *>(now) != nullptr;
        if (m_refocus->isVisibleTo(this) && m_refocus->isEnabled() && !elsewhere)
            m_refocus->setFocus();
        // Forgotten even when the focus was not given back, for example because the field's page
        // is now hidden; otherwise a later call could pull the focus to a field left long ago.
        m_refocus.clear();
    }
}

void ViewerAppInvitationDialog::followReview()
{
    const ViewerAppInvitationDialogState &s = *m_state;
    const PelvarThemeData &t = viewerOvrikTheme();
    const PelvarColorScheme &c = t.colorScheme;
    // The key holds everything on this page that can vary, so a newly shown value must be added
    // here or the page will keep its old content. The zero character keeps neighbours apart: "ab"
    // and "c" do not give the same key as "a" and "bc". Its separators also make the key differ
    // from a cleared one, so the first call always builds.
    const QString key = QStringList { s.reviewEmail(), s.reviewName(), s.reviewNotice().value_or(QStringLiteral("-")),
        s.showsRetryNote() ? QStringLiteral("retry") : QString() }.join(QChar(0));
    if (key == m_reviewKey)
        return;
    m_reviewKey = key;
    QVBoxLayout *layout = m_body->reviewLayout;
    clearLayout(layout);
    layout->addWidget(invitationText(QStringLiteral("Povzetek povabila"), t.textTheme.titleMedium, c.onSurface, 700));
    auto *recipient = invitationText(QStringLiteral("Za: ") + s.reviewEmail(), t.textTheme.bodyMedium, c.onSurface);
    recipient->setObjectName(QStringLiteral("viewer-app-invitation-recipient"));
    layout->addWidget(recipient);
    layout->addWidget(new EmailPreviewCard(s.reviewName()));
    // The notice and the retry note are independent of each other; either, both or neither may
    // follow the preview card.
    if (const std::optional<QString> text = s.reviewNotice()) {
        QLabel *status = notice(*text, false);
        status->setObjectName(QStringLiteral("viewer-app-invitation-status"));
        layout->addWidget(status);
    }
    if (s.showsRetryNote()) {
        auto *retry = invitationText(ViewerAppInvitationDialogState::kRetryText, t.textTheme.bodyMedium, viewerMutedColor());
        retry->setObjectName(QStringLiteral("viewer-app-invitation-retry"));
        layout->addWidget(retry);
    }
    // Has to come last, after all the widgets are in the layout, since it shows only what it finds
    // there.
    showItems(layout);
}

void ViewerAppInvitationDialog::followHistory()
{
    const ViewerAppInvitationDialogState &s = *m_state;
    const PelvarThemeData &t = viewerOvrikTheme();
    // Each flag keeps its own place, with an empty string when it is off, so "back" alone and
    // "forward" alone give different keys. Even with all five places empty the join leaves four
    // separators, which a cleared key does not have, so an empty list is still built once.
    QStringList parts { s.isLoaded() ? QStringLiteral("loaded") : QString(),
        s.canOpenItems() ? QStringLiteral("open") : QString(), s.rangeText().value_or(QString()),
        s.canGoBack() ? QStringLiteral("back") : QString(), s.canGoForward() ? QStringLiteral("forward") : QString() };
    // Five entries per invitation, in list order, so a changed status or a different order also
    // leads to a rebuild. An unsent item adds an empty string to keep the places aligned.
    if (s.page())
        for (const ViewerAppInvitation &item : s.page()->items)
            parts << item.invitationId << item.recipientEmail << item.recipientName << QString::number(int(item.status))
                  << (item.sentAt ? formatDate(*item.sentAt) : QString());
    const QString key = parts.join(QChar(0));
    // Without this return, each `changed` signal, including those during typing in the search
    // field, would replace the cards and with them the button the user may be about to press.
    if (key == m_historyKey)
        return;
    m_historyKey = key;
    QVBoxLayout *layout = m_body->listLayout;
    clearLayout(layout);
    // A list not yet loaded, a missing page and a page without items all show the same text.
    const bool empty = !s.isLoaded() || !s.page() || s.page()->items.isEmpty();
    if (empty) {
        auto *none = invitationText(QStringLiteral("Ni povabil za prikaz."), t.textTheme.bodyMedium, viewerMutedColor());
        none->setObjectName(QStringLiteral("viewer-app-invitation-empty"));
        none->setContentsMargins(0, 24, 0, 24);
        layout->addWidget(none);
    }
    if (s.page() && !empty) {
        // The callback holds a guarded pointer and its own copy of the invitation, so it depends
        // neither on the state outliving the card nor on the page it was built from still being
        // there.
        QPointer<ViewerAppInvitationDialogState> state(m_state);
        for (const ViewerAppInvitation &item : s.page()->items)
            layout->addWidget(historyCard(item, s.canOpenItems(), [state, item] {
                if (state)
                    state->select(item);
            }));
    }
    // The page row depends on the range text alone, so it can also stand under the "Ni povabil za
    // prikaz." line.
    if (const std::optional<QString> range = s.rangeText()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *label = invitationText(*range, t.textTheme.bodyMedium, viewerMutedColor());
        label->setObjectName(QStringLiteral("viewer-app-invitation-range"));
        row->addWidget(label, 1);
        QToolButton *previous
            = iconButton(invitationPreviousGlyph, QStringLiteral("Prejšnja stran"), QStringLiteral("viewer-app-invitation-previous"));
        // The buttons are created anew with each rebuild, so their enabled state is set just once
        // here; canGoBack() and canGoForward() are part of the key for that reason.
        previous->setEnabled(s.canGoBack());
        QToolButton *next
            = iconButton(invitationNextGlyph, QStringLiteral("Naslednja stran"), QStringLiteral("viewer-app-invitation-next"));
        next->setEnabled(s.canGoForward());
        QPointer<ViewerAppInvitationDialogState> state(m_state);
        connect(previous, &QToolButton::clicked, m_state, [state] {
            if (state) {
                // The task is kept only to be discarded; the page change runs on without it. If it
                // leads to a rebuild during this click, clearLayout() takes this button out of the
                // row but deletes it later, after its signal has finished.
                QCoro::Task<> going = state->previousPage();
                Q_UNUSED(going);
            }
        });
        connect(next, &QToolButton::clicked, m_state, [state] {
            if (state) {
                QCoro::Task<> going = state->nextPage();
                Q_UNUSED(going);
            }
        });
        row->addWidget(previous);
        row->addWidget(next);
        // The list layout takes ownership of the row, and the recursion in clearLayout() removes
        // its label and buttons at the next rebuild.
        layout->addLayout(row);
    }
    showItems(layout);
}
