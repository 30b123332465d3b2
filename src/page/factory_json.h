#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "interfaces/page.h"

namespace quillmar::page {

/// Decodes one page file: the page's own members, then its components through
/// the component factory. Stateless; safe from any number of threads.
class factoryJson final : public interfaces::PageFactoryInterface {
 public:
  /// Largest page file accepted, in bytes.
  static constexpr size_t kMaxFileSize = 4 * 1024 * 1024;

  explicit factoryJson(std::shared_ptr<const interfaces::PageComponentFactoryInterface> component_factory)
      : PageComponentFactory(std::move(component_factory)) {}

  /// A file that does not decode fails with the PageError "Error when
  /// unserializing page <file>: <cause>"; a failure of the components comes
  /// back beside the page.
  interfaces::WithError<interfaces::PagePtr> Factory(const Context& ctx, std::string_view bytes) const override;

  const std::shared_ptr<const interfaces::PageComponentFactoryInterface> PageComponentFactory;
};

}  // namespace quillmar::page
