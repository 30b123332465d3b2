#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.h"

namespace quillmar::interfaces {

/// What the script engine offers a system object that makes its own script
/// value: values it can build beyond plain data.
class ScriptEngineInterface {
 public:
  virtual ~ScriptEngineInterface() = default;
  /// A function of no arguments; what it gives is converted like any value.
  virtual Value Function(std::string name, std::function<Value()> fn) const = 0;
  /// A plain object with these own properties, set in this order. A property
  /// the engine fails to set is logged under `step` and the rest are still set.
  virtual Value Object(std::string step, std::vector<std::pair<std::string, Value>> members) const = 0;
};

/// Offered by a query result that shows a calling script an object of its own
/// making instead of the generic conversion of its fields.
class EnginePrepareDataInterface {
 public:
  virtual ~EnginePrepareDataInterface() = default;
  virtual Value EnginePrepare(const ScriptEngineInterface& engine) const = 0;
};

}  // namespace quillmar::interfaces
