#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/template.h"
#include "tmpl/executor.h"
#include "tmpl/node.h"

namespace quillmar::tmpl {

/// A parsed, immutable set of templates, shared by concurrent executions.
class TemplateSet final : public interfaces::TemplateStructureInterface {
 public:
  explicit TemplateSet(TreeMap trees, ExecLimits limits = {}) : trees_(std::move(trees)), limits_(limits) {}

  Error ExecuteTemplate(interfaces::TemplateWriterInterface& writer, std::string_view name,
                        const Value& data) const override {
    return Execute(trees_, limits_, writer, name, data);
  }

 private:
  TreeMap trees_;
  ExecLimits limits_;
};

/// A set parsed from (file name, text) pairs, in order; the first failure is returned.
Result<interfaces::TemplateStructurePtr> ParseSet(const std::vector<std::pair<std::string, std::string_view>>& files,
                                                  ExecLimits limits = {});

/// Collects the output in a text.
class StringTemplateWriter final : public interfaces::TemplateWriterInterface {
 public:
  Error Write(std::string_view data) override {
    text.append(data);
    return {};
  }
  std::string text;
};

/// The output of one template as a text.
Result<std::string> ExecuteToString(const interfaces::TemplateStructureInterface& set, std::string_view name,
                                    const Value& data);

}  // namespace quillmar::tmpl
