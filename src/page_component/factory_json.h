#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "interfaces/page.h"
#include "page_component/factory_data_types.h"

namespace quillmar::page_component {

/// Builds components from JSON: the kind by `type`, its members, its children
/// (a container's own `components` member, to a bounded depth) and its set-up.
/// Stateless; safe from any number of threads.
class pageComponentFactoryJson final : public interfaces::PageComponentFactoryInterface {
 public:
  /// Deepest nesting of containers: a top-level component is at depth 1.
  static constexpr int kMaxDepth = 32;
  /// Most components in one page file, children included.
  static constexpr size_t kMaxComponents = 5000;

  explicit pageComponentFactoryJson(std::shared_ptr<const FactoryDataTypesInterface> base)
      : BaseComponentFactory(std::move(base)) {}

  /// The components of the `components` member of the JSON object in `bytes`
  /// (absent: none), in file order; the first failure ends the list.
  Result<std::vector<interfaces::PageComponentPtr>> RawDataFactory(const Context& ctx,
                                                                   std::string_view bytes) const override;
  /// One component from its JSON object.
  Result<interfaces::PageComponentMutablePtr> Factory(const Context& ctx, std::string_view type,
                                                      std::string_view bytes) const;

  const std::shared_ptr<const FactoryDataTypesInterface> BaseComponentFactory;

 private:
  struct Budget {
    size_t components = 0;
  };

  Result<std::vector<interfaces::PageComponentMutablePtr>> BuildList(const Context& ctx, const Value& object, int depth,
                                                                     Budget& budget) const;
  Result<interfaces::PageComponentMutablePtr> Build(const Context& ctx, std::string_view type, const Value& raw,
                                                    int depth, Budget& budget) const;
};

}  // namespace quillmar::page_component
