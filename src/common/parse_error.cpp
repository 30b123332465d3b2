/*
 * Swaps a detailed error for one shared generic one after logging its text.
 */
#include "common/parse_error.h"

#include "common/log.h"

namespace quillmar {

Error parseError(const Error& err) {
  if (!err) return {};
  static const Error generic = errors::New(kCommonErrorText);
  log::Print(err.Text());
  return generic;
}

}  // namespace quillmar
