#pragma once

#include <string>
#include <utility>

#include "page_component/component_base.h"

namespace quillmar::page_component {

/// "input" and "password": a text field whose value is the state member of its id.
class pageComponentInput final : public pageComponentBase,
                                 public withForm,
                                 public interfaces::PageComponentInitInterface,
                                 public interfaces::ValidationInterface,
                                 public interfaces::PageComponentRendererLabel,
                                 public interfaces::PageComponentRendererDefaultValue {
 public:
  /// `attributes` are the element attributes fixed by the kind.
  explicit pageComponentInput(Map attributes)
      : pageComponentBase("input.html", {"onChange", "onFocus", "onFocusFinally"}, true),
        attributes_(std::move(attributes)) {}

  Error InitComponent() override;
  std::pair<Map, Map> ValidationData() const override;
  const std::string& GetLabel() const override { return Label; }
  bool HasLabel() const { return !Label.empty(); }
  /// Script text: the empty text literal when absent.
  std::string GetDefaultValue() const override { return DefaultValueJs(Default, "\"\""); }

  const Map& GetAttributes() const { return attributes_; }
  /// Script text: the attributes as a JSON object; on an encoding failure the
  /// log gets "input error %s" and the text is "{}".
  std::string GetAttributesJson() const;

  std::string Label;
  Value Default;  // any JSON value, null when absent

 protected:
  void DecodeMembers(json::FieldBinder& b) override { b.Bind("label", Label).Bind("default", Default); }

 private:
  Map attributes_;
};

/// The JSON object of `attributes`, or "{}" after logging "<what> error %s".
std::string AttributesJson(const Map& attributes, std::string_view what);

}  // namespace quillmar::page_component
