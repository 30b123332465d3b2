#pragma once

#include <termios.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>

#include "cli/key_decoder.h"
#include "common/context.h"
#include "common/error.h"

namespace quillmar::cli {

/// The terminal a prompt talks to while it asks one question: keys in, text
/// out. Not for several threads at once.
class TerminalInterface {
 public:
  virtual ~TerminalInterface() = default;
  /// Blocks until a key is pressed, the context ends (its error) or the input
  /// fails or ends (an error).
  virtual Result<Key> ReadKey(const Context& ctx) = 0;
  virtual Error Write(std::string_view text) = 0;
  /// Columns of the terminal, 80 when it does not tell.
  virtual size_t Width() const = 0;
};

/// A terminal in raw mode (no echo, no line buffering, keys such as Ctrl-C
/// arrive as bytes) for as long as the object lives; its earlier mode comes
/// back when it ends, and also when a hang-up, quit or abort signal ends the
/// process meanwhile. Interrupt and terminate are the shutdown handler's: they
/// end the context instead, and so the question, and the mode comes back here.
class Terminal final : public TerminalInterface {
 public:
  /// Fails when `in` is not a terminal or its mode cannot be set.
  static Result<std::unique_ptr<Terminal>> Open(int in, int out);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  Result<Key> ReadKey(const Context& ctx) override;
  Error Write(std::string_view text) override;
  size_t Width() const override;

 private:
  Terminal(int in, int out, const termios& saved, int wake);

  int in_;
  int out_;
  termios saved_;
  int wake_;
  KeyDecoder decoder_;
  std::deque<Key> keys_;
};

/// Why there is no dialogue when standard input is not a terminal.
Error NotATerminal();

}  // namespace quillmar::cli
