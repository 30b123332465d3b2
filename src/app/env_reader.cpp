#include "app/env_reader.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

namespace quillmar::app {

namespace {

std::string Lookup(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

bool ParseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Digits only from here: from_chars would accept a second sign.
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return false;
    out = magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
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
  if (ParseInt(Lookup(name), value)) return value;
  logger_->DebugOnce(fmt::format("system was unable to parse env variable `{}` into int", name));
  return 0;
}

bool EnvReader::ReadBool(const Context&, std::string_view setting) const {
  std::string name = EnvVariableName(setting);
  std::string v = Lookup(name);
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  logger_->DebugOnce(fmt::format("system was unable to parse env variable `{}` into boolean", name));
  return false;
}

}  // namespace quillmar::app
