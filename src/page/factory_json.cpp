/*
 * Decodes a page in two passes over the same bytes: first the page's own members, then its
 * components through a separate factory.
 */
#include "page/factory_json.h"

#include <fmt/format.h>

#include "common/json.h"
#include "page_component/page.h"
#include "page_component/page_error.h"

namespace quillmar::page {

interfaces::WithError<interfaces::PagePtr> factoryJson::Factory(const Context& ctx, std::string_view bytes) const {
  // Checked before parsing; exactly 4194304 bytes still passes. The message gives the size,
  // whereas the decoding error below quotes the whole file.
  if (bytes.size() > kMaxFileSize) {
    return {nullptr,
            errors::Make<page_component::PageError>(fmt::format(
                "Error when unserializing page of {} bytes: larger than {} bytes", bytes.size(), kMaxFileSize))};
  }
  auto record = std::make_shared<page_component::page>();
  auto parsed = json::Parse(bytes);
  Error err = parsed.ok() ? record->DecodeJson(*parsed) : parsed.error();
  if (err) {
    return {nullptr,
            errors::Make<page_component::PageError>(fmt::format("Error when unserializing page {}", bytes), err)};
  }
  auto components = PageComponentFactory->RawDataFactory(ctx, bytes);
  // The page is returned with the error, its Components not yet assigned.
  if (!components.ok()) return {record, components.error()};
  record->Components = std::move(components).value();
  return {record, {}};
}

}  // namespace quillmar::page
