#pragma once

#include <string>

namespace quillmar::utils {

// UUIDs in their 36-character form: lower-case hexadecimal with dashes, RFC 9562
// variant bits. The random parts come from the system's cryptographic
// generator. Safe from any number of threads.

/// Version 4: random.
std::string NewUuidV4();
/// Version 6: time-ordered by a 100-nanosecond Gregorian timestamp; a random
/// clock sequence and node. Values made by this process strictly increase.
std::string NewUuidV6();
/// Version 7: time-ordered by Unix milliseconds, then random bits. Values made by
/// this process strictly increase (a counter fills the sub-millisecond bits).
std::string NewUuidV7();

}  // namespace quillmar::utils
