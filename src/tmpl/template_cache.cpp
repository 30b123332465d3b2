#include "tmpl/template_cache.h"

#include "common/context.h"

namespace quillmar::tmpl {

Result<interfaces::TemplateStructurePtr> TemplateCache::GetTemplate(const std::vector<std::string>& names) const {
  if (!use_cache_->UseCache()) return Parent->GetTemplate(names);
  // A byte no pattern holds keeps ["a_b"] and ["a", "b"] apart.
  std::string key;
  for (const std::string& name : names) {
    key += name;
    key += '\0';
  }
  return data_.Get(key, Context::Background(), [&] { return Parent->GetTemplate(names); });
}

}  // namespace quillmar::tmpl
