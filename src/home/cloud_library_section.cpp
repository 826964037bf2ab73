/*
 * Turns section values into the home screen's cloud widgets and sends clicks back through one
 * shared set of callbacks. setValues has cloudLibrarySectionView derive a view, and applyView then
 * builds the sign-in card or the panel where needed and adjusts the widgets already standing.
 * m_view keeps the view applied last; applyView compares new cards with it and therefore stores
 * the new one at the end of a pass. While the home screen holds its shifts, the grid and the
 * archive may lag behind, and settleHeld repeats the pass from m_values on release. dropArchive
 * has to run while the panel's body still exists.
 */
#include "src/home/cloud_library_section.h"

#include "src/home/home_focus.h"
#include "src/home/home_icons.h"
#include "src/home/home_theme.h"
#include "src/home/viewer_library_widgets.h"
#include "src/home/viewer_project_sort.h"
#include "src/home/viewer_shift_hold.h"
#include "src/look/viewer_loading.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Server texts are never read as rich text.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    // Qt's default format guesses from the text whether it is rich text. The plain format is set
    // before the text, so a project name that contains tags is shown with the tags as typed.
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

// A row of an icon and a text, its text label reachable as the row's only QLabel child.
QWidget *iconRow(const QString &key, HomeGlyph glyph, const QColor &color, const QString &text, bool bold,
    QWidget *parent)
{
    // The icon label is created before the text label, and buildPanel relies on this order: it
    // takes the last QLabel child of a row as the text. A further label added after the text would
    // break that lookup.
    auto *row = new QWidget(parent);
    row->setObjectName(key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *icon = new QLabel(row);
    icon->setPixmap(homeIcon(glyph, color).pixmap(20, 20));
    layout->addWidget(icon, 0, Qt::AlignTop);
    QLabel *label = plainLabel(text, row);
    QFont font = HomeTheme::current().bodyMedium.font();
    if (bold)
        font.setWeight(QFont::Bold);
    label->setFont(font);
    layout->addWidget(label, 1);
    return row;
}

// The create button passes `filled` as true, refresh and download-all pass false. A filled button
// has auto-raise off; for the others Qt leaves the frame to be drawn when the pointer is over
// them.
QToolButton *iconButton(const QString &key, HomeGlyph glyph, const QString &tooltip, bool filled, QWidget *parent)
{
    const HomeTheme theme = HomeTheme::current();
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    // The style fills only push buttons: a tool button keeps its icon in the primary colour.
    button->setIcon(homeIcon(glyph, theme.primary));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(!filled);
    if (filled)
        button->setProperty(viewerButtonVariantProperty, QStringLiteral("filled"));
    return button;
}

// The card shown while signed out ("viewer-ovrik-cloud-sign-in").
QWidget *signedOutCard(std::function<void()> signIn, QWidget *parent)
{
    const HomeTheme theme = HomeTheme::current();
    auto *surface = new ViewerOvrikSurface(24, ViewerOvrikElevation::relief, parent);
    surface->setObjectName(QStringLiteral("viewer-ovrik-cloud-sign-in"));
    surface->setPadding(QMargins(20, 18, 20, 18));
    // The content has no parent while it is filled; setChild hands it to the surface at the end.
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto *avatar = new QLabel(content);
    avatar->setTextFormat(Qt::PlainText);
    avatar->setObjectName(QStringLiteral("home-cloud-sign-in-avatar"));
    avatar->setFixedSize(48, 48);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setPixmap(homeIcon(HomeGlyph::cloud, theme.primary).pixmap(26, 26));
    // The radius of 24 px is half of the fixed 48 px size, so the background becomes a full
    // circle. A change to one number needs the other changed too.
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 24px;").arg(theme.primaryContainer.name()));
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Zorvel Viewer · brez prijave"), content);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = theme.bodyMedium.font();
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    texts->addWidget(title);
    auto *text = new QLabel(QStringLiteral("Uporabi isti Zorvel račun kot na telefonu. Lokalne in prejete datoteke "
                                           "ostanejo dostopne brez prijave."),
        content);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(theme.bodyMedium.font());
    texts->addWidget(text);
    row->addLayout(texts, 1);
    auto *button = new QPushButton(homeIcon(HomeGlyph::login, theme.surface), QStringLiteral("Prijava v Zorvel"), content);
    button->setObjectName(QStringLiteral("home-cloud-sign-in"));
    button->setProperty(viewerButtonVariantProperty, QStringLiteral("filled"));
    button->setCursor(Qt::PointingHandCursor);
    // The connection owns the callback. An empty one is skipped, because calling an empty
    // std::function throws.
    QObject::connect(button, &QPushButton::clicked, button, [signIn = std::move(signIn)] {
        if (signIn)
            signIn();
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
    surface->setChild(content);
    return surface;
}

} // namespace

// --- CloudLibraryErrorBox ---

CloudLibraryErrorBox::CloudLibraryErrorBox(const QString &key, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(key);
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 12, 12);
    layout->setSpacing(12);
    auto *icon = new QLabel(this);
    icon->setPixmap(homeIcon(HomeGlyph::cloudOff, scheme.onErrorContainer).pixmap(22, 22));
    layout->addWidget(icon, 0, Qt::AlignTop);
    m_message = plainLabel(QString(), this);
    // Both children take their names from the key, which keeps the section's two boxes apart:
    // "home-cloud-load-issue" gives "home-cloud-load-issue-message" and
    // "home-cloud-load-issue-action".
    m_message->setObjectName(key + QStringLiteral("-message"));
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, scheme.onErrorContainer);
    m_message->setPalette(palette);
    layout->addWidget(m_message, 1);
    // The button gets no text or icon here; the first setView supplies both.
    m_button = new QPushButton(this);
    m_button->setObjectName(key + QStringLiteral("-action"));
    m_button->setProperty(viewerButtonVariantProperty, QStringLiteral("text"));
    m_button->setCursor(Qt::PointingHandCursor);
    // Calls a local copy, because the action may lead to a setView that replaces m_action while it
    // is still running. Without the copy, the running function and its captures could be destroyed
    // under it.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (const auto action = m_action)
            action();
    });
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
}

