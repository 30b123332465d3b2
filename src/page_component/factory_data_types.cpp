#include "page_component/factory_data_types.h"

#include <fmt/format.h>

#include "page_component/button.h"
#include "page_component/checkbox.h"
#include "page_component/container.h"
#include "page_component/details.h"
#include "page_component/form.h"
#include "page_component/form_select.h"
#include "page_component/html.h"
#include "page_component/html_tag.h"
#include "page_component/input.h"
#include "page_component/markdown.h"
#include "page_component/modal.h"
#include "page_component/pagination.h"
#include "page_component/table.h"
#include "page_component/textarea.h"

namespace quillmar::page_component {

Result<interfaces::PageComponentMutablePtr> factoryDataTypesImpl::CreatePageComponent(std::string_view type) const {
  using Ptr = interfaces::PageComponentMutablePtr;
  if (type == "button") return Ptr(std::make_shared<pageComponentButton>());
  if (type == "checkbox") return Ptr(std::make_shared<pageComponentCheckbox>());
  if (type == "container") return Ptr(std::make_shared<pageComponentContainer>());
  if (type == "details") return Ptr(std::make_shared<pageComponentDetails>());
  if (type == "form") return Ptr(std::make_shared<pageComponentForm>());
  if (type == "html") return Ptr(std::make_shared<pageComponentHtml>());
  if (type == "html-tag") return Ptr(std::make_shared<pageComponentHtmlTag>());
  if (type == "input") {
    return Ptr(std::make_shared<pageComponentInput>(Map{{"type", Value("text")}, {"autocomplete", Value("off")}}));
  }
  if (type == "markdown") return Ptr(std::make_shared<pageComponentMarkdown>());
  if (type == "modal") return Ptr(std::make_shared<pageComponentModal>());
  if (type == "pagination") return Ptr(std::make_shared<pageComponentPagination>());
  if (type == "password") {
    return Ptr(std::make_shared<pageComponentInput>(
        Map{{"type", Value("password")}, {"autocomplete", Value("new-password")}}));
  }
  if (type == "select") return Ptr(std::make_shared<pageComponentFormSelect>());
  if (type == "table") return Ptr(std::make_shared<pageComponentTable>());
  if (type == "textarea") return Ptr(std::make_shared<pageComponentTextarea>());
  return errors::New(fmt::format("page component factory invalid type {}", type));
}

}  // namespace quillmar::page_component
