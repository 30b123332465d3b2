/*
 * Turns the arguments left after the global options into one running command. Names are looked up
 * in a fixed table, which also feeds the listing and the help texts. Run answers help and usage
 * errors before it touches any shared state, then sets the mode, cache and debug switches that the
 * chosen command needs, and only then starts the component. Failures to start share one exit path
 * at the end, while the generator and the query runner report their own errors.
 */
#include "app/cli.h"

#include <fmt/format.h>

#include <functional>
#include <ostream>
#include <string_view>

#include "common/log.h"

namespace quillmar::app {

namespace {

using interfaces::ApplicationMode;

struct Command {
  std::string_view name;
  std::string_view help;
  bool takes_arguments;  // `cli` hands its arguments on unparsed
};

// Registration order, which is also the listing order.
constexpr Command kCommands[] = {
    {"generate", "Generate part of application", false},
    {"cli", "Run queries via cli interface", true},
    {"dev", "Run dev application", false},
    {"prod", "Run prod application", false},
    {"queue-dev", "Process messages from queue", false},
    {"queue", "Process messages from queue", false},
};

// Returns a pointer into the static table, or null for an unknown name. "help" and "h" are not in
// the table, so `help help` ends as an unknown topic with status 3.
const Command* FindCommand(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool IsHelpOption(std::string_view arg) {
  return arg == "-h" || arg == "--h" || arg == "-help" || arg == "--help";
}

// Gives a null component an ordinary error, so Run logs it and returns 1 as for a failed start.
Error Unavailable(std::string_view command, std::string_view component) {
  return errors::New(fmt::format("command `{}` is not available yet: this build has no {}", command, component));
}

}  // namespace

std::string AppCli::CommandListing() {
  std::string s =
      "NAME:\n"
      "   quillmar - configuration-driven backend server\n\n"
      "USAGE:\n"
      "   quillmar [global options] command [command options] [arguments...]\n\n"
      "COMMANDS:\n";
  // Names are padded to ten columns; a longer one would not be cut but would push its help text
  // out of line.
  for (const auto& c : kCommands) s += fmt::format("   {:<10} {}\n", c.name, c.help);
  s += fmt::format("   {:<10} {}\n", "help, h", "Shows a list of commands or help for one command");
  s +=
      "\nGLOBAL OPTIONS:\n"
      "   --path value   path to configuration default: ./  (default: \"./\")\n"
      "   --port value   port number (default: 8080)\n"
      "   --queue value  queue=queue-name\n"
      "   --help, -h     show help\n";
  return s;
}

int AppCli::Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    out << CommandListing();
    return 0;
  }
  const std::string& name = args[0];
  if (name == "help" || name == "h") {
    if (args.size() > 1) {
      if (const Command* c = FindCommand(args[1])) {
        out << fmt::format("NAME:\n   quillmar {} - {}\n\nUSAGE:\n   quillmar {}{}\n", c->name, c->help, c->name,
                           c->takes_arguments ? " [arguments...]" : "");
        return 0;
      }
      err << fmt::format("No help topic for '{}'\n", args[1]);
      return 3;
    }
    out << CommandListing();
    return 0;
  }
  const Command* command = FindCommand(name);
  if (!command) {
    err << fmt::format("Incorrect Usage: command '{}' is not defined\n\n", name) << CommandListing();
    return 3;
  }

  std::vector<std::string> command_args(args.begin() + 1, args.end());
  // For `cli` this scan is skipped, so `cli --help` passes "--help" on as the query. For the other
  // commands, plain arguments are ignored but the scan goes on past them, so `dev x -y` is still
  // rejected.
  if (!command->takes_arguments) {
    for (const auto& arg : command_args) {
      if (arg == "--") break;
      if (IsHelpOption(arg)) {
        out << fmt::format("NAME:\n   quillmar {} - {}\n\nUSAGE:\n   quillmar {}\n", command->name, command->help,
                           command->name);
        return 0;
      }
      if (arg.size() > 1 && arg[0] == '-') {
        std::string_view flag = arg;
        // Strips one or two dashes and then the value, so "--port=80" is reported as "-port".
        flag.remove_prefix(flag.rfind("--", 0) == 0 ? 2 : 1);
        flag = flag.substr(0, flag.find('='));
        err << fmt::format("Incorrect Usage: flag provided but not defined: -{}\n\n", flag)
            << "options must stand before the command\n\n"
            << CommandListing();
        return 3;
      }
    }
  }

  // Stays empty on success. An empty Error tests false, which is what lets the end of the function
  // return 0.
  Error failure;
  if (name == "generate") {
    if (!ConfigGenerator) {
      failure = Unavailable(name, "project generator");
    } else if (Error e = ConfigGenerator->Run(CtxHttpServer)) {
      log::Printf("Error {}", e.Text());
      return 1;
    }
  } else if (name == "cli") {
    AppState->SetDevEnv(true);
    AppState->SetMode(ApplicationMode::Cli);
    // The switches are set before the executor is tested, so they change even when the command
    // turns out to be unavailable.
    UseCache->SetUseCache(false);
    // Only the first argument is used; without one the executor receives an empty query.
    std::string query = command_args.empty() ? std::string() : command_args[0];
    if (!CliExecutor) {
      failure = Unavailable(name, "interactive query runner");
    } else if (Error e = CliExecutor->Execute(CtxHttpServer, query)) {
      log::Printf("Error {}", e.Text());
      return 1;
    }
  } else if (name == "dev" || name == "prod") {
    bool dev = name == "dev";
    // `prod` leaves the dev flag as it is and relies on its initial false, whereas the queue
    // branch writes the flag in both cases.
    if (dev) AppState->SetDevEnv(true);
    AppState->SetMode(ApplicationMode::Http);
    UseCache->SetUseCache(!dev);
    Debugger->Enable(dev);
    // Must precede Run, as main calls Wait on this same handler once a zero status comes back.
    Shutdown->EnableWait();
    failure = Http ? Http->Run() : Unavailable(name, "HTTP server");
  } else {  // queue, queue-dev
    // Reached by every table entry without a branch above. A command added to kCommands alone
    // would start the queue consumer, so it needs its own branch too.
    bool dev = name == "queue-dev";
    AppState->SetDevEnv(dev);
    AppState->SetMode(ApplicationMode::QueueConsumer);
    UseCache->SetUseCache(!dev);
    Debugger->Enable(dev);
    Shutdown->EnableWait();
    log::Printf("Running queue `{}`", Flags.Queue);
    failure = QueueRunner ? QueueRunner->StartProcessingMessages(CtxHttpServer, Flags.Queue)
                          : Unavailable(name, "queue consumer");
  }
  if (failure) {
    log::Print(failure.Text());
    return 1;
  }
  return 0;
}

}  // namespace quillmar::app