void CloudLibraryErrorBox::setView(const CloudErrorBoxView &view, std::function<void()> action)
{
    // Stored before the early return below, so a box whose button looks the same still calls the
    // newest action.
    m_action = std::move(action);
    if (m_message->text() != view.message)
        m_message->setText(view.message);
    // m_signIn starts empty, and an empty optional equals neither true nor false, so the first
    // call goes on to label the button. Later calls do so only when the kind of button changes, as
    // text and icon depend on nothing else.
    if (m_signIn == view.signIn)
        return;
    m_signIn = view.signIn;
    const QColor color = viewerOvrikTheme().colorScheme.onErrorContainer;
    m_button->setIcon(homeIcon(view.signIn ? HomeGlyph::login : HomeGlyph::refresh, color));
    m_button->setText(view.signIn ? QStringLiteral("Ponovna prijava") : QStringLiteral("Poskusi znova"));
}

// Paints the box's background itself; the message and the button are child widgets and are drawn
// over it afterwards. The pen is off so that no outline is added around the fill.
void CloudLibraryErrorBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(viewerOvrikTheme().colorScheme.errorContainer);
    painter.drawRoundedRect(QRectF(rect()), 14, 14);
}

// --- CloudArchiveSection ---

CloudArchiveSection::CloudArchiveSection(std::shared_ptr<const CloudLibrarySectionActions> actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    const HomeTheme theme = HomeTheme::current();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *surface = new ViewerOvrikSurface(16, ViewerOvrikElevation::relief, this);
    surface->setObjectName(QStringLiteral("home-cloud-archive-surface"));
    surface->setPadding(QMargins(16, 10, 16, 14));
    outer->addWidget(surface);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The whole tile is one tool button with a layout of labels inside it, so a click anywhere on
    // the title row toggles the archive.
    auto *tile = new QToolButton(content);
    m_toggle = tile;
    tile->setObjectName(QStringLiteral("home-cloud-archive"));
    tile->setAutoRaise(true);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *tileRow = new QHBoxLayout(tile);
    tileRow->setContentsMargins(4, 6, 4, 6);
    tileRow->setSpacing(12);
    auto *icon = new QLabel(tile);
    icon->setPixmap(homeIcon(HomeGlyph::archive, theme.primary).pixmap(22, 22));
    // The labels on the tile let mouse events through, so hovering and pressing belong to the
    // button beneath wherever the pointer is on it. A new label on the tile needs the same
    // attribute.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    tileRow->addWidget(icon);
    auto *texts = new QVBoxLayout;
    m_title = new QLabel(tile);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("home-cloud-archive-title"));
    QFont bold = theme.bodyMedium.font();
    bold.setWeight(QFont::Bold);
    m_title->setFont(bold);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_title);
    auto *subtitle = new QLabel(QStringLiteral("Arhiviranje ne izbriše projekta ali fotografij."), tile);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setFont(theme.bodySmall.font());
    subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(subtitle);
    tileRow->addLayout(texts, 1);
    auto *chevron = new QLabel(tile);
    chevron->setTextFormat(Qt::PlainText);
    chevron->setObjectName(QStringLiteral("home-cloud-archive-chevron"));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    tileRow->addWidget(chevron);
    // A tool button takes its size hint from its own text and icon, not from a layout placed in
    // it. The minimum height makes the room for the two lines of text.
    tile->setMinimumHeight(56);
    column->addWidget(tile);

    // Hidden from the start to match m_expanded, which begins as false. setExpanded returns early
    // on an equal value, so a grid visible here would stay visible after setExpanded(false).
    m_grid = new CloudProjectGrid(true, m_actions, content);
    m_grid->hide();
    column->addWidget(m_grid);
    surface->setChild(content);

    // The state changes first, and the report then carries the new value. The report is made here
    // and not in setExpanded, so expanding the section from code does not call archiveExpanded.
    connect(tile, &QToolButton::clicked, this, [this] {
        setExpanded(!m_expanded);
        if (m_actions && m_actions->archiveExpanded)
            m_actions->archiveExpanded(m_expanded);
    });
    chevron->setPixmap(homeIcon(HomeGlyph::expandMore).pixmap(22, 22));
}

