/*
 * Turns a Value tree into YAML text by walking it depth first and feeding a yaml-cpp emitter. Emit
 * handles one value and calls itself for list items, while maps and records go through
 * EmitMembers, which calls back into Emit one level deeper. Failures travel up as Error values;
 * EncodeYaml also converts the emitter's error state and standard exceptions, so callers handle
 * one kind of result.
 */
#include "utils/yaml_encoder.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>
#include <regex>
#include <string_view>
#include <vector>

namespace quillmar::utils {

namespace {

// The plain scalars that the YAML 1.1 and 1.2 core schemas resolve to
// something other than a text; yaml-cpp writes "200" or "true" unquoted.
bool ResolvesToNonText(const std::string& text) {
  // The whole text has to fit one alternative: "12:30" fits the base-60 form and gets quoted,
  // while "1.2.3" fits none and is left to yaml-cpp. The static is built once, on first use.
  static const std::regex kNonText(
      "~|null|Null|NULL"
      "|[yY]|[nN]|yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
      "|[-+]?(0|[1-9][0-9_]*)"
      "|[-+]?0[0-7_]+|0o[0-7]+|[-+]?0x[0-9a-fA-F_]+|[-+]?0b[01_]+"
      "|[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+"
      "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?");
  return std::regex_match(text, kNonText);
}

void EmitText(YAML::Emitter& out, const std::string& text) {
  if (text.empty() || ResolvesToNonText(text)) {
    out << YAML::DoubleQuoted << text;
  } else {
    out << text;
  }
}

Error Emit(YAML::Emitter& out, const Value& value, int depth);

template <class Members>
Error EmitMembers(YAML::Emitter& out, const Members& members, int depth) {
  // Sorting pointers avoids copying the members and their nested values.
  std::vector<const std::pair<std::string, Value>*> sorted;
  sorted.reserve(members.size());
  for (const auto& member : members) sorted.push_back(&member);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out << YAML::BeginMap;
  for (const auto* member : sorted) {
    out << YAML::Key;
    // Keys take the same path as texts, so a key such as "on" is quoted too.
    EmitText(out, member->first);
    out << YAML::Value;
    // Returning here leaves the map open; EncodeYaml then drops the emitter with its partial text.
    if (Error err = Emit(out, member->second, depth + 1)) return err;
  }
  out << YAML::EndMap;
  return {};
}

Error Emit(YAML::Emitter& out, const Value& value, int depth) {
  // The root has depth 0, so a value at depth kMaxValueDepth is still written and the next level
  // fails. Checking before descending also bounds the recursion.
  if (depth > kMaxValueDepth) return errors::New("yaml: the value is nested too deeply");
  switch (value.kind()) {
    case Value::Kind::Null:
      out << YAML::Null;
      return {};
    case Value::Kind::Bool:
      out << value.AsBool();
      return {};
    case Value::Kind::Int:
      out << value.AsInt();
      return {};
    case Value::Kind::Double:
      out << value.AsDouble();
      return {};
    case Value::Kind::String:
      EmitText(out, value.AsString());
      return {};
    case Value::Kind::Bytes: {
      const std::string& data = value.AsBytes().data;
      out << YAML::Binary(reinterpret_cast<const unsigned char*>(data.data()), data.size());
      return {};
    }
    case Value::Kind::List:
      out << YAML::BeginSeq;
      for (const Value& item : value.AsList()) {
        if (Error err = Emit(out, item, depth + 1)) return err;
      }
      out << YAML::EndSeq;
      return {};
    case Value::Kind::Map:
      return EmitMembers(out, value.AsMap(), depth);
    case Value::Kind::Record:
      return EmitMembers(out, value.AsRecord(), depth);
    case Value::Kind::Native:
      break;
  }
  return errors::New("yaml: cannot encode a value of kind " + std::string(value.KindName()));
}

}  // namespace

Result<std::string> EncodeYaml(const Value& value) {
  try {
    YAML::Emitter out;
    if (Error err = Emit(out, value, 0)) return err;
    // yaml-cpp records misuse in the emitter's state instead of throwing, so it has to be checked
    // before the text is used.
    if (!out.good()) return errors::New("yaml: " + out.GetLastError());
    std::string text = out.c_str();
    text += '\n';
    return text;
  } catch (const std::exception& e) {
    return errors::New(std::string("yaml: ") + e.what());
  }
}

}  // namespace quillmar::utils
