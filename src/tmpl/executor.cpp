/*
 * Executes parsed template trees against a data value and sends the resulting HTML to a writer in
 * chunks. Run enters the named tree through Call; Walk and WalkNode then go through its nodes,
 * evaluating pipelines for values and recursing for branches, loops and further calls. Literal
 * text and inserted values both pass html_, so nodes must be handled in output order. Variables
 * live on one stack, vars_, which blocks cut back to its earlier size when they end. Counters for
 * steps, nesting and output run across the whole execution, and the first error ends it.
 */
#include "tmpl/executor.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "tmpl/html_context.h"
#include "tmpl/safe_text.h"

namespace quillmar::tmpl {
namespace {

// Buffer size, 32768 bytes, at which Write hands text on. It is tested after appending, so a
// single flush can be larger.
constexpr size_t kChunk = 32 << 10;

// Trusted texts compare and measure as their text.
Value Plain(const Value& v) {
  if (const auto* t = v.GetNative<TrustedText>()) return Value(t->Text());
  return v;
}

// Decides if, with, and, or and not. Empty texts, lists and maps are false, as are 0 and null, but
// a record is true even without fields, and so is a native value other than a TrustedText. The
// text "0" is true because it is not empty.
bool Truth(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return false;
    case Value::Kind::Bool: return v.AsBool();
    case Value::Kind::Int: return v.AsInt() != 0;
    case Value::Kind::Double: return v.AsDouble() != 0;
    case Value::Kind::String: return !v.AsString().empty();
    case Value::Kind::Bytes: return !v.AsBytes().data.empty();
    case Value::Kind::List: return !v.AsList().empty();
    case Value::Kind::Map: return !v.AsMap().empty();
    case Value::Kind::Record: return true;
    case Value::Kind::Native:
      if (const auto* t = v.GetNative<TrustedText>()) return !t->Text().empty();
      return true;
  }
  return false;
}

class Executor {
 public:
  // Keeps references only, so the trees, limits and writer must outlive the run.
  Executor(const TreeMap& trees, const ExecLimits& limits, interfaces::TemplateWriterInterface& writer)
      : trees_(trees), limits_(limits), writer_(writer) {}

  Error Run(std::string_view name, const Value& data) {
    if (Error err = Call(name, data, 0)) return err;
    return Flush();
  }

 private:
  // The first template runs at depth 0 and the test is "greater than", so a limit of 2 allows
  // three templates inside one another: depths 0, 1 and 2.
  Error Call(std::string_view name, const Value& data, int depth) {
    auto it = trees_.find(name);
    if (it == trees_.end()) return errors::New(fmt::format("template `{}` is not defined", name));
    if (depth > limits_.max_call_depth) {
      return errors::New(fmt::format("template calls nest deeper than {}", limits_.max_call_depth));
    }
    // The callee starts with `$` alone, bound to its own data, and cannot see or change the
    // caller's variables. html_ is not swapped: the callee's output continues in the HTML context
    // where the call stands.
    std::vector<std::pair<std::string, Value>> saved = std::exchange(vars_, {{"$", data}});
    const Tree* saved_tree = std::exchange(tree_, it->second.get());
    Error err = Walk(it->second->root, data, depth);
    // Restored on failure as well as success, before the error is looked at.
    vars_ = std::move(saved);
    tree_ = saved_tree;
    return err;
  }

  // Takes the template name from tree_, so it has to be called while the node's own tree is
  // current. Errors coming back from Walk or Call are passed on without another Fail, which keeps
  // the innermost position.
  Error Fail(const Node& node, const Error& err) const {
    return errors::Wrap(fmt::format("template `{}` line {}: {}", tree_->name, node.line, err.Text()), err);
  }

  // Charged once per node and once per pipeline command. With a limit of 100 the 101st step fails.
  Error Step() {
    if (++steps_ > limits_.max_steps) return errors::New(fmt::format("execution took more than {} steps", limits_.max_steps));
    return {};
  }

  Error Walk(const NodeList& list, const Value& dot, int depth) {
    // Calls and nested actions together: each level takes stack, and a
    // request runs on a small one.
    if (nesting_ >= limits_.max_nesting) {
      return errors::New(fmt::format("actions and template calls nest deeper than {}", limits_.max_nesting));
    }
    ++nesting_;
    // Lowers nesting_ on both ways out of the function, so siblings don't add up; only Walks that
    // are still active count.
    struct Leave {
      int& n;
      ~Leave() { --n; }
    } leave{nesting_};
    // Variables declared in this list end with it. Assignments to outer variables survive, since
    // those entries lie below the mark.
    size_t mark = vars_.size();
    for (const Node& node : list) {
      if (Error err = WalkNode(node, dot, depth)) {
        vars_.resize(mark);
        return err;
      }
    }
    vars_.resize(mark);
    return {};
  }

