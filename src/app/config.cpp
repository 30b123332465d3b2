/*
 * Loads the project's configuration file and divides it in two: the program's own section, decoded
 * into a typed object, and the remaining keys, kept as free-form data. Both end up in one Config
 * handed out as a pointer to const.
 */
#include "app/config.h"

#include "common/json.h"
#include "common/json_decode.h"
#include "dir/file_reader.h"

namespace quillmar::app {

namespace {
constexpr std::string_view kConfigFile = "config.json";
constexpr std::string_view kSectionKey = "quillmar";
}  // namespace

const Map& Config::GetData(const Context&) const { return Data; }

Value Config::GetInterfaceData() const { return Value(Data); }

const interfaces::ConfigInternalInterface& Config::GetInternalConfig() const { return *Quillmar; }

Result<interfaces::ConfigPtr> ConfigFetcher::GetConfig(const Context& ctx) const {
  Result<interfaces::DirItem> file = root_->GetFile(ctx, kConfigFile);
  if (!file.ok()) {
    // This one error type yields a default Config instead of a failure; any other is returned to
    // the caller.
    if (errors::As<dir::FileMapError>(file.error())) return interfaces::ConfigPtr(std::make_shared<const Config>());
    return file.error();
  }
  return Decode((*file)->GetData());
}

Result<interfaces::ConfigPtr> ConfigFetcher::Decode(std::string_view text) {
  Result<Value> parsed = json::Parse(text);
  if (!parsed.ok()) return parsed.error();
  // Valid JSON such as a list or a number is rejected here, before AsMap is used below.
  if (!parsed->IsMap()) {
    return errors::New("json: cannot unmarshal " + std::string(parsed->KindName()) + " into configuration data");
  }

  // The section is found as every definition key is (exact, else any case);
  // only the exact key leaves the project data.
  configQuillmarImpl section;
  json::FieldBinder binder(*parsed, "config");
  // Without the section key, section keeps its default values. A decoding error surfaces through
  // binder.error() below.
  binder.BindWith(kSectionKey, [&section](const Value& v) {
    Result<configQuillmarImpl> decoded = configQuillmarImpl::Decode(v);
    if (!decoded.ok()) return decoded.error();
    section = std::move(decoded).value();
    return Error();
  });
  if (Error err = binder.error()) return errors::Wrap("error when parsing config.quillmar " + err.Text(), err);

  // The map is moved out only after binding, because the binder works on the same parsed value.
  Map data = std::move(parsed->AsMap());
  data.Erase(kSectionKey);
  return interfaces::ConfigPtr(
      std::make_shared<const Config>(std::move(data), std::make_shared<const configQuillmarImpl>(std::move(section))));
}

}  // namespace quillmar::app
