#include "request/runner.h"

namespace quillmar::request {

namespace {

/// A query whose type no family serves: a fault of the server, not of the
/// caller, so it is answered with the generic 500 and the text goes to the log.
class noRunnerError final : public ErrorImpl, public interfaces::HttpResponseErrorInterface {
 public:
  noRunnerError(std::string id, std::string type) : id_(std::move(id)), type_(std::move(type)) {}
  std::string Text() const override {
    return "query `" + id_ + "` was not run: no runner is available for its type `" + type_ + "`";
  }
  std::string Error() const override { return Text(); }
  quillmar::Error GetError() const override { return {}; }

 private:
  std::string id_;
  std::string type_;
};

}  // namespace

void runner::AddQueryRunner(std::string type, interfaces::QueryRunnerPtr query_runner) {
  data_.insert_or_assign(std::move(type), std::move(query_runner));
}

Result<Value> runner::Run(const Context& ctx, const interfaces::QueryPtr& query,
                          const interfaces::QueryContextDataInterface& params) {
  auto it = data_.find(query->GetType());
  if (it == data_.end() || !it->second) return errors::Make<noRunnerError>(query->GetId(), query->GetType());
  return it->second->Run(ctx, query, params);
}

}  // namespace quillmar::request
