/*
 * Turns a component into the record its templates read. NewRendererData takes the members
 * particular to the kind from KindTemplateFields, then probes the component with dynamic_cast for
 * optional capabilities, such as a label or a default value, and fills the matching fields. The
 * renderer may add the children's texts before ToValue packs everything into one record. Texts
 * travel either as plain Values, which the templates escape, or wrapped by tmpl::Script or
 * tmpl::Html, which marks them to be written unchanged.
 */
#include "page_component/renderer_data.h"

#include <fmt/format.h>

#include "page_action/action_list.h"
#include "page_action/script_text.h"
#include "page_component/button.h"
#include "page_component/checkbox.h"
#include "page_component/details.h"
#include "page_component/form.h"
#include "page_component/form_select.h"
#include "page_component/html_tag.h"
#include "page_component/input.h"
#include "page_component/markdown.h"
#include "page_component/modal.h"
#include "page_component/pagination.h"
#include "page_component/table.h"
#include "page_component/textarea.h"
#include "tmpl/safe_text.h"
#include "utils/random.h"

namespace quillmar::page_component {

namespace {

Value Pixels(int n) { return Value(fmt::format("{}px", n)); }

// Placement inside the enclosing container, as a style object for a bound
// style attribute (the template engine writes no values into style sheets).
Value Placement(int x, int y) {
  // x is the distance from the left and y from the top: Placement(10, 20) gives top `20px` and
  // left `10px`.
  return Value(Map{{"position", Value("absolute")}, {"top", Pixels(y)}, {"left", Pixels(x)}});
}

bool InForm(const interfaces::PageComponentInterface& c) {
  const auto* aware = dynamic_cast<const interfaces::FormAwareInterface*>(&c);
  // A kind that does not implement FormAwareInterface counts as outside a form.
  return aware && aware->HasForm();
}

// Label and value cell of each field; the cell is the author's expression for
// the browser's UI framework, written as HTML text.
template <class Field>
Value FieldRows(const std::vector<Field>& fields) {
  List rows;
  rows.reserve(fields.size());
  for (const Field& f : fields) {
    rows.emplace_back(Record{{"Label", Value(f.Label)}, {"Value", Value(f.GetValueExpression())}});
  }
  return Value(std::move(rows));
}

Value ScriptMap(const std::map<std::string, std::string>& scripts) {
  Map out;
  for (const auto& [name, js] : scripts) out.Set(name, tmpl::Script(js));
  return Value(std::move(out));
}

}  // namespace

// The kinds are tested in turn and the first match returns, so a component gets the fields of one
// branch only. A kind whose templates read members of its own needs a branch here, with record
// names that match those the templates use.
Value KindTemplateFields(const interfaces::PageComponentInterface& c) {
  const bool in_form = InForm(c);
  if (const auto* b = dynamic_cast<const pageComponentButton*>(&c)) {
    return Value(Record{
        {"InForm", Value(in_form)}, {"Class", Value(b->GetClass())}, {"Confirmation", Value(b->GetConfirmation())}});
  }
  if (const auto* cb = dynamic_cast<const pageComponentCheckbox*>(&c)) {
    return Value(Record{{"InForm", Value(in_form)}, {"Checked", Value(cb->IsChecked())}});
  }
  // This branch matches an interface, not a concrete class: any kind implementing it stops here,
  // even if it has a branch further down. Keep that in mind when moving branches.
  if (const auto* dc = dynamic_cast<const interfaces::PageComponentDefaultContainerInterface*>(&c)) {
    return Value(Record{{"IsDefault", Value(dc->IsDefaultContainer())}});
  }
  if (const auto* d = dynamic_cast<const pageComponentDetails*>(&c)) {
    return Value(Record{{"DataKeyName", Value(d->GetDataKeyName())},
                        {"ErrorDataKeyName", Value(d->GetErrorDataKeyName())},
                        {"Fields", FieldRows(d->GetFields())}});
  }
  if (const auto* f = dynamic_cast<const pageComponentForm*>(&c)) {
    auto [x, y] = f->GetCoordinates();
    // The box reuses the absolute placement and adds a size, so the style holds position, top,
    // left, width and height. The size goes out twice: with `px` inside the style, and as bare
    // numbers in Width and Height.
    Map box = Placement(x, y).AsMap();
    box.Set("width", Pixels(f->GetWidth()));
    box.Set("height", Pixels(f->GetHeight()));
    return Value(
        Record{{"Style", Value(std::move(box))}, {"Width", Value(f->GetWidth())}, {"Height", Value(f->GetHeight())}});
  }
  if (const auto* s = dynamic_cast<const pageComponentFormSelect*>(&c)) {
    return Value(Record{{"InForm", Value(in_form)},
                        {"DataKeyName", Value(s->GetDataKeyName())},
                        {"ValueKeyName", Value(s->GetValueKeyName())},
                        {"LabelKeyName", Value(s->GetLabelKeyName())}});
  }
  if (const auto* t = dynamic_cast<const pageComponentHtmlTag*>(&c)) {
    // Built with its attribute values and content escaped.
    return Value(Record{{"ElementHtml", tmpl::Html(t->GetElementHtml())}});
  }
  if (const auto* i = dynamic_cast<const pageComponentInput*>(&c)) {
    // The attributes are already encoded as a JSON object, so they are marked as script; as a
    // plain Value they would be escaped like ordinary text.
    return Value(Record{{"InForm", Value(in_form)}, {"Attributes", tmpl::Script(i->GetAttributesJson())}});
  }
  if (const auto* m = dynamic_cast<const pageComponentMarkdown*>(&c)) {
    return Value(Record{{"Content", Value(m->GetContent())}});
  }
  if (const auto* m = dynamic_cast<const pageComponentModal*>(&c)) {
    return Value(Record{{"Title", Value(m->GetTitle())},
                        {"Width", Value(m->GetWidth())},
                        {"Height", Value(m->GetHeight())},
                        {"VisibleStateKey", Value(m->GetVisibleStateKey())}});
  }
  if (const auto* p = dynamic_cast<const pageComponentPagination*>(&c)) {
    return Value(Record{{"CurrentPageDataKeyName", Value(p->GetCurrentPageDataKeyName())},
                        {"ItemsCountDataKeyName", Value(p->GetItemsCountDataKeyName())},
                        {"ItemsPerPageDataKeyName", Value(p->GetItemsPerPageDataKeyName())},
                        {"ItemsPerPage", tmpl::Script(p->GetItemsPerPageJs())}});
  }
  if (const auto* t = dynamic_cast<const pageComponentTable*>(&c)) {
    return Value(Record{{"DataKeyName", Value(t->GetDataKeyName())},
                        {"ErrorDataKeyName", Value(t->GetErrorDataKeyName())},
                        {"SelectedRowKeyName", Value(t->GetSelectedRowKeyName())},
                        {"Width", Value(t->GetWidth())},
                        {"TableStyle", Value(Map{{"width", Pixels(t->GetWidth())}})},
                        {"MultiSelect", Value(t->IsMultiSelect())},
                        {"Fields", FieldRows(t->GetFields())}});
  }
  if (const auto* t = dynamic_cast<const pageComponentTextarea*>(&c)) {
    return Value(Record{{"InForm", Value(in_form)},
                        {"Rows", Value(t->GetRows())},
                        {"Cols", Value(t->GetCols())},
                        {"Attributes", tmpl::Script(t->GetAttributesJson())}});
  }
  return Value(Record{});
}

pageComponentRendererData NewRendererData(const interfaces::PageComponentInterface& c) {
  pageComponentRendererData d;
  d.Data = KindTemplateFields(c);
  d.ComponentId = c.GetComponentId();
  // The suffix is drawn on each call, so two renderings of one component usually get different
  // configuration keys. ComponentId stays without it, because state members are named after the
  // bare id. RandomId must be set before the action scripts below are built from it.
  d.RandomId = fmt::format("{}_{}", d.ComponentId, utils::NewRandomSmall(4));
  auto [x, y] = c.GetCoordinates();
  d.X = x;
  d.Y = y;
  // With id `orders`, suffix `1a2b` and event `onClick`, the actions are appended to
  // `window.appConfig["orders_1a2b"].actions["onClick"]`. The id and the event name are each
  // written as a script string literal, so their characters cannot end the index expression early.
  const std::string actions_of =
      fmt::format("window.appConfig[{}].actions", page_action::ScriptStringLiteral(d.RandomId));
  for (const auto& [event, list] : c.GetInteractiveComponents()) {
    d.InteractiveComponents.emplace(
        event, page_action::AppendActionsJs(fmt::format("{}[{}]", actions_of, page_action::ScriptStringLiteral(event)),
                                            list.get()));
  }
  if (const auto* v = dynamic_cast<const interfaces::PageComponentRendererVisibilityCondition*>(&c)) {
    const std::string& condition = v->GetVisibilityCondition();
    // A condition `return x` becomes `return x;`. A kind with this capability thus never ends with
    // an empty text, and ToValue relies on that: it derives HasVisibilityCondition from whether
    // the text is empty.
    d.VisibilityCondition = condition.empty() ? "return true;" : condition + ";";
  }
  if (const auto* l = dynamic_cast<const interfaces::PageComponentRendererLabel*>(&c)) {
    d.Label = l->GetLabel();
    // The flag records the capability, not the content: an input with an empty label still sets
    // it, so a template cannot conclude from HasLabel that there is text to show.
    d.HasLabel = true;
  }
  if (const auto* dv = dynamic_cast<const interfaces::PageComponentRendererDefaultValue*>(&c)) {
    d.DefaultValue = dv->GetDefaultValue();
    d.HasDefaultValue = true;
  }
  if (const auto* s = dynamic_cast<const interfaces::PageComponentRendererGetStatesJs*>(&c)) {
    d.HtmlStates = s->GetState();
  }
  if (const auto* h = dynamic_cast<const interfaces::PageComponentExternalFileHtmlInterface*>(&c)) {
    // Unlike the label and the default value, the capability alone is not enough here: the flag is
    // set only when the component also reports content.
    if (h->HasHtmlContent()) {
      d.HtmlContent = h->GetHtmlContent();
      d.HasHtmlContent = true;
    }
  }
  return d;
}

// The struct keeps plain, script and HTML texts alike as std::string, and for its own fields the
// distinction is made here. A new field must be wrapped by what it holds: a plain Value is
// escaped, Script and Html are not. Data is passed on as it is, since KindTemplateFields has
// already marked its members. SubPageJs is marked as HTML because the children's script parts
// arrive as finished HTML text.
Value pageComponentRendererData::ToValue() const {
  Map events;
  for (const auto& [event, js] : InteractiveComponents) events.Set(event, tmpl::Script(js));
  return Value(Record{
      {"Data", Data},
      {"RandomId", Value(RandomId)},
      {"ComponentId", Value(ComponentId)},
      {"X", Value(X)},
      {"Y", Value(Y)},
      {"Position", Placement(X, Y)},
      {"InteractiveComponents", Value(std::move(events))},
      {"VisibilityCondition", tmpl::Script(VisibilityCondition)},
      {"HasVisibilityCondition", Value(!VisibilityCondition.empty())},
      {"Label", Value(Label)},
      {"HasLabel", Value(HasLabel)},
      {"DefaultValue", tmpl::Script(DefaultValue)},
      {"HasDefaultValue", Value(HasDefaultValue)},
      {"HtmlStates", ScriptMap(HtmlStates)},
      {"HtmlContent", tmpl::Html(HtmlContent)},
      {"HasHtmlContent", Value(HasHtmlContent)},
      {"SubPageHtml", tmpl::Html(SubPageHtml)},
      {"SubPageJs", tmpl::Html(SubPageJs)},
  });
}

}  // namespace quillmar::page_component
