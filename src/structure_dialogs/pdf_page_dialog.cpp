/*
 * Asks for a page number of a PDF and returns it only when it lies within the document. The
 * field's validator and length limit filter the typing, while confirm() makes the real decision
 * through pdfPageFromText, which can also be used without the dialog. A valid page is stored in
 * m_page before the dialog accepts, and page() hands it out after that. Waiting for the answer is
 * left to askViewerModal.
 */
#include "src/structure_dialogs/pdf_page_dialog.h"

#include "contract/text_rules.h"
#include "contract/viewer_count_texts.h"
#include "src/structure_dialogs/structure_dialog_parts.h"
#include "theme/viewer_modal_ask.h"
#include "theme/viewer_text_roles.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <qcorosignal.h>

using namespace structure_dialog_parts;

std::optional<int> pdfPageFromText(QStringView text, int pageCount)
{
    const QStringView trimmed = trimmedView(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // Accepts just the ASCII digits, so a sign, a decimal point, an inner blank or a digit of
    // another script gives none, whatever the number parser would make of it.
    for (QChar c : trimmed) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Parsed as 64 bits so that the range is checked before narrowing to int; a number too long
    // even for that clears ok. With 12 pages, "007" gives 7 while "0" and "13" give none, and with
    // a page count of 0 nothing is valid.
    const qlonglong page = trimmed.toLongLong(&ok);
    if (!ok || page < 1 || page > pageCount)
        return std::nullopt;
    return int(page);
}

namespace {

// Enough digits for any page count a PDF reader accepts.
constexpr int maxPageDigits = 9;

ViewerModalDialogContent pdfPageContent()
{
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Izberi stran PDF-ja");
    content.icon = tuneGlyph;
    content.maxWidth = 620;
    content.body = new QWidget;
    content.actions = { actionButton(QStringLiteral("pdf-page-cancel"), QStringLiteral("Prekliči"), "text"),
        actionButton(QStringLiteral("pdf-page-confirm"), QStringLiteral("Uvozi"), "filled") };
    return content;
}

} // namespace

PdfPageDialog::PdfPageDialog(int currentPage, int pageCount, QWidget *parent)
    : ViewerModalDialog(pdfPageContent(), parent)
    , m_pageCount(pageCount)
{
    setObjectName(QStringLiteral("pdf-page-dialog"));
    setWindowTitle(QStringLiteral("Izberi stran PDF-ja"));
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const LabelledField field = labelledField(QStringLiteral("pdf-page"), QStringLiteral("Stran"),
        QString::number(currentPage), maxPageDigits, std::nullopt, false);
    m_field = field.field;
    // The pattern also matches empty text, so Enter in an empty field still reaches confirm(),
    // which refuses it. The field owns the validator.
    m_field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_field));
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(field.widget);
    QLabel *count = textLabel(pdfPageCountText(pageCount), viewerOvrikTheme().textTheme.bodySmall, viewerMutedColor());
    count->setObjectName(QStringLiteral("pdf-page-count"));
    column->addWidget(count);
    connect(m_field, &QLineEdit::returnPressed, this, &PdfPageDialog::confirm);
    connect(findChild<QPushButton *>(QStringLiteral("pdf-page-cancel")), &QPushButton::clicked, this, &QDialog::reject);
    connect(findChild<QPushButton *>(QStringLiteral("pdf-page-confirm")), &QPushButton::clicked, this,
        &PdfPageDialog::confirm);
}

QCoro::Task<std::optional<int>> PdfPageDialog::ask(QWidget *parent, int currentPage, int pageCount)
{
    return askViewerModal(new PdfPageDialog(currentPage, pageCount, parent), &PdfPageDialog::page);
}

std::optional<int> PdfPageDialog::page() const
{
    return result() == QDialog::Accepted ? m_page : std::nullopt;
}

void PdfPageDialog::showEvent(QShowEvent *event)
{
    ViewerModalDialog::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

void PdfPageDialog::confirm()
{
    const std::optional<int> page = pdfPageFromText(m_field->text(), m_pageCount);
    // The dialog stays open with the text untouched and shows no message.
    if (!page)
        return;
    // Stored before accept(), because page() is read once the dialog has closed.
    m_page = page;
    accept();
}
