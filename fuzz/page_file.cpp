// Page files from arbitrary bytes, decoded the way the page list decodes one
// (the page record, then its component tree) and validated like the page
// validator does; every action's script text is produced as the renderer would.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "interfaces/page.h"
#include "page/factory_json.h"
#include "page_action/action_list.h"
#include "page_component/factory_data_types.h"
#include "page_component/factory_json.h"
#include "utils/validation_errors.h"
#include "utils/validator.h"

namespace {

using quillmar::fuzz::Check;
namespace interfaces = quillmar::interfaces;

/// Visits the tree with a stack of its own, as deep as the factory allowed.
void Walk(const std::vector<interfaces::PageComponentPtr>& top) {
  std::vector<const std::vector<interfaces::PageComponentPtr>*> pending = {&top};
  while (!pending.empty()) {
    const auto* list = pending.back();
    pending.pop_back();
    for (const auto& component : *list) {
      Check(component != nullptr, "a built component is missing");
      for (const auto& [event, actions] : component->GetInteractiveComponents()) {
        (void)quillmar::page_action::AppendActionsJs("a", actions.get());
      }
      if (const auto* states = dynamic_cast<const interfaces::PageComponentRendererGetStatesJs*>(component.get())) {
        (void)states->GetState();
      }
      if (const auto* value = dynamic_cast<const interfaces::PageComponentRendererDefaultValue*>(component.get())) {
        (void)value->GetDefaultValue();
      }
      if (const auto* container = dynamic_cast<const interfaces::SubPageInterface*>(component.get())) {
        pending.push_back(&container->GetSubPageComponents());
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto* const factory = new quillmar::page::factoryJson(
      std::make_shared<quillmar::page_component::pageComponentFactoryJson>(
          std::make_shared<quillmar::page_component::factoryDataTypesImpl>()));
  static const auto* const validator = new quillmar::utils::Validator();

  std::string_view file(reinterpret_cast<const char*>(data), size);
  auto decoded = factory->Factory(quillmar::Context::Background(), file);
  if (decoded.err) return 0;
  Check(decoded.value != nullptr, "the factory gave no page and no error");
  Walk(decoded.value->GetComponents());
  const auto& validated = dynamic_cast<const interfaces::ValidationInterface&>(*decoded.value);
  auto [values, rules] = validated.ValidationData();
  (void)quillmar::utils::NewValidationError(decoded.value->GetId(), validator->ValidateMap(values, rules));
  return 0;
}
