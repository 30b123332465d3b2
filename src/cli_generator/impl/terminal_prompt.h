#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_generator/prompt.h"

namespace quillmar::cli_generator {

/// The terminal of a prompt taking keys one by one, without echo; restored when it ends.
class RawMode;

/// Which of `items` an answer chooses: its number in the shown list (from 1),
/// its exact name, or a case-sensitive part of exactly one name. Nothing when
/// the answer chooses no item or several.
std::optional<size_t> ResolveChoice(const std::vector<std::string>& items, std::string_view answer);

/// Asks on the terminal of `in_fd`, writing to `out_fd`. From the first
/// question until the prompt ends the terminal takes keys one by one: typed characters
/// are echoed, backspace and Ctrl-U erase, Enter ends the line, Ctrl-C ends
/// the dialogue with an error and Ctrl-D on an empty line ends the input.
/// Input that is not a terminal is refused at once instead of being read, so
/// a run without a user fails instead of waiting.
class TerminalPrompt final : public PromptInterface {
 public:
  TerminalPrompt(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

  Result<std::string> Select(const Context& ctx, const std::vector<std::string>& items) override;
  Result<std::string> Ask(const Context& ctx, std::string_view label) override;

  /// Longest line taken; further characters are dropped.
  static constexpr size_t kMaxLine = 4096;

 private:
  Error RequireTerminal() const;
  Result<std::string> ReadLine(const Context& ctx);
  void Write(std::string_view text) const;

  int in_fd_;
  int out_fd_;
  std::string pending_;  // read but not yet taken
  std::shared_ptr<RawMode> raw_;  // from the first question on
};

}  // namespace quillmar::cli_generator