  Error WalkNode(const Node& node, const Value& dot, int depth) {
    if (Error err = Step()) return Fail(node, err);
    switch (node.kind) {
      case Node::Kind::Text:
        // The context must take in the text before the next action is inserted, because Insert
        // works from what html_ has seen so far.
        html_.Feed(node.text);
        return Write(node.text);
      case Node::Kind::Action: {
        Result<Value> v = EvalPipeline(node.pipe, dot, true);
        if (!v.ok()) return Fail(node, v.error());
        // An action that declares or assigns a variable prints nothing.
        if (!node.pipe.vars.empty()) return {};
        Result<std::string> out = html_.Insert(*v);
        if (!out.ok()) return Fail(node, out.error());
        return Write(*out);
      }
      case Node::Kind::If:
      case Node::Kind::With: {
        // Taken before the pipeline runs, so a variable bound in the condition is visible in both
        // branches and dropped after them.
        size_t mark = vars_.size();
        Result<Value> v = EvalPipeline(node.pipe, dot, true);
        if (!v.ok()) return Fail(node, v.error());
        Error err;
        if (Truth(*v)) {
          // Only a successful `with` moves the dot; its else branch keeps the outer one.
          err = Walk(node.list, node.kind == Node::Kind::With ? *v : dot, depth);
        } else {
          err = Walk(node.else_list, dot, depth);
        }
        vars_.resize(mark);
        return err;
      }
      case Node::Kind::Range:
        return WalkRange(node, dot, depth);
      case Node::Kind::Template: {
        // Stays null when the call passes no data.
        Value data;
        if (!node.pipe.commands.empty()) {
          Result<Value> v = EvalPipeline(node.pipe, dot, false);
          if (!v.ok()) return Fail(node, v.error());
          data = *v;
        }
        // Call makes the same test, but failing here gives the error the template and line of the
        // calling node.
        if (trees_.find(node.text) == trees_.end()) {
          return Fail(node, errors::New(fmt::format("template `{}` is not defined", node.text)));
        }
        return Call(node.text, data, depth + 1);
      }
    }
    return {};
  }

  // Runs the body once per element with the dot set to it. The pipeline is evaluated without
  // binding, since the loop variables are set per element. Null counts as an empty sequence, while
  // texts, numbers and booleans are errors.
  Error WalkRange(const Node& node, const Value& dot, int depth) {
    Result<Value> v = EvalPipeline(node.pipe, dot, false);
    if (!v.ok()) return Fail(node, v.error());
    Value seq = *v;
    // A native value is looped over through its exported form. TrustedText is left as it is and so
    // ends in the error below.
    if (seq.IsNative() && !seq.GetNative<TrustedText>()) seq = seq.AsNative()->Export();
    size_t mark = vars_.size();
    size_t count = 0;
    auto each = [&](const Value& key, const Value& elem) -> Error {
      ++count;
      // Drops the previous element's variables before adding the next ones. One variable receives
      // the element, two receive key and element: for the list "a", "b" the pairs are 0, "a" and
      // then 1, "b".
      vars_.resize(mark);
      if (node.pipe.vars.size() == 1) {
        vars_.emplace_back(node.pipe.vars[0], elem);
      } else if (node.pipe.vars.size() == 2) {
        vars_.emplace_back(node.pipe.vars[0], key);
        vars_.emplace_back(node.pipe.vars[1], elem);
      }
      return Walk(node.list, elem, depth);
    };
    Error err;
    switch (seq.kind()) {
      case Value::Kind::Null:
        break;
      case Value::Kind::List: {
        long long i = 0;
        for (const Value& elem : seq.AsList()) {
          if ((err = each(Value(i++), elem))) break;
        }
        break;
      }
      case Value::Kind::Map:
        for (const auto& [key, elem] : seq.AsMap()) {
          if ((err = each(Value(key), elem))) break;
        }
        break;
      case Value::Kind::Record:
        for (const auto& [key, elem] : seq.AsRecord()) {
          if ((err = each(Value(key), elem))) break;
        }
        break;
      default:
        vars_.resize(mark);
        return Fail(node, errors::New(fmt::format("range cannot go over a {}", seq.KindName())));
    }
    vars_.resize(mark);
    if (err) return err;
    // Reached with the loop variables already gone, so the else branch sees only the outer ones
    // and the outer dot.
    if (count == 0) return Walk(node.else_list, dot, depth);
    return {};
  }

