/*
 * Splits the command line into global options and the remaining arguments, without printing or
 * exiting itself. One index walks the arguments and marks where the rest begins; help or a bad
 * option returns at once with the text for the caller to print.
 */
#include "app/cli_options.h"

#include <fmt/format.h>

#include "common/int_literal.h"

namespace quillmar::app {

std::string OptionsUsage(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -path string\n"
      "    \tprovide path to config directory (default \"./\")\n"
      "  -port int\n"
      "    \tprovide port (default 8080)\n"
      "  -queue string\n"
      "    \tqueue=queue-name\n",
      program);
}

OptionParseResult ParseGlobalOptions(std::string_view program, const std::vector<std::string>& args) {
  OptionParseResult result;
  // Returns a copy of the result, in which options parsed before the failure keep their values.
  auto fail = [&](std::string message) {
    result.outcome = OptionParseResult::Outcome::Invalid;
    result.output = message + "\n" + OptionsUsage(program);
    return result;
  };

  // Declared outside the loop because its final value is where the rest starts.
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone is an argument too
    int dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options
        // Steps past "--" so that it does not end up in the rest.
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string_view name = arg.substr(static_cast<size_t>(dashes));
    // Rejects forms such as "---x" and "-=x", which leave no usable name.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(fmt::format("bad flag syntax: {}", arg));

    std::string_view value;
    bool has_value = false;
    // Only the first '=' splits, so "-path=a=b" gives "a=b". "-path=" counts as having a value, an
    // empty one, and does not consume the next argument.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    if (name == "h" || name == "help") {
      result.outcome = OptionParseResult::Outcome::Help;
      result.output = OptionsUsage(program);
      return result;
    }
    if (name != "path" && name != "port" && name != "queue") {
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      // The next argument is taken whatever it looks like: "-path -port" sets the path to "-port".
      value = args[++i];
    }
    if (name == "path") {
      result.options.path = std::string(value);
    } else if (name == "queue") {
      result.options.queue = std::string(value);
    } else {
      int64_t port = 0;
      IntParse parsed = ParseIntLiteral(value, port);
      if (parsed != IntParse::Ok) {
        return fail(fmt::format("invalid value \"{}\" for flag -port: {}", value,
                                parsed == IntParse::Range ? "value out of range" : "parse error"));
      }
      result.options.port = port;
    }
  }
  // For "-port 80 dev x" the index stops at 2, leaving "dev" and "x".
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

}  // namespace quillmar::app
