#pragma once

#include "contract/enum_names.h"
#include "contract/model_errors.h"

// Why a package could not be opened.
enum class ViewerPackageFailure { invalidFile, unsupportedFormat, unsafeArchive, limitsExceeded, integrityMismatch };
template <>
struct EnumNames<ViewerPackageFailure>
{
    static constexpr std::array<std::string_view, 5> names{"invalidFile", "unsupportedFormat", "unsafeArchive",
                                                           "limitsExceeded", "integrityMismatch"};
};

// A refused package: the kind decides the user's text, the English message is for diagnostics.
class ViewerPackageException : public ModelException
{
public:
    ViewerPackageException(ViewerPackageFailure failure, QString message)
        : ModelException(std::move(message)), m_failure(failure)
    {
    }
    ViewerPackageFailure failure() const noexcept { return m_failure; }

private:
    ViewerPackageFailure m_failure;
};
