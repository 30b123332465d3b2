/*
 * Swaps a detailed error for one shared generic error, built on first use.
 */
#include "common/parse_error.h"

#include "common/log.h"

namespace quillmar {

Error ParseError(const Error& err) {
  if (!err) return {};
  static const Error kGeneric = errors::New(kCommonErrorText);
  log::Print(err.Text());
  return kGeneric;
}

}  // namespace quillmar
