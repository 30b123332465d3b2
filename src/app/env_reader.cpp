/*
 * Maps setting names to environment variables and converts their text on request. Nothing is
 * cached: each call looks the variable up again. Callers ask HasEnv first, because the typed
 * readers return a plain zero, false or empty text for a missing variable as well.
 */
#include "app/env_reader.h"

#include <cstdlib>

#include <fmt/format.h>

#include "common/int_literal.h"

namespace quillmar::app {

namespace {

std::string Lookup(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // getenv returns null for an unset variable, which a std::string must not be built from; unset
  // and empty therefore look alike.
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string EnvVariableName(std::string_view setting) {
  std::string name(setting);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-' || c == '.') c = '_';
  }
  return name;
}

bool EnvReader::HasEnv(const Context&, std::string_view setting) const {
  std::string name = EnvVariableName(setting);
  if (!Lookup(name).empty()) return true;
  logger_->DebugOnce(fmt::format("override `{}` by setting env variable `{}`", setting, name));
  return false;
}

std::string EnvReader::ReadString(const Context&, std::string_view setting) const {
  return Lookup(EnvVariableName(setting));
}

int64_t EnvReader::ReadInt(const Context&, std::string_view setting) const {
  std::string name = EnvVariableName(setting);
  int64_t value = 0;
  // "42" gives 42, whereas "abc" leaves this branch, is reported once and gives 0.
  if (ParseDecimal(Lookup(name), value) == IntParse::Ok) return value;
  logger_->DebugOnce(fmt::format("system was unable to parse env variable `{}` into int", name));
  return 0;
}

bool EnvReader::ReadBool(const Context&, std::string_view setting) const {
  std::string name = EnvVariableName(setting);
  std::string v = Lookup(name);
  // Only these exact spellings count: "yes" or "tRUE" matches neither list, is logged and reads as
  // false.
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  logger_->DebugOnce(fmt::format("system was unable to parse env variable `{}` into boolean", name));
  return false;
}

}  // namespace quillmar::app
