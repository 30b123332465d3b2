/*
 * Turns files into one TemplateSet and renders a template into a string. All files share one tree
 * map, so their order decides which definition of a name stays.
 */
#include "tmpl/template_set.h"

#include <memory>

#include "tmpl/parser.h"

namespace quillmar::tmpl {

Result<interfaces::TemplateStructurePtr> ParseSet(const std::vector<std::pair<std::string, std::string_view>>& files,
                                                  ExecLimits limits) {
  TreeMap trees;
  for (const auto& [name, text] : files) {
    if (Error err = Parse(name, text, trees)) return err;
  }
  return interfaces::TemplateStructurePtr(std::make_shared<TemplateSet>(std::move(trees), limits));
}

Result<std::string> ExecuteToString(const interfaces::TemplateStructureInterface& set, std::string_view name,
                                    const Value& data) {
  StringTemplateWriter writer;
  // On error the text written so far is discarded with the writer.
  if (Error err = set.ExecuteTemplate(writer, name, data)) return err;
  return std::move(writer.text);
}

}  // namespace quillmar::tmpl
