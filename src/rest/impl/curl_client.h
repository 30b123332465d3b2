#pragma once

#include <memory>

#include "rest/http_client.h"

namespace quillmar::rest::impl {

/// An HttpClient on libcurl's multi socket interface. Each I/O loop that sends
/// through the client gets a multi handle of its own (its keep-alive pool),
/// driven on that loop; the caller's coroutine is suspended while the loop
/// works, a caller outside any loop blocks while the standby loop works.
/// Redirects are followed (http and https only, at most 10); peers are
/// verified; HTTP/1.1 is used so that a connection carries one exchange.
std::shared_ptr<HttpClient> NewCurlClient(const HttpClientSettings& settings);

}  // namespace quillmar::rest::impl