void CloudArchiveSection::setView(const QString &title, const QList<CloudCardView> &cards, const QSet<QString> &restored)
{
    // An archive held without projects keeps its title.
    if (!title.isEmpty() && m_title->text() != title)
        m_title->setText(title);
    // The cards are handed on while the section is collapsed as well; setExpanded just switches
    // visibility and does not fill the grid.
    m_grid->setCards(cards, restored);
}

void CloudArchiveSection::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    m_grid->setVisible(expanded);
    // The chevron is not kept as a member but looked up by object name. The name here must match
    // the constructor's, or the arrow would silently stop turning.
    if (auto *chevron = findChild<QLabel *>(QStringLiteral("home-cloud-archive-chevron")))
        chevron->setPixmap(homeIcon(expanded ? HomeGlyph::expandLess : HomeGlyph::expandMore).pixmap(22, 22));
}

// --- CloudLibrarySection ---

CloudLibrarySection::CloudLibrarySection(QWidget *parent)
    : QWidget(parent)
    , m_actions(std::make_shared<CloudLibrarySectionActions>())
{
    setObjectName(QStringLiteral("home-cloud-section"));
    // The layout stays empty until the first setValues decides between the sign-in card and the
    // panel.
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
}

CloudLibrarySection::~CloudLibrarySection() = default;

