#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::interfaces {

/// Where a template's output goes. Used by one execution at a time; a failed
/// write ends the execution with that error.
class TemplateWriterInterface {
 public:
  virtual ~TemplateWriterInterface() = default;
  virtual Error Write(std::string_view data) = 0;
};

/// A loaded set of templates: immutable, safe for any number of concurrent
/// executions. ExecuteTemplate writes the template `name` run over `data` and
/// returns an error for an unknown template, a failed evaluation, an unsafe
/// place for a value or an exceeded bound; output written before a failure
/// stays written. Each execution starts in HTML text. Does not block beyond
/// the writer.
class TemplateStructureInterface {
 public:
  virtual ~TemplateStructureInterface() = default;
  virtual Error ExecuteTemplate(TemplateWriterInterface& writer, std::string_view name, const Value& data) const = 0;
};
using TemplateStructurePtr = std::shared_ptr<const TemplateStructureInterface>;

/// Gives the template set made of every file that matches each of `names`
/// (shell patterns). A pattern that matches no file, or a file that does not
/// parse, is an error. Safe from any number of threads.
class TemplateStorageInterface {
 public:
  virtual ~TemplateStorageInterface() = default;
  virtual Result<TemplateStructurePtr> GetTemplate(const std::vector<std::string>& names) const = 0;
};

/// Capability of a native object carried in template data: answers `.Name`
/// field access. nullopt means the object has no such field (an error for the
/// template). Must be safe from several threads.
class TemplateFieldsInterface {
 public:
  virtual ~TemplateFieldsInterface() = default;
  virtual std::optional<Value> TemplateField(std::string_view name) const = 0;
};

}  // namespace quillmar::interfaces
