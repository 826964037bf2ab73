/*
 * Builds the fields of a failure receipt from a bridge exception, taking the status from the
 * exception's code alone.
 */
#include "src/ovrik/viewer_ovrik_receipt.h"

#include <array>
#include <string_view>

QString ovrikReceiptStatus(const QString &code)
{
    static constexpr std::array<std::u16string_view, 4> kFinalCodes { u"invalid_request", u"invalid_project",
        u"folder_limit", u"package_limit" };
    // The match is exact and case-sensitive; a code missing from the list, even an empty one,
    // falls through to "pending".
    for (std::u16string_view finalCode : kFinalCodes) {
        if (QStringView(code) == QStringView(finalCode.data(), qsizetype(finalCode.size())))
            return QStringLiteral("error");
    }
    return QStringLiteral("pending");
}

nlohmann::ordered_json ovrikFailureReceipt(const ViewerOvrikBridgeException &failure)
{
    return nlohmann::ordered_json { { "status", ovrikReceiptStatus(failure.code()).toStdString() },
        { "code", failure.code().toStdString() }, { "message", failure.message().toStdString() } };
}
