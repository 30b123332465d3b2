#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::app {

/// The global options; they stand before the command.
struct GlobalOptions {
  std::string path = "./";
  int64_t port = 8080;
  std::string queue;
};

struct OptionParseResult {
  enum class Outcome { Ok, Help, Invalid };
  Outcome outcome = Outcome::Ok;
  GlobalOptions options;
  /// The command and everything after it.
  std::vector<std::string> rest;
  /// For Help and Invalid: what to print on standard error (message and usage).
  std::string output;
};

/// Parses the options that precede the command: one or two dashes, the value
/// after "=" or as the next argument. Parsing stops at the first argument that
/// is not an option, or after "--". -h / -help ask for the usage listing.
OptionParseResult ParseGlobalOptions(std::string_view program, const std::vector<std::string>& args);

/// The usage listing of the program's own option parsing.
std::string OptionsUsage(std::string_view program);

}  // namespace quillmar::app
