#pragma once

#include "cloud/viewer_cloud_bulk_download.h"
#include "theme/viewer_modal_dialog.h"

#include <QList>

// One figure of the bulk result: a glyph, a label and a count, drawn in the theme's error colours
// when it needs attention.
struct CloudBulkDownloadMetric
{
    char32_t glyph = 0;
    QString label;
    int count = 0;
    bool attention = false;

    bool operator==(const CloudBulkDownloadMetric &) const = default;
};

// "Novo preneseno", "Že varno shranjeno" and "Ni uspelo" (attention when above 0), in this order.
QList<CloudBulkDownloadMetric> cloudBulkDownloadMetrics(const ViewerCloudBulkDownloadResult &result);

// "Vsi projekti so varno shranjeni" when none failed, "Prenos ni uspel" when none was saved, else
// "Prenos je delno končan".
QString cloudBulkDownloadTitle(const ViewerCloudBulkDownloadResult &result);

// The result of saving every active project locally ("cloud-download-all-result"): the title says
// whether every project is safe, the first line ("cloud-download-all-summary") how many are ready on
// this computer and how many failed, the body shows the folder ("cloud-download-all-directory"), the
// three figures and, when any failed, one row per failed project under "Ponovi prenos za:".
// "Končano" ("cloud-download-all-done") closes it; a press beside it does not. Open it with open()
// and wait for finished(). UI thread.
class CloudBulkDownloadResultDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    explicit CloudBulkDownloadResultDialog(ViewerCloudBulkDownloadResult result, QWidget *parent = nullptr);

    const ViewerCloudBulkDownloadResult &result() const { return m_result; }

private:
    ViewerCloudBulkDownloadResult m_result;
};
