#include "common/encode_json_l.h"

#include "common/json.h"

namespace quillmar {

Result<std::string> EncodeJsonL(const Value& v) {
  // Compact output never contains a raw line break: string escapes cover them.
  return json::Marshal(v);
}

}  // namespace quillmar
