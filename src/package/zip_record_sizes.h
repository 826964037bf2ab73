#pragma once

#include <QtGlobal>

// Fixed sizes of ZIP records, without their variable-length fields.
namespace zip_record {

inline constexpr quint64 kLocalHeaderBytes = 30;
inline constexpr quint64 kDirectoryRecordBytes = 46;

} // namespace zip_record
