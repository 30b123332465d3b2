/*
 * Decodes the listed files one by one, keeping resources and errors apart, and returns only the
 * resources to the caller.
 */
#include "rest_server/factory.h"

#include "common/log.h"
#include "rest_server/rest_resource.h"

namespace quillmar::rest_server {

interfaces::WithError<std::vector<interfaces::RestResourcePtr>> restPathFactoryTmp::GetRestResources(
    const Context& ctx) const {
  auto files = FileReader->GetFiles(ctx);
  if (!files.ok()) return {{}, files.error()};

  std::vector<interfaces::RestResourcePtr> resources;
  std::vector<Error> failures;
  for (const auto& file : *files) {
    auto resource = serverRestResource::Decode(file->GetData());
    if (resource.ok()) {
      resources.push_back(std::move(resource).value());
    } else {
      failures.push_back(resource.error());
    }
  }
  // Three files with one undecodable give two resources and one log line. The returned error stays
  // empty even if no file decodes.
  for (const auto& err : failures) log::Printf("rest factory error: {}", err.Text());
  return {std::move(resources), {}};
}

}  // namespace quillmar::rest_server
