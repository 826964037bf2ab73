/*
 * Shows a box of offers to reopen or discard unsaved copies, and keeps its rows in step with the
 * values handed in. The constructor builds the fixed frame, heading and intro once and leaves the
 * widget hidden. setValues then stores the new values, reduces them to a text signature and
 * rebuilds the rows when that text differs from the last one. The buttons remember just the
 * offer's id and look up the callback in m_values when clicked, so fresh callbacks take effect
 * even if the rows are kept.
 */
#include "src/workspace/viewer_page_recovery_section.h"

#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr char32_t kRecoveryRestoreGlyph = 0xE889; // history

QLabel *recoveryLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A QFont holds its size in points or in pixels, and the getter for the other unit returns -1, so
// the branch scales whichever is set. With factor 1.15, 10 pt becomes 11.5 pt, while 13 px becomes
// 14.95 and is rounded to 15.
QFont recoveryFont(QFont font, double factor, QFont::Weight weight)
{
    font.setWeight(weight);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0)
        font.setPixelSize(qRound(font.pixelSize() * factor));
    return font;
}

// Joins what the rows depend on into one comparable text. The control characters mark where offers
// and fields begin, so "ab" + "c" and "a" + "bc" give different results. The callbacks are left
// out because std::function objects cannot be compared. A new Offer field shown in a row must be
// added here, or a change in that field alone leaves the old row on screen.
QString recoverySignature(const ViewerPageRecoverySection::Values &values)
{
    QString text = values.busy ? QStringLiteral("b") : QStringLiteral("-");
    for (const ViewerPageRecoverySection::Offer &offer : values.offers)
        text += QChar(0x1e) + offer.id + QChar(0x1f) + offer.title + QChar(0x1f) + offer.details + QChar(0x1f)
            + offer.problem.value_or(QString());
    return text;
}

} // namespace

ViewerPageRecoverySection::ViewerPageRecoverySection(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-home-recovery"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 26);
    column->setSpacing(0);

    auto *surface = new ViewerOvrikSurface(20, ViewerOvrikElevation::relief, this);
    surface->setObjectName(QStringLiteral("viewer-recovery-offers"));
    surface->setPadding(QMargins(20, 20, 20, 20));
    auto *content = new QWidget;
    auto *boxColumn = new QVBoxLayout(content);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(10);
    QLabel *heading = recoveryLabel(QStringLiteral("Neshranjene spremembe iz prejšnjega zagona"), content);
    heading->setFont(recoveryFont(heading->font(), 1.15, QFont::DemiBold));
    boxColumn->addWidget(heading);
    QLabel *intro = recoveryLabel(QStringLiteral("Viewer se je zaprl, preden so bile spremembe shranjene. Odpri kopijo, "
                                              "da nadaljuješ urejanje, ali jo zavrzi."),
        content);
    intro->setObjectName(QStringLiteral("viewer-recovery-intro"));
    boxColumn->addWidget(intro);
    // The rows have their own host and layout, so rebuildRows can empty m_rows completely without
    // touching the heading and intro.
    m_rowsHost = new QWidget(content);
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(0, 6, 0, 0);
    m_rows->setSpacing(14);
    boxColumn->addWidget(m_rowsHost);
    surface->setChild(content);
    column->addWidget(surface);
    hide();
}

void ViewerPageRecoverySection::setValues(Values values)
{
    // Stored even when the signature turns out equal, because the click handlers read their
    // callbacks from here.
    m_values = std::move(values);
    const QString shown = recoverySignature(m_values);
    if (shown != m_shownSignature) {
        m_shownSignature = shown;
        rebuildRows();
    }
    setVisible(!m_values.offers.isEmpty());
}

void ViewerPageRecoverySection::rebuildRows()
{
    // The focus stays on the same action of the same copy, or on the box.
    const ViewerFocusKeeper keeper(m_rowsHost);
    // takeAt passes ownership of the layout item to the caller and returns null once the layout is
    // empty, which ends the loop.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            // deleteLater waits for the event loop, so the old row is hidden now to keep it from
            // showing beside its replacement. Deleting it at once would be wrong when the rebuild
            // was started by a click on a button inside that row.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    const QColor muted = viewerMutedColor();
    const QColor error = viewerOvrikTheme().colorScheme.error;
    for (const Offer &offer : std::as_const(m_values.offers)) {
        auto *row = new QWidget(m_rowsHost);
        row->setObjectName(QStringLiteral("viewer-recovery-offer"));
        row->setProperty("recoveryId", offer.id);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *title = recoveryLabel(offer.title, row);
        title->setObjectName(QStringLiteral("viewer-recovery-title"));
        title->setFont(recoveryFont(title->font(), 1.0, QFont::DemiBold));
        texts->addWidget(title);
        QLabel *details = recoveryLabel(offer.details, row);
        details->setObjectName(QStringLiteral("viewer-recovery-details"));
        details->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
        texts->addWidget(details);
        if (offer.problem) {
            QLabel *problem = recoveryLabel(*offer.problem, row);
            problem->setObjectName(QStringLiteral("viewer-recovery-problem"));
            problem->setStyleSheet(QStringLiteral("color: %1;").arg(error.name()));
            texts->addWidget(problem);
        }
        rowLayout->addLayout(texts, 1);
        QPushButton *open = viewerDialogActionButton(QStringLiteral("Odpri kopijo"), "filled", kRecoveryRestoreGlyph);
        open->setObjectName(QStringLiteral("viewer-recovery-open"));
        setViewerFocusKey(open, QStringLiteral("recovery-open-") + offer.id);
        // A copy with a problem cannot be opened but can still be discarded; busy blocks both
        // actions.
        open->setEnabled(!m_values.busy && !offer.problem);
        QPushButton *discard = viewerDialogActionButton(QStringLiteral("Zavrzi"), "text", std::nullopt);
        discard->setObjectName(QStringLiteral("viewer-recovery-discard"));
        setViewerFocusKey(discard, QStringLiteral("recovery-discard-") + offer.id);
        discard->setEnabled(!m_values.busy);
        rowLayout->addWidget(open, 0, Qt::AlignVCenter);
        rowLayout->addWidget(discard, 0, Qt::AlignVCenter);
        // The handlers capture a copy of the id, since offer refers into m_values.offers, which
        // the next setValues replaces.
        const QString id = offer.id;
        connect(open, &QPushButton::clicked, this, [this, id] {
            if (m_values.onOpen)
                m_values.onOpen(id);
        });
        connect(discard, &QPushButton::clicked, this, [this, id] {
            if (m_values.onDiscard)
                m_values.onDiscard(id);
        });
        m_rows->addWidget(row);
    }
}
