#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "interfaces/request_param_interface.h"

namespace quillmar {

/// Fills the ":name" placeholders of a text template with the values of a run's
/// safe data. A placeholder without a value stays as written. Safe to call from
/// any number of threads; one instance serves the whole process.
class BodyBuilder {
 public:
  virtual ~BodyBuilder() = default;

  /// Plain mode (paths, query strings, form bodies): texts go in raw, other
  /// values as JSON; quotes around a placeholder are dropped.
  virtual Result<std::string> BuildBody(std::string_view tmpl,
                                        const interfaces::QueryContextDataInterface& data) const = 0;
  /// JSON mode: a placeholder between quotation marks becomes a JSON text for a
  /// text value and a bare JSON value otherwise; an unquoted one takes a text raw.
  virtual Result<std::string> BuildBodyJSON(std::string_view tmpl,
                                            const interfaces::QueryContextDataInterface& data) const = 0;
};

/// One match of the placeholder pattern "(.?)(:\w+)(.?)".
struct PlaceholderMatch {
  /// ":" followed by the name.
  std::string_view placeholder;
  /// Whether the characters matched before and after are both quotation marks.
  bool quoted = false;

  std::string_view Name() const { return placeholder.substr(1); }
};

/// The placeholder pattern "(.?)(:\w+)(.?)": an optional character before (not
/// a line feed), a colon with one or more ASCII word characters, an optional
/// character after (not a line feed). Matches do not overlap and are taken from
/// left to right, so in ":a:b" the colon of ":b" is the after-character of ":a"
/// and ":b" is not matched. A scanner rather than a regex engine: stateless,
/// linear, and free to share between threads.
class PlaceholderPattern {
 public:
  std::vector<PlaceholderMatch> FindAll(std::string_view text) const;
};

class bodyBuilder final : public BodyBuilder {
 public:
  Result<std::string> BuildBody(std::string_view tmpl,
                                const interfaces::QueryContextDataInterface& data) const override;
  Result<std::string> BuildBodyJSON(std::string_view tmpl,
                                    const interfaces::QueryContextDataInterface& data) const override;

 private:
  Result<std::string> Build(std::string_view tmpl, const interfaces::SafeData& safe, bool json_mode) const;

  const PlaceholderPattern regex_pattern_{};
};

std::shared_ptr<BodyBuilder> NewBodyBuilder();

}  // namespace quillmar
