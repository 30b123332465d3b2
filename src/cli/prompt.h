#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal.h"
#include "common/context.h"
#include "common/error.h"

namespace quillmar::cli {

/// Asks the user one question at a time. Blocks until the question is
/// answered; Ctrl-C, the end of the input or the end of the context end it
/// with an error instead. Not for several threads at once.
class PromptInterface {
 public:
  virtual ~PromptInterface() = default;
  /// Why no question can be asked (no terminal), or nothing.
  virtual Error Usable() const = 0;
  /// A line of free text.
  virtual Result<std::string> Text(const Context& ctx, std::string_view label) = 0;
  /// The index of the item chosen from `items`.
  virtual Result<size_t> Select(const Context& ctx, std::string_view label, const std::vector<std::string>& items) = 0;
};

/// The error of a question ended by Ctrl-C.
Error Interrupted();

/// The prompt drawn on a terminal: a one-line text prompt, and a selection
/// list that shows at most ten items at once under a help line and can be
/// searched. Each question holds the terminal in raw mode while it is asked
/// and leaves one line with its answer behind.
class TerminalPrompt final : public PromptInterface {
 public:
  using Opener = std::function<Result<std::unique_ptr<TerminalInterface>>()>;

  /// Over standard input, drawing on standard output (or standard error when
  /// only that one is a terminal).
  TerminalPrompt();
  /// Over the terminals `open` gives, one per question.
  explicit TerminalPrompt(Opener open);

  Error Usable() const override;
  Result<std::string> Text(const Context& ctx, std::string_view label) override;
  Result<size_t> Select(const Context& ctx, std::string_view label, const std::vector<std::string>& items) override;

 private:
  Opener open_;
  std::function<Error()> usable_;
};

/// `text` made safe to show: control characters and bytes that are not UTF-8
/// become "?", and it is cut to `columns` characters, the last of them an
/// ellipsis when something was cut.
std::string Printable(std::string_view text, size_t columns);

}  // namespace quillmar::cli
