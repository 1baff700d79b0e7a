#pragma once
// Errors of the data type mapping: rule validation, converter lookup and
// value conversion.

#include "foundation/base/exception.h"

namespace vorn {

class EDataTypeMappingError : public Exception {
 public:
  using Exception::Exception;
};
// A rule names a pair of types that no converter joins.
class EUnsupportedDataTypeMapping : public EDataTypeMappingError {
 public:
  using EDataTypeMappingError::EDataTypeMappingError;
};
// A rule's server type, or its length or scale bounds, are not valid.
class EInvalidDBTypeMapping : public EDataTypeMappingError {
 public:
  using EDataTypeMappingError::EDataTypeMappingError;
};
// A rule's field type, or its length or scale, are not valid.
class EInvalidFieldTypeMapping : public EDataTypeMappingError {
 public:
  using EDataTypeMappingError::EDataTypeMappingError;
};
// A value failed to convert: "Field: <name>\r\n<status message>".
class EDataMappingError : public EDataTypeMappingError {
 public:
  using EDataTypeMappingError::EDataTypeMappingError;
};

}  // namespace vorn
