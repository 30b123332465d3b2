#pragma once

#include "common/error.h"
#include "common/value.h"

namespace quillmar::interfaces {

/// Offered by definition records that fill themselves from a decoded definition
/// file, with the lenient rules of json::FieldBinder (exact key first, else
/// without regard to case; unknown keys ignored; null keeps the default). Lets a
/// registry decode a record it made by type without knowing the record's class.
/// Called once, by the registry, before the record is handed out.
class JsonDecodableInterface {
 public:
  virtual ~JsonDecodableInterface() = default;
  /// Fails on a value of the wrong JSON kind, naming the field.
  virtual Error DecodeJson(const Value& v) = 0;
};

}  // namespace quillmar::interfaces
