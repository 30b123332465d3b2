#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/value.h"

namespace quillmar::tmpl {

/// The parsed form of templates. Built by the parser, then read-only: a set
/// of trees is shared by concurrent executions.

enum class Function { Eq, Ne, Lt, Le, Gt, Ge, Not, And, Or, Len, Index, Printf };

struct Pipeline;

struct Operand {
  enum class Kind { Dot, Variable, Literal, Function, Sub };
  Kind kind = Kind::Dot;
  /// Variable name with its "$" ("$" is the template's data).
  std::string variable;
  Function function = Function::Eq;
  Value literal;
  std::shared_ptr<const Pipeline> sub;
  /// Fields read one after another from the operand's value (".A.B").
  std::vector<std::string> fields;
};

struct Command {
  std::vector<Operand> args;
};

struct Pipeline {
  /// Variables the pipeline's value goes to; for range, index and element.
  std::vector<std::string> vars;
  bool declare = false;
  std::vector<Command> commands;
};

struct Node;
using NodeList = std::vector<Node>;

struct Node {
  enum class Kind { Text, Action, If, Range, With, Template };
  Kind kind = Kind::Text;
  int line = 0;
  std::string text;  // Text: the text; Template: the called name
  Pipeline pipe;     // Template: empty commands when called without data
  NodeList list;
  NodeList else_list;
};

struct Tree {
  std::string name;
  NodeList root;
};
using TreePtr = std::shared_ptr<const Tree>;
using TreeMap = std::map<std::string, TreePtr, std::less<>>;

}  // namespace quillmar::tmpl
