#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "js/impl/engine.h"

namespace quillmar::js {

/// One compiled script file. Immutable; shared by every run of it.
class JavascriptConnectionInterface {
 public:
  virtual ~JavascriptConnectionInterface() = default;
  /// "javascript".
  virtual const std::string& GetId() const = 0;
  /// "javascript".
  virtual const std::string& GetType() const = 0;
  virtual const engine::ProgramPtr& GetProgram() const = 0;
};
using JavascriptConnectionPtr = std::shared_ptr<const JavascriptConnectionInterface>;

/// Gives the compiled program of a script file of the project's `js` directory.
/// Blocks on file reading and compiling; safe from any number of threads.
class JavascriptConnectionFactoryInterface {
 public:
  virtual ~JavascriptConnectionFactoryInterface() = default;
  virtual Result<JavascriptConnectionPtr> GetConnection(const Context& ctx, std::string_view file) = 0;
};
using JavascriptConnectionFactoryPtr = std::shared_ptr<JavascriptConnectionFactoryInterface>;

inline const std::string& JavascriptTypeName() {
  static const std::string kName = "javascript";
  return kName;
}

}  // namespace quillmar::js