  // Feeds each command's result to the next one as its last argument: `"a" | printf "%s-%s" "b"`
  // gives "b-a". Without commands the result is null. Only the first variable is bound, and only
  // when `bind` is set.
  Result<Value> EvalPipeline(const Pipeline& pipe, const Value& dot, bool bind) {
    Value value;
    for (size_t i = 0; i < pipe.commands.size(); ++i) {
      Result<Value> v = EvalCommand(pipe.commands[i], dot, i > 0 ? &value : nullptr);
      if (!v.ok()) return v;
      value = *std::move(v);
    }
    if (bind && !pipe.vars.empty()) {
      const std::string& name = pipe.vars[0];
      // A declaration pushes a new entry that may hide an older one of the same name; an
      // assignment overwrites the nearest existing entry and fails if there is none.
      if (pipe.declare) {
        vars_.emplace_back(name, value);
      } else {
        Value* slot = Lookup(name);
        if (!slot) return errors::New(fmt::format("undefined variable `{}`", name));
        *slot = value;
      }
    }
    return value;
  }

  // Searches from the newest entry, so inner declarations hide outer ones. The pointer goes into
  // vars_ and is invalid once that vector grows, so callers use it at once.
  Value* Lookup(std::string_view name) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) return &it->second;
    }
    return nullptr;
  }

  Result<Value> EvalCommand(const Command& cmd, const Value& dot, const Value* piped) {
    if (Error err = Step()) return err;
    // Relies on every command having at least one operand.
    const Operand& first = cmd.args[0];
    if (first.kind == Operand::Kind::Function) return CallFunction(first.function, cmd, dot, piped);
    if (cmd.args.size() > 1) return errors::New("only a function takes arguments");
    if (piped) return errors::New("a value can be piped only into a function");
    return EvalOperand(first, dot);
  }

  // Finds the base value, then follows the field names from left to right, each one read from the
  // result of the one before.
  Result<Value> EvalOperand(const Operand& op, const Value& dot) {
    Value v;
    switch (op.kind) {
      case Operand::Kind::Dot:
        v = dot;
        break;
      case Operand::Kind::Variable: {
        Value* slot = Lookup(op.variable);
        if (!slot) return errors::New(fmt::format("undefined variable `{}`", op.variable));
        v = *slot;
        break;
      }
      case Operand::Kind::Literal:
        v = op.literal;
        break;
      case Operand::Kind::Sub: {
        Result<Value> sub = EvalPipeline(*op.sub, dot, false);
        if (!sub.ok()) return sub;
        v = *std::move(sub);
        break;
      }
      case Operand::Kind::Function:
        return errors::New("a function cannot be used as a value");
    }
    for (const std::string& name : op.fields) {
      Result<Value> next = Field(v, name);
      if (!next.ok()) return next;
      v = *std::move(next);
    }
    return v;
  }

  // A key missing from a map gives null, while a missing record field is an error. So for an empty
  // map `.a` is null, but `.a.b` fails because null has no fields.
  static Result<Value> Field(const Value& base, const std::string& name) {
    switch (base.kind()) {
      case Value::Kind::Map: {
        const Value* v = base.AsMap().Find(name);
        return v ? *v : Value();
      }
      case Value::Kind::Record: {
        const Value* v = base.AsRecord().Find(name);
        if (!v) return errors::New(fmt::format("no field `{}` in the data", name));
        return *v;
      }
      case Value::Kind::Native: {
        if (const auto* fields = base.GetNative<interfaces::TemplateFieldsInterface>()) {
          std::optional<Value> v = fields->TemplateField(name);
          if (!v) return errors::New(fmt::format("no field `{}` in the data", name));
          return *std::move(v);
        }
        if (!base.GetNative<TrustedText>()) {
          Value exported = base.AsNative()->Export();
          // Retrying only when the export is no longer native keeps this to a single extra call.
          if (!exported.IsNative()) return Field(exported, name);
        }
        break;
      }
      default:
        break;
    }
    return errors::New(fmt::format("cannot read the field `{}` of a {}", name, base.KindName()));
  }

  // The values of a function's arguments, the piped value last.
  Result<std::vector<Value>> Args(const Command& cmd, const Value& dot, const Value* piped) {
    std::vector<Value> out;
    for (size_t i = 1; i < cmd.args.size(); ++i) {
      Result<Value> v = EvalOperand(cmd.args[i], dot);
      if (!v.ok()) return v.error();
      out.push_back(*std::move(v));
    }
    if (piped) out.push_back(*piped);
    return out;
  }

  Result<Value> CallFunction(Function f, const Command& cmd, const Value& dot, const Value* piped) {
    // args[0] is the function itself, so it is not counted.
    size_t argc = cmd.args.size() - 1 + (piped ? 1 : 0);
    if (f == Function::And || f == Function::Or) {
      if (argc == 0) return errors::New("and/or need at least one argument");
      // Stops at the first argument that decides, so later ones may rely on it.
      Value v;
      // Index argc lies past the written operands only when a value was piped. With two operands
      // and a piped value, args.size() and argc are both 3, and i = 3 takes the piped one.
      for (size_t i = 1; i <= argc; ++i) {
        if (i < cmd.args.size()) {
          Result<Value> r = EvalOperand(cmd.args[i], dot);
          if (!r.ok()) return r;
          v = *std::move(r);
        } else {
          v = *piped;
        }
        // `or` stops at the first true value and `and` at the first false one. The value itself is
        // returned, not a boolean: `or "" "x"` gives "x". If none decides, the last value is the
        // result.
        if (Truth(v) == (f == Function::Or)) return v;
      }
      return v;
    }
    Result<std::vector<Value>> args = Args(cmd, dot, piped);
    if (!args.ok()) return args.error();
    std::vector<Value>& a = *args;
    auto need = [&](size_t n, std::string_view fname) -> Error {
      if (a.size() != n) return errors::New(fmt::format("{} takes {} argument(s), not {}", fname, n, a.size()));
      return {};
    };
    switch (f) {
      // True if the first argument equals at least one of the others, so `eq 2 1 2` is true.
      case Function::Eq: {
        if (a.size() < 2) return errors::New("eq takes at least 2 arguments");
        Value first = Plain(a[0]);
        for (size_t i = 1; i < a.size(); ++i) {
          if (first == Plain(a[i])) return Value(true);
        }
        return Value(false);
      }
      case Function::Ne:
        if (Error err = need(2, "ne")) return err;
        return Value(!(Plain(a[0]) == Plain(a[1])));
      case Function::Lt:
      case Function::Le:
      case Function::Gt:
      case Function::Ge: {
        if (Error err = need(2, "a comparison")) return err;
        Value x = Plain(a[0]), y = Plain(a[1]);
        int cmp = 0;
        double dx = 0, dy = 0;
        // Two integers are compared as integers because a double cannot tell large neighbours
        // apart, such as 9007199254740992 and 9007199254740993. Texts compare character by
        // character, so "10" comes before "9".
        if (x.IsInt() && y.IsInt()) {
          cmp = x.AsInt() < y.AsInt() ? -1 : x.AsInt() > y.AsInt() ? 1 : 0;
        } else if (x.GetNumber(dx) && y.GetNumber(dy)) {
          cmp = dx < dy ? -1 : dx > dy ? 1 : 0;
        } else if (x.IsString() && y.IsString()) {
          int c = x.AsString().compare(y.AsString());
          cmp = c < 0 ? -1 : c > 0 ? 1 : 0;
        } else {
          return errors::New(fmt::format("cannot compare a {} with a {}", x.KindName(), y.KindName()));
        }
        bool r = f == Function::Lt ? cmp < 0 : f == Function::Le ? cmp <= 0 : f == Function::Gt ? cmp > 0 : cmp >= 0;
        return Value(r);
      }
      case Function::Not:
        if (Error err = need(1, "not")) return err;
        return Value(!Truth(a[0]));
      // A text is measured in bytes, so a UTF-8 "é" counts as 2. Null has length 0.
      case Function::Len: {
        if (Error err = need(1, "len")) return err;
        Value v = Plain(a[0]);
        if (v.IsNative()) v = v.AsNative()->Export();
        switch (v.kind()) {
          case Value::Kind::String: return Value(static_cast<long long>(v.AsString().size()));
          case Value::Kind::List: return Value(static_cast<long long>(v.AsList().size()));
          case Value::Kind::Map: return Value(static_cast<long long>(v.AsMap().size()));
          case Value::Kind::Record: return Value(static_cast<long long>(v.AsRecord().size()));
          case Value::Kind::Null: return Value(0);
          default: return errors::New(fmt::format("len of a {}", v.KindName()));
        }
      }
      // Applies the keys one after another, each to the result of the last: `index .M "a" 0` takes
      // entry "a" and then its first element. Without keys the value comes back unchanged. A list
      // position out of range fails, but a missing map key gives null, as in Field.
      case Function::Index: {
        if (a.empty()) return errors::New("index takes at least 1 argument");
        Value v = a[0];
        for (size_t i = 1; i < a.size(); ++i) {
          // Values that offer fields stay native for Field to ask; others are exported so that a
          // list inside can be indexed.
          if (v.IsNative() && !v.GetNative<interfaces::TemplateFieldsInterface>()) v = v.AsNative()->Export();
          const Value& k = a[i];
          if (v.IsList() && k.IsInt()) {
            if (k.AsInt() < 0 || static_cast<size_t>(k.AsInt()) >= v.AsList().size()) {
              return errors::New(fmt::format("index {} out of range", k.AsInt()));
            }
            v = v.AsList()[static_cast<size_t>(k.AsInt())];
          } else if (k.IsString() && (v.IsMap() || v.IsRecord() || v.IsNative())) {
            Result<Value> next = Field(v, k.AsString());
            if (!next.ok()) return next;
            v = *std::move(next);
          } else {
            return errors::New(fmt::format("cannot index a {} with a {}", v.KindName(), k.KindName()));
          }
        }
        return v;
      }
      case Function::Printf:
        return Printf(a);
      case Function::And:
      case Function::Or:
        break;
    }
    return errors::New("unknown function");
  }

  // Knows %s, %d, %v and %%, without widths or flags, so `%5d` fails on the verb "5". %s and %v
  // print alike, and %d only adds an integer check. The result is an ordinary text even when the
  // arguments were TrustedText.
  static Result<Value> Printf(const std::vector<Value>& a) {
    if (a.empty() || !Plain(a[0]).IsString()) return errors::New("printf needs a format text first");
    std::string format = Plain(a[0]).AsString();
    std::string out;
    size_t next = 1;
    for (size_t i = 0; i < format.size(); ++i) {
      if (format[i] != '%') {
        out += format[i];
        continue;
      }
      if (++i >= format.size()) return errors::New("printf format ends with `%`");
      char verb = format[i];
      if (verb == '%') {
        out += '%';
        continue;
      }
      if (verb != 's' && verb != 'd' && verb != 'v') return errors::New(fmt::format("printf verb `%{}` is not supported", verb));
      if (next >= a.size()) return errors::New("printf has fewer arguments than verbs");
      const Value& v = a[next++];
      if (verb == 'd' && !v.IsInt()) return errors::New(fmt::format("printf %d needs an integer, not a {}", v.KindName()));
      Result<std::string> text = PrintValue(v);
      if (!text.ok()) return text.error();
      out += *text;
    }
    // `next` starts after the format, so it must end at a.size(): for `printf "%s=%d" "n" 3` both
    // are 3.
    if (next != a.size()) return errors::New("printf has more arguments than verbs");
    return Value(std::move(out));
  }

  Error Write(std::string_view data) {
    // Subtracting cannot wrap, since this test keeps written_ within the limit. With a limit of
    // 100 and 90 written, 10 more bytes pass and 11 fail, with none of them added.
    if (data.size() > limits_.max_output - written_) {
      return errors::New(fmt::format("template output exceeds {} bytes", limits_.max_output));
    }
    written_ += data.size();
    buffer_ += data;
    if (buffer_.size() >= kChunk) return Flush();
    return {};
  }

  Error Flush() {
    if (buffer_.empty()) return {};
    Error err = writer_.Write(buffer_);
    // Cleared even if the writer failed; the error then ends the run.
    buffer_.clear();
    return err;
  }

  const TreeMap& trees_;
  const ExecLimits& limits_;
  interfaces::TemplateWriterInterface& writer_;
  HtmlContext html_;
  // Innermost variables last; `$` is the first entry of each call.
  std::vector<std::pair<std::string, Value>> vars_;
  const Tree* tree_ = nullptr;
  std::string buffer_;
  // Counts bytes accepted by Write, including those still in buffer_.
  size_t written_ = 0;
  size_t steps_ = 0;
  int nesting_ = 0;
};

}  // namespace

// A fresh Executor per call starts the counters at zero. After an error the writer may already
// hold earlier chunks, while text still buffered is dropped.
Error Execute(const TreeMap& trees, const ExecLimits& limits, interfaces::TemplateWriterInterface& writer,
              std::string_view name, const Value& data) {
  return Executor(trees, limits, writer).Run(name, data);
}

}  // namespace quillmar::tmpl
