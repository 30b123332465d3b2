#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli_generator/placeholders.h"
#include "cli_generator/prompt.h"
#include "cli_generator/variables.h"
#include "common/embedded_tree.h"
#include "interfaces/app_modules.h"

namespace quillmar::cli_generator {

/// The project generator: the user picks a template set of `DirContent`,
/// answers its questions, and the set's files are written below
/// `OutputDir`/<target directory> with the answers in place of the
/// placeholders. Every answer and every destination is checked before the
/// first file is written, so a refused answer writes nothing. Existing
/// regular files are replaced; anything else in the way is refused. One run
/// at a time.
class ConfigGenerator final : public interfaces::ConfigGeneratorInterface {
 public:
  ConfigGenerator(EmbeddedTree dir_content, std::string output_dir, std::shared_ptr<PromptInterface> prompt);

  Error Run(const Context& ctx) override;

  EmbeddedTree DirContent;
  std::string OutputDir;
  std::vector<std::string> SkipFiles = {"description.txt", "variables.json"};

 private:
  struct plannedFile {
    std::string source;       // set/name or set/directory/name
    std::string destination;  // relative to OutputDir
    std::string content;
  };

  std::vector<std::string> GetList() const;
  Result<std::string> SelectElement(const Context& ctx) const;
  Result<std::vector<singleVariable>> GetVariablesFile(std::string_view set) const;
  Error Ask(const Context& ctx, const std::vector<singleVariable>& questions,
            std::vector<singleVariableString>& placeholders);
  Error Save(std::string_view set, std::string_view target, const std::vector<singleVariableString>& placeholders);
  bool IsOkToCopy(std::string_view source) const;

  std::shared_ptr<PromptInterface> prompt_;
  std::vector<std::string> skip_file_patterns_;
};

/// The output directory for a project path: <path>/tmp, cleaned ("tmp" for "./").
std::string OutputDirFor(std::string_view project_path);

}  // namespace quillmar::cli_generator
