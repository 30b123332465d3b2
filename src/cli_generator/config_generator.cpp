/*
 * Turns a template set from the embedded tree into files on disk, guided by the user's answers.
 * Run picks the set, decodes its questions and asks them, which yields placeholders and patterns
 * of files to leave out; Save then plans all files in memory, checks the plan and writes it. The
 * patterns travel from Ask to Save through a member, while the placeholders are passed along as an
 * argument. The order matters: Save relies on the patterns of the current run being complete.
 */
#include "cli_generator/config_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "cli_generator/output_directory.h"
#include "common/log.h"

namespace quillmar::cli_generator {

namespace {

constexpr std::string_view kVariablesFile = "variables.json";

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string OutputDirFor(std::string_view project_path) { return JoinClean(project_path, "tmp"); }

ConfigGenerator::ConfigGenerator(EmbeddedTree dir_content, std::string output_dir,
                                 std::shared_ptr<PromptInterface> prompt)
    : DirContent(dir_content), OutputDir(std::move(output_dir)), prompt_(std::move(prompt)) {}

// A set is the first path element of an embedded file: `go/a.txt` and `go/b.txt` give the one set
// `go`.
std::vector<std::string> ConfigGenerator::GetList() const {
  std::vector<std::string> sets;
  for (const auto& file : DirContent) {
    size_t slash = file.path.find('/');
    if (slash == std::string_view::npos) continue;  // a file beside the sets belongs to none
    std::string name(file.path.substr(0, slash));
    // Drops only repeats that follow each other; the sort and unique below remove the others,
    // whatever the order of the tree.
    if (sets.empty() || sets.back() != name) sets.push_back(std::move(name));
  }
  std::sort(sets.begin(), sets.end());
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  return sets;
}

Result<std::string> ConfigGenerator::SelectElement(const Context& ctx) const {
  std::vector<std::string> sets = GetList();
  if (sets.empty()) return errors::New("there are no template sets");
  Result<std::string> chosen = prompt_->Select(ctx, sets);
  if (!chosen.ok()) return chosen.error();
  // The prompt is an interface, so its answer is checked against the list before it becomes part
  // of a path.
  if (std::find(sets.begin(), sets.end(), *chosen) == sets.end()) {
    return errors::New(fmt::format("template set `{}` was not found", *chosen));
  }
  return chosen;
}

Result<std::vector<singleVariable>> ConfigGenerator::GetVariablesFile(std::string_view set) const {
  std::string path = fmt::format("{}/{}", set, kVariablesFile);
  std::optional<std::string_view> text = FindEmbedded(DirContent, path);
  if (!text) return errors::New(fmt::format("template set `{}` has no {}", set, kVariablesFile));
  Result<std::vector<singleVariable>> questions = DecodeVariables(*text);
  if (!questions.ok()) return errors::Wrap(fmt::format("{}: {}", path, questions.error().Text()), questions.error());
  return questions;
}

// Walks the question tree depth first: a yes/no answer decides which nested list is asked next,
// before the following question of this level. Placeholders are appended in the order of the
// answers, and the first error ends the whole walk.
Error ConfigGenerator::Ask(const Context& ctx, const std::vector<singleVariable>& questions,
                           std::vector<singleVariableString>& placeholders) {
  for (const auto& question : questions) {
    std::string label = question.IsBool() ? question.Description + " (yes/no)" : question.Description;
    Result<std::string> answer = prompt_->Ask(ctx, label);
    if (!answer.ok()) return answer.error();
    if (!question.IsBool()) {
      // Checked here because the answer is later put into file contents and names without any
      // escaping.
      if (std::string problem = AnswerProblem(*answer); !problem.empty()) {
        return errors::New(fmt::format("the answer to `{}` is refused: {}", question.Description, problem));
      }
      // One text answer yields several placeholders, whose order must be kept for the replacement.
      for (auto& p : TextPlaceholders(question.Variable, *answer)) placeholders.push_back(std::move(p));
    } else if (*answer == "yes") {
      if (Error e = Ask(ctx, question.Yes, placeholders)) return e;
    } else {
      // Any answer other than exactly `yes` lands here. The patterns are collected before the
      // nested questions, and IsOkToCopy applies them to the whole set, not just to files tied to
      // this question.
      skip_file_patterns_.insert(skip_file_patterns_.end(), question.CopyPatterns.begin(), question.CopyPatterns.end());
      if (Error e = Ask(ctx, question.No, placeholders)) return e;
    }
  }
  return {};
}

// SkipFiles must equal the whole file name, whereas a pattern may match anywhere in the path,
// directory and set name included.
bool ConfigGenerator::IsOkToCopy(std::string_view source) const {
  std::string_view name = BaseName(source);
  for (const auto& skipped : SkipFiles) {
    if (name == skipped) return false;
  }
  for (const auto& pattern : skip_file_patterns_) {
    if (source.find(pattern) != std::string_view::npos) return false;
  }
  return true;
}

Error ConfigGenerator::Save(std::string_view set, std::string_view target,
                            const std::vector<singleVariableString>& placeholders) {
  // The slash keeps a set from taking the files of another whose name merely starts alike: `go/`
  // does not match `go-web/main.txt`.
  std::string prefix = std::string(set) + "/";
  std::vector<plannedFile> plan;
  for (const auto& file : DirContent) {
    if (file.path.substr(0, prefix.size()) != prefix) continue;
    std::string_view relative = file.path.substr(prefix.size());
    // The set's files and the files of its directories; deeper levels are not part of a set.
    if (std::count(relative.begin(), relative.end(), '/') > 1) continue;
    if (!IsOkToCopy(file.path)) continue;
    // Names and contents go through the same replacement. With set `go` and target `app`,
    // `go/cmd/main.txt` becomes `app/cmd/main.txt`; an empty target puts it at `cmd/main.txt`.
    std::string name = ReplacePlaceholders(std::string(relative), placeholders);
    plan.push_back({std::string(file.path), target.empty() ? name : fmt::format("{}/{}", target, name),
                    ReplacePlaceholders(std::string(file.data), placeholders)});
  }

  // Answers that become part of a file name must be one plain name each.
  for (const auto& p : placeholders) {
    std::string problem = PathElementProblem(p.Data);
    if (problem.empty()) continue;
    for (const auto& file : plan) {
      // The search starts behind the set's name, which is not part of the destination. An answer
      // unfit for a file name, such as `a/b`, is still accepted when its placeholder occurs in
      // contents alone.
      if (file.source.find(p.Name, prefix.size()) != std::string::npos) {
        return errors::New(fmt::format("`{}` cannot stand in the file name `{}`: {}", p.Data,
                                       file.source.substr(prefix.size()), problem));
      }
    }
  }
  // Different template names can become equal once the answers are filled in; without this check
  // the later file would replace the earlier one.
  std::map<std::string, std::string> sources;
  std::vector<std::string> destinations;
  for (const auto& file : plan) {
    auto [it, fresh] = sources.emplace(file.destination, file.source);
    if (!fresh) {
      return errors::New(fmt::format("`{}` and `{}` would both be written to `{}`", it->second, file.source,
                                     file.destination));
    }
    destinations.push_back(file.destination);
  }
  OutputDirectory out(OutputDir);
  if (Error e = out.Check(destinations)) return errors::Wrap("nothing was written: " + e.Text(), e);

  // A failed write does not stop the others: each failure is logged and counted, and the files
  // already written stay.
  size_t failed = 0;
  for (const auto& file : plan) {
    log::Printf("COPY {} => {}", file.source, out.Full(file.destination));
    if (Error e = out.Write(file.destination, file.content)) {
      log::Print(e.Text());
      ++failed;
    }
  }
  if (failed > 0) return errors::New(fmt::format("{} of {} files could not be written", failed, plan.size()));
  return {};
}

Error ConfigGenerator::Run(const Context& ctx) {
  Result<std::string> set = SelectElement(ctx);
  if (!set.ok()) return set.error();
  Result<std::vector<singleVariable>> questions = GetVariablesFile(*set);
  if (!questions.ok()) return questions.error();
  bool asks_directory = std::any_of(questions->begin(), questions->end(),
                                    [](const singleVariable& q) { return q.Variable == kDirectoryVariable; });
  // A set that does not ask for the directory among its top-level questions gets that question
  // added as the last one.
  if (!asks_directory) {
    questions->push_back(singleVariable{std::string(kDirectoryVariable), "Save files in directory", "", {}, {}, {}});
  }
  for (size_t i = 0; i < questions->size(); ++i) log::Printf("{}) {}", i + 1, (*questions)[i].Description);

  // The patterns outlive a run in the member, so those of an earlier run must go before the first
  // question.
  skip_file_patterns_.clear();
  std::vector<singleVariableString> placeholders;
  if (Error e = Ask(ctx, *questions, placeholders)) return e;

  std::string target;
  // Only the placeholder with the plain variable name counts, not its camel-case forms; if there
  // are several, the last one wins.
  for (const auto& p : placeholders) {
    if (p.Name == kDirectoryVariable) target = p.Data;
  }
  while (!target.empty() && target.back() == '/') target.pop_back();
  // Trailing slashes are gone by now, since the path check would refuse the empty element after
  // them: `app/` passes as `app`. An empty target means the output directory itself.
  if (!target.empty()) {
    if (std::string problem = RelativePathProblem(target); !problem.empty()) {
      return errors::New(fmt::format("the directory `{}` is refused: {}", target, problem));
    }
  }
  return Save(*set, target, placeholders);
}

}  // namespace quillmar::cli_generator