// Can be called before or after the widgets are built: the handlers look an action up at the
// moment of the click, so a new set counts from the next click on. An action left empty makes its
// click do nothing.
void CloudLibrarySection::setActions(CloudLibrarySectionActions actions)
{
    // Shared with every card: replaced in place.
    *m_actions = std::move(actions);
}

void CloudLibrarySection::setValues(const CloudLibrarySectionValues &values)
{
    // m_values is empty before the first call, so the first values are applied whatever they hold.
    if (m_values && *m_values == values)
        return;
    // Stored before applyView runs, because buildPanel and applyView read the sort order from
    // m_values, and settleHeld later derives the view from it again.
    m_values = values;
    applyView(cloudLibrarySectionView(values));
    // A new panel is shown now, filled, rather than at its layout's queued show: it is laid out at its
    // final size before its first frame (else the boxes below the cards are drawn once over them).
    if (m_panel && m_panel->isHidden() && !m_panel->testAttribute(Qt::WA_WState_ExplicitShowHide))
        m_panel->show();
}

void CloudLibrarySection::buildSignedOut()
{
    // The archive goes first: dropArchive passes m_body to handHomeFocusOver, and m_body lives
    // inside the panel.
    if (m_panel) {
        dropArchive();
        m_panel->hide();
        // Signing out may start from a click inside the panel, so it is hidden now and destroyed
        // once control is back in the event loop. From here on a null m_panel means that raw
        // pointers to its children, such as m_header, must not be used until buildPanel has set
        // them again.
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    if (!m_signedOutCard) {
        // The card gets the shared action set rather than `this` or a copy of signIn, so it
        // follows a later setActions.
        m_signedOutCard = signedOutCard(
            [actions = m_actions] {
                if (const auto signIn = actions->signIn)
                    signIn();
            },
            this);
        m_outer->addWidget(m_signedOutCard);
    }
}

void CloudLibrarySection::buildPanel()
{
    // The card and the panel exclude each other: each builder removes the other's widget before it
    // makes its own.
    if (m_signedOutCard) {
        m_signedOutCard->hide();
        m_signedOutCard->deleteLater();
        m_signedOutCard = nullptr;
    }
    // applyView calls this on each signed-in pass. A standing panel is kept, which preserves its
    // widgets and their state; all that changes with the values is set in applyView.
    if (m_panel)
        return;
    const HomeTheme theme = HomeTheme::current();
    m_panel = new ViewerLibrarySectionPanel(nullptr, this);
    m_panel->setObjectName(QStringLiteral("viewer-ovrik-cloud-panel"));
    m_outer->addWidget(m_panel);
    // A tap on the panel and the header's toggle call the same action. The section does not flip
    // its own expansion; it waits for new values with a changed `expanded`.
    connect(m_panel, &ViewerLibrarySectionPanel::onTap, this, [this] {
        if (const auto toggle = m_actions->toggle)
            toggle();
    });

    // The header receives factories, since each part needs the parent the header gives it.
    // makeTitle refers to the local `theme`, so it must not be called after buildPanel returns.
    // The other factories also fill members such as m_createButton, which applyView uses without a
    // null check straight after buildPanel, so they must have run by then.
    const auto makeTitle = [&theme](QWidget *parent) {
        auto *title = new QLabel(QStringLiteral("Moji projekti iz Zorvel Cloud"), parent);
        title->setTextFormat(Qt::PlainText);
        title->setObjectName(QStringLiteral("home-cloud-title"));
        title->setFont(theme.titleLarge.font());
        return title;
    };
    // On the way from setValues the values are already stored, so newestFirst is just the fallback
    // for an empty optional.
    const auto makeSort = [this](QWidget *parent) {
        m_sortButton = new ViewerProjectSortButton(
            m_values ? m_values->sort : ViewerProjectSort::newestFirst, QStringLiteral("cloud"), false, parent);
        connect(m_sortButton, &ViewerProjectSortButton::onSelected, this, [this](ViewerProjectSort sort) {
            if (const auto chosen = m_actions->sortChosen)
                chosen(sort);
        });
        return m_sortButton;
    };
    const auto makeCreate = [this](QWidget *parent) {
        m_createButton = iconButton(
            QStringLiteral("home-cloud-create-project"), HomeGlyph::add, QStringLiteral("Nov projekt"), true, parent);
        // Reads m_view at the time of the click, not a flag captured when the button was made, so
        // the test follows the view applied last. Refresh and download-all are guarded in the same
        // way.
        connect(m_createButton, &QToolButton::clicked, this, [this] {
            if (const auto create = m_actions->create; create && m_view.createEnabled)
                create();
        });
        return m_createButton;
    };
    const auto makeRefresh = [this](QWidget *parent) {
        m_refreshButton = iconButton(QStringLiteral("home-cloud-refresh"), HomeGlyph::refresh,
            QStringLiteral("Osveži projekte"), false, parent);
        connect(m_refreshButton, &QToolButton::clicked, this, [this] {
            if (const auto refresh = m_actions->refresh; refresh && m_view.refreshEnabled)
                refresh();
        });
        return m_refreshButton;
    };
    const auto makeDownloadAll = [this](QWidget *parent) {
        m_downloadAllButton = iconButton(QStringLiteral("home-cloud-download-all"), HomeGlyph::download,
            QStringLiteral("Prenesi vse v lokalno"), false, parent);
        // Hidden until applyView learns whether there are active projects to download.
        m_downloadAllButton->hide();
        connect(m_downloadAllButton, &QToolButton::clicked, this, [this] {
            if (const auto downloadAll = m_actions->downloadAll; downloadAll && m_view.downloadAllEnabled)
                downloadAll();
        });
        return m_downloadAllButton;
    };
    m_header = new ViewerLibrarySectionHeader(homeIcon(HomeGlyph::cloudDone, theme.primary), makeTitle,
        { makeSort, makeCreate, makeDownloadAll, makeRefresh }, false, QStringLiteral("home-section-cloud-toggle"),
        m_panel->column());
    connect(m_header, &ViewerLibrarySectionHeader::onToggle, this, [this] {
        if (const auto toggle = m_actions->toggle)
            toggle();
    });
    auto *column = new QVBoxLayout(m_panel->column());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(m_header);
    // This column sits above m_body, outside the part that collapses, so a running bulk download
    // stays visible in a collapsed section.
    m_bulkColumn = new ViewerHeldColumn(0, m_panel->column());
    m_bulkBar = new ViewerLoadingBar(0.0, 2, QStringLiteral("Prenašam projekte"), m_bulkColumn);
    m_bulkBar->setObjectName(QStringLiteral("home-cloud-download-all-progress"));
    m_bulkBar->setFixedHeight(2);
    m_bulkColumn->addNotice(m_bulkBar);
    column->addWidget(m_bulkColumn);

    m_body = new QWidget(m_panel->column());
    m_body->setObjectName(QStringLiteral("home-section-cloud-body"));
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(12);
    column->addWidget(m_body);

    m_email = plainLabel(QString(), m_body);
    m_email->setObjectName(QStringLiteral("home-cloud-account-email"));
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = theme.bodyMedium.font();
    bold.setWeight(QFont::Bold);
    m_email->setFont(bold);
    m_bodyLayout->addWidget(m_email);

    // All notices are built once here. Later passes just mark which of them are wanted and then
    // call settle once, instead of adding and removing widgets.
    m_notices = new ViewerHeldColumn(12, m_body);
    m_notices->setObjectName(QStringLiteral("home-cloud-notices"));
    m_bodyLayout->addWidget(m_notices);

    m_offline = iconRow(QStringLiteral("home-cloud-offline-cache"), HomeGlyph::cloudOff, theme.onSurfaceVariant,
        QStringLiteral("Prikazane so zadnje shranjene kopije projektov. Arhiviranje in obnova počakata na uspešno "
                       "osvežitev."),
        false, m_notices);
    m_notices->addNotice(m_offline);

    QWidget *unavailable = iconRow(QStringLiteral("home-cloud-unavailable-projects"), HomeGlyph::syncProblem,
        viewerOvrikTheme().colorScheme.error, QString(), true, m_notices);
    // The member points at the text label alone. applyView reaches the row through parentWidget(),
    // so the label must stay a direct child of the row.
    m_unavailable = unavailable->findChildren<QLabel *>().last();
    m_unavailable->setObjectName(QStringLiteral("home-cloud-unavailable-projects-text"));
    m_notices->addNotice(unavailable);

    m_loading = new QWidget(m_notices);
    m_loading->setObjectName(QStringLiteral("home-cloud-loading"));
    auto *loadingColumn = new QVBoxLayout(m_loading);
    loadingColumn->setContentsMargins(0, 0, 0, 0);
    loadingColumn->setSpacing(8);
    auto *loadingText = new QLabel(QStringLiteral("Osvežujem projekte …"), m_loading);
    loadingText->setTextFormat(Qt::PlainText);
    loadingText->setObjectName(QStringLiteral("home-cloud-loading-status"));
    loadingText->setFont(theme.bodyMedium.font());
    loadingColumn->addWidget(loadingText);
    // This bar is given no progress value and gets none later, unlike m_bulkBar, which starts at
    // 0.0 and follows bulkProgress.
    auto *bar = new ViewerLoadingBar(std::nullopt, 2, QStringLiteral("Nalaganje"), m_loading);
    bar->setFixedHeight(2);
    loadingColumn->addWidget(bar);
    m_notices->addNotice(m_loading);

    m_issueBox = new CloudLibraryErrorBox(QStringLiteral("home-cloud-load-issue"), m_notices);
    m_notices->addNotice(m_issueBox);
    m_messageBox = new CloudLibraryErrorBox(QStringLiteral("home-cloud-library-message"), m_notices);
    m_notices->addNotice(m_messageBox);

    m_empty = iconRow(QStringLiteral("home-cloud-empty"), HomeGlyph::cloud, theme.primary,
        QStringLiteral("V tem računu še ni varnostno kopiranih projektov. V aplikaciji Zorvel na telefonu izberi "
                       "»Varnostno kopiraj zdaj«."),
        false, m_notices);
    m_empty->setContentsMargins(20, 18, 20, 18);
    // The id selector limits the background to the row. A bare declaration would also apply to the
    // two labels inside, and each would get a rounded background of its own. The selector must
    // match the key given to iconRow above.
    m_empty->setStyleSheet(QStringLiteral("#home-cloud-empty { background: %1; border-radius: 16px; }")
                               .arg(theme.surfaceContainerLow.name()));
    // Asks Qt to draw the style sheet's background for this plain QWidget.
    m_empty->setAttribute(Qt::WA_StyledBackground);
    m_notices->addNotice(m_empty);

    // The extra space above the cards is an empty notice, so the column switches and holds it
    // together with the real notices.
    m_cardsGap = new QWidget(m_notices);
    m_cardsGap->setFixedHeight(4);
    m_notices->addNotice(m_cardsGap);
    m_grid = new CloudProjectGrid(false, m_actions, m_body);
    m_bodyLayout->addWidget(m_grid);
    // The new grid shows nothing yet, so the view that applyView compares with starts without
    // cards too.
    m_view = {};
}

void CloudLibrarySection::applyView(const CloudLibrarySectionView &view)
{
    // Returns before any pointer into the panel is touched, as buildSignedOut has just discarded
    // it.
    if (view.signedOut) {
        buildSignedOut();
        m_view = view;
        return;
    }
    buildPanel();
    // The header and the bulk bar are updated before the test for a collapsed section, because
    // both stay visible then.
    m_header->setExpanded(view.expanded);
    if (m_values)
        m_sortButton->setSort(m_values->sort);
    m_createButton->setVisible(view.showCreate);
    m_createButton->setEnabled(view.createEnabled);
    m_refreshButton->setEnabled(view.refreshEnabled);
    m_downloadAllButton->setVisible(view.showDownloadAll);
    m_downloadAllButton->setEnabled(view.downloadAllEnabled);
    m_bulkColumn->setNoticeWanted(m_bulkBar, view.bulkProgress.has_value());
    m_bulkColumn->settle();
    if (view.bulkProgress)
        m_bulkBar->setProgress(*view.bulkProgress);
    m_body->setVisible(view.expanded);
    // A collapsed view carries no cards, since cloudLibrarySectionView returns before it builds
    // them. Storing it makes reopening count as a change: five cards are then compared with none,
    // and the grid is filled again.
    if (!view.expanded) {
        dropArchive();
        m_view = view;
        return;
    }
    if (m_email->text() != view.email)
        m_email->setText(view.email);
    m_notices->setNoticeWanted(m_offline, view.offlineNotice);
    m_notices->setNoticeWanted(m_unavailable->parentWidget(), view.unavailableNotice.has_value());
    if (view.unavailableNotice && m_unavailable->text() != *view.unavailableNotice)
        m_unavailable->setText(*view.unavailableNotice);
    m_notices->setNoticeWanted(m_loading, view.loadingStatus);
    const auto actions = m_actions;
    m_notices->setNoticeWanted(m_issueBox, view.issueBox.has_value());
    if (view.issueBox) {
        // Copied out of the view, because the callback outlives this call. An issue that needs a
        // sign-in leads to signIn, any other to refresh.
        const bool signIn = view.issueBox->signIn;
        m_issueBox->setView(*view.issueBox, [actions, signIn] {
            if (const auto action = signIn ? actions->signIn : actions->refresh)
                action();
        });
    }
    m_notices->setNoticeWanted(m_messageBox, view.messageBox.has_value());
    if (view.messageBox) {
        // The message box offers a refresh in each case; cloudLibrarySectionView gives it signIn =
        // false, which matches the button's label.
        m_messageBox->setView(*view.messageBox, [actions] {
            if (const auto refresh = actions->refresh)
                refresh();
        });
    }
    m_notices->setNoticeWanted(m_empty, view.emptyState);
    m_notices->setNoticeWanted(m_cardsGap, view.spaceAboveCards && !view.activeCards.isEmpty());
    m_notices->settle();

    // While the pointer rests on the home screen the grids keep their places and the archive stays or
    // waits; everything settles when the hold is released.
    ViewerShiftHold *hold = ViewerShiftHold::of(this);
    // The hold counts only if the body is on screen. During the first pass of a new panel it is
    // not yet visible, so everything is put in place at once.
    const bool held = hold && hold->holding() && m_body->isVisible();
    // Runs on each expanded pass. UniqueConnection drops the repeats, so one release calls
    // settleHeld once; this works with a member function but not with a lambda.
    if (hold)
        connect(hold, &ViewerShiftHold::released, this, &CloudLibrarySection::settleHeld, Qt::UniqueConnection);
    // Each grid is also given the ids of the other list. A project just archived is missing from
    // activeCards but found in archivedIds, which tells a move from a disappearance; activeIds
    // does the same for a restored one.
    QSet<QString> activeIds;
    for (const CloudCardView &card : view.activeCards)
        activeIds.insert(card.project.projectId);
    QSet<QString> archivedIds;
    for (const CloudCardView &card : view.archivedCards)
        archivedIds.insert(card.project.projectId);
    // During a hold a visible grid is not hidden, even when its last card has gone. A grid that is
    // hidden may still appear.
    if (!held || !m_grid->isVisible())
        m_grid->setVisible(!view.activeCards.isEmpty());
    // Equal cards are skipped unless the grid is hidden or still holds an older arrangement; in
    // these two cases the comparison alone does not prove that the grid shows them.
    if (view.activeCards != m_view.activeCards || !m_grid->isVisible() || m_grid->isHeld()) {
        m_grid->setCards(view.activeCards, archivedIds);
        // The grid's height is fixed by its rows: the layouts above it are brought up to date here,
        // also one that was asked while hidden.
        m_bodyLayout->invalidate();
        // Goes from the body outwards, so that each layout already sees the new height of the one
        // inside it. Hidden widgets on the way are passed over.
        for (QWidget *above = m_body; above; above = above->parentWidget()) {
            if (QLayout *layout = above->layout(); layout && above->isVisible())
                layout->activate();
        }
    }

    // True when the wanted state and the present one differ during a hold: an archive wanted but
    // not built, or built but no longer wanted. It is worked out anew on each expanded pass, so it
    // clears itself once both agree.
    m_archiveHeld = held && view.showArchive != bool(m_archive);
    if (m_archive) {
        // If the last archived project is restored during a hold, the section stays with an empty
        // grid, and the empty title makes setView keep the old heading. Without a hold it is
        // dropped at once.
        if (view.showArchive || held)
            m_archive->setView(view.showArchive ? view.archiveTitle : QString(), view.archivedCards, activeIds);
        else
            dropArchive();
    } else if (view.showArchive && !held) {
        m_archive = new CloudArchiveSection(m_actions, m_body);
        m_archive->setObjectName(QStringLiteral("home-cloud-archive-section"));
        m_bodyLayout->addWidget(m_archive);
        // Shown now instead of at the layout's queued show. No restored ids are passed below, as a
        // new section has had no cards that could have left it.
        m_archive->show();
        m_archive->setView(view.archiveTitle, view.archivedCards);
    }
    // Stored last, because the comparison of the cards above needs the previous view.
    m_view = view;
}

void CloudLibrarySection::settleHeld()
{
    // Signed out, the panel and everything in it are gone.
    if (!m_panel)
        return;
    const bool gridHeld = m_grid && m_grid->isHeld();
    const bool archiveGridHeld = m_archive && m_archive->grid()->isHeld();
    // A release with nothing waiting ends here and leaves the widgets alone.
    if (!m_values || (!gridHeld && !archiveGridHeld && !m_archiveHeld))
        return;
    // Forgetting the cards makes the comparison in applyView find a difference, so the grid gets
    // its cards although the values are the same. The archive needs no such step, since applyView
    // hands it its cards on each expanded pass.
    if (gridHeld)
        m_view.activeCards.clear();
    // Calls applyView directly, because setValues would return early on unchanged values.
    applyView(cloudLibrarySectionView(*m_values));
}

void CloudLibrarySection::dropArchive()
{
    // Taken first: hiding it sends events that may bring a new view here meanwhile.
    const QPointer<CloudArchiveSection> archive = std::exchange(m_archive, nullptr);
    // Without an archive there is nothing to do, so callers need not check first.
    if (!archive)
        return;
    // The next archive opens collapsed: an open one reports that it closed.
    if (archive->expanded()) {
        // Queued, so a handler that answers with new values does not enter applyView in the middle
        // of the present pass. The report is dropped if the section is destroyed before it is due.
        QTimer::singleShot(0, this, [actions = m_actions] {
            if (const auto report = actions->archiveExpanded)
                report(false);
        });
    }
    // Done before hiding, because Qt moves the focus on by itself when the widget that has it is
    // hidden.
    handHomeFocusOver(archive, m_body);
    // Moving the focus and hiding both send events whose handlers might delete the section. The
    // QPointer turns null in that case, so it is tested again before each use.
    if (archive)
        archive->hide();
    if (archive)
        archive->deleteLater();
}
