/*
 * Turns a column kind into a fixed lower-case name.
 */
#include "sql/result_set.h"

namespace quillmar::sql {

std::string_view ColumnKindName(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Int:
      return "int";
    case ColumnKind::UInt:
      return "uint";
    case ColumnKind::Float:
      return "float";
    case ColumnKind::Bool:
      return "bool";
    case ColumnKind::Text:
      return "text";
    case ColumnKind::Bytes:
      return "bytes";
    case ColumnKind::DateTime:
      return "datetime";
    case ColumnKind::Array:
      return "array";
  }
  // Reached only when the value matches no enumerator, as a cast integer might; the switch handles
  // every declared kind.
  return "unknown";
}

}  // namespace quillmar::sql
