#pragma once

#include <string>
#include <string_view>

namespace quillmar::http {

/// The shortest equivalent slash path: doubled slashes merged, "." removed,
/// ".." applied (never above the root). "" gives ".", a rooted path stays
/// rooted, and no trailing slash is kept except for "/".
std::string CleanSlashPath(std::string_view path);

/// CleanSlashPath for request paths: always rooted, and a trailing slash of
/// the original survives ("/a//b/" gives "/a/b/").
std::string CleanRequestPath(std::string_view path);

/// Percent-encodes a path for a Location header or a link: letters, digits,
/// "-._~$&+,/:;=@" stay, every other byte becomes %XX.
std::string EscapePath(std::string_view path);

/// The last element of a slash path ("/a/b/" gives "b", "" gives ".").
std::string BaseName(std::string_view path);

}  // namespace quillmar::http
