#pragma once

#include "theme/viewer_modal_dialog.h"

#include <QStringView>
#include <qcorotask.h>

#include <optional>

class QLineEdit;

// The page a typed text names: a whole number in 1..pageCount, else none.
std::optional<int> pdfPageFromText(QStringView text, int pageCount);

// Asks which page of a PDF to import (key "pdf-page-dialog"), titled "Izberi stran PDF-ja". One focused
// field "pdf-page" labelled "Stran", digits only, starting with the current page, and the line
// "PDF vsebuje N strani." under it. "Uvozi" ("pdf-page-confirm") and Enter accept only a page in
// 1..N and otherwise leave the dialog open; "Prekliči" ("pdf-page-cancel") rejects. UI thread.
class PdfPageDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    PdfPageDialog(int currentPage, int pageCount, QWidget *parent = nullptr);

    // Opens the dialog over `parent`, waits until it closes and deletes it: the page or none.
    static QCoro::Task<std::optional<int>> ask(QWidget *parent, int currentPage, int pageCount);

    std::optional<int> page() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void confirm();

    QLineEdit *m_field = nullptr;
    int m_pageCount = 0;
    std::optional<int> m_page;
};
