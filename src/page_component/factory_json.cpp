#include "page_component/factory_json.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/json_decode.h"
#include "interfaces/json_decodable.h"

namespace quillmar::page_component {

Result<std::vector<interfaces::PageComponentPtr>> pageComponentFactoryJson::RawDataFactory(
    const Context& ctx, std::string_view bytes) const {
  auto parsed = json::Parse(bytes);
  if (!parsed.ok()) return parsed.error();
  Budget budget;
  auto built = BuildList(ctx, *parsed, 1, budget);
  if (!built.ok()) return built.error();
  return std::vector<interfaces::PageComponentPtr>(built->begin(), built->end());
}

Result<interfaces::PageComponentMutablePtr> pageComponentFactoryJson::Factory(const Context& ctx, std::string_view type,
                                                                              std::string_view bytes) const {
  auto parsed = json::Parse(bytes);
  if (!parsed.ok()) return parsed.error();
  Budget budget;
  return Build(ctx, type, *parsed, 1, budget);
}

Result<std::vector<interfaces::PageComponentMutablePtr>> pageComponentFactoryJson::BuildList(const Context& ctx,
                                                                                             const Value& object,
                                                                                             int depth,
                                                                                             Budget& budget) const {
  std::vector<interfaces::PageComponentMutablePtr> out;
  json::FieldBinder binder(object, "pageComponents");
  if (Error err = binder.error()) return err;
  const Value* members = binder.Find("components");
  if (!members) return out;
  const List* items = members->GetList();
  if (!items) {
    return errors::New("json: cannot unmarshal " + std::string(members->KindName()) +
                       " into field pageComponents.components of type []object");
  }
  if (items->empty()) return out;
  if (depth > kMaxDepth) return errors::New(fmt::format("page components are nested deeper than {} levels", kMaxDepth));
  if (Error err = ctx.Err()) return err;
  out.reserve(items->size());
  for (const Value& item : *items) {
    std::string type;
    json::FieldBinder b(item, "pageComponentType");
    b.Bind("type", type);
    if (Error err = b.error()) return err;
    auto component = Build(ctx, type, item, depth, budget);
    if (!component.ok()) return component.error();
    out.push_back(std::move(component).value());
  }
  return out;
}

Result<interfaces::PageComponentMutablePtr> pageComponentFactoryJson::Build(const Context& ctx, std::string_view type,
                                                                            const Value& raw, int depth,
                                                                            Budget& budget) const {
  if (++budget.components > kMaxComponents) {
    return errors::New(fmt::format("a page has more than {} components", kMaxComponents));
  }
  auto created = BaseComponentFactory->CreatePageComponent(type);
  if (!created.ok()) return created.error();
  interfaces::PageComponentMutablePtr component = std::move(created).value();

  auto* decodable = dynamic_cast<interfaces::JsonDecodableInterface*>(component.get());
  if (!decodable) return errors::New(fmt::format("page component {} can not be decoded from a file", type));
  if (Error err = decodable->DecodeJson(raw)) return err;

  if (auto* container = dynamic_cast<interfaces::SubPageInterface*>(component.get())) {
    auto children = BuildList(ctx, raw, depth + 1, budget);
    if (!children.ok()) return children.error();
    if (Error err = container->SetSubPageComponents(std::move(children).value())) return err;
  }
  if (auto* init = dynamic_cast<interfaces::PageComponentInitInterface*>(component.get())) {
    if (Error err = init->InitComponent()) return err;
  }
  return component;
}

}  // namespace quillmar::page_component
