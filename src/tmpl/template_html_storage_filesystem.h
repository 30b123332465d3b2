#pragma once

#include <string>
#include <vector>

#include "common/embedded_tree.h"
#include "interfaces/template.h"

namespace quillmar::tmpl {

/// Loads template sets from an embedded directory: every file that matches
/// each pattern in turn (shell patterns, "*" not crossing "/") is parsed into
/// one new set, the file as a template of its file name. A pattern that
/// matches nothing, or a file that does not parse, fails the load. Parses on
/// every call; stateless and safe from any number of threads.
class TemplateHtmlStorageFilesystem final : public interfaces::TemplateStorageInterface {
 public:
  explicit TemplateHtmlStorageFilesystem(EmbeddedTree dir) : Dir(dir) {}

  Result<interfaces::TemplateStructurePtr> GetTemplate(const std::vector<std::string>& names) const override;

  EmbeddedTree Dir;
};

}  // namespace quillmar::tmpl
