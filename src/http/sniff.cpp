/*
 * Guesses a MIME type in two independent ways, from the leading bytes of some content or from a
 * file extension, with no state beyond constant tables. Content sniffing runs from specific to
 * general: HTML tags and XML after optional white space, then exact prefixes and byte order marks,
 * then a signature table, then two formats whose marker is not at offset 0. What is left is split
 * into plain text or generic binary by looking for control bytes, so sniffing always yields a
 * type, whereas the extension lookup may return an empty string.
 */
#include "http/sniff.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace quillmar::http {

namespace {

constexpr size_t kSniffLen = 512;

bool IsWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// A newline or tab does not count, so "<p\n" is no match for the marker "<P".
bool IsTagTerminator(unsigned char c) { return c == ' ' || c == '>'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWith(std::string_view data, std::string_view prefix) {
  return data.size() >= prefix.size() && data.substr(0, prefix.size()) == prefix;
}

// An HTML marker, case-insensitive, followed by a blank or '>' (after leading white space).
bool MatchHtml(std::string_view data, std::string_view marker) {
  size_t i = 0;
  while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  // The extra byte is the terminator read at the end; data that stops right after the tag name
  // does not match.
  if (data.size() < marker.size() + 1) return false;
  for (size_t k = 0; k < marker.size(); ++k) {
    // Only letters of the marker fold case, so markers must be written in upper case. "<body>"
    // fails marker "<B" because 'o' is no terminator, and matches "<BODY" later; the order of the
    // markers therefore does not matter.
    char db = marker[k] >= 'A' && marker[k] <= 'Z' ? Upper(data[k]) : data[k];
    if (db != marker[k]) return false;
  }
  return IsTagTerminator(static_cast<unsigned char>(data[marker.size()]));
}

bool MatchAfterWhitespace(std::string_view data, std::string_view prefix) {
  size_t i = 0;
  while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  return StartsWith(data.substr(i), prefix);
}

// pattern with '\xFF' in mask meaning "compare", '\0' meaning "any byte".
bool MatchMasked(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The masked data byte is compared with the unmasked pattern byte, so a pattern must hold zero
    // wherever its mask does, and the mask must be at least as long as the pattern.
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i]))
      return false;
  }
  return true;
}

// Needs at least four bytes. The casts to unsigned char keep bytes of 0x80 and above from being
// sign-extended into the higher bits.
uint32_t BigEndian32(std::string_view d) {
  return (uint32_t{static_cast<unsigned char>(d[0])} << 24) | (uint32_t{static_cast<unsigned char>(d[1])} << 16) |
         (uint32_t{static_cast<unsigned char>(d[2])} << 8) | uint32_t{static_cast<unsigned char>(d[3])};
}

bool IsMp4(std::string_view data) {
  if (data.size() < 12) return false;
  uint32_t box = BigEndian32(data);
  // The whole first box must lie within the sniffed bytes, which also keeps the loop below in
  // range.
  if (box % 4 != 0 || data.size() < box || box < 12) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Walks the four-byte brands but compares three bytes, so "mp41" and "mp42" both count. With a
  // box of 24, st takes 8, 16 and 20, besides the skipped 12.
  for (size_t st = 8; st + 3 <= box; st += 4) {
    if (st == 12) continue;  // the minor version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool LooksBinary(std::string_view data) {
  for (char ch : data) {
    auto c = static_cast<unsigned char>(ch);
    // Tab, newline, form feed, carriage return and escape (0x1B) pass as text, and so do all bytes
    // from 0x20 up, which lets UTF-8 through.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return true;
  }
  return false;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  // Bounds the scans below; a control byte after this point cannot turn text into binary.
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);

  // clang-format off
  static constexpr std::string_view kHtmlMarkers[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  // clang-format on
  for (auto marker : kHtmlMarkers) {
    if (MatchHtml(data, marker)) return "text/html; charset=utf-8";
  }
  if (MatchAfterWhitespace(data, "<?xml")) return "text/xml; charset=utf-8";
  if (StartsWith(data, "%PDF-")) return "application/pdf";
  if (StartsWith(data, "%!PS-Adobe-")) return "application/postscript";

  using namespace std::string_view_literals;
  // Byte order marks go before the control-byte test, since UTF-16 text usually contains zero
  // bytes and would be reported as binary.
  if (StartsWith(data, "\xFE\xFF"sv)) return "text/plain; charset=utf-16be";
  if (StartsWith(data, "\xFF\xFE"sv)) return "text/plain; charset=utf-16le";
  if (StartsWith(data, "\xEF\xBB\xBF"sv)) return "text/plain; charset=utf-8";

  struct Signature {
    // Patterns contain zero bytes, hence the sv literals: built from a plain char pointer, a view
    // would end at the first zero.
    std::string_view pattern;
    std::string_view mask;  // empty: exact prefix
    const char* type;
  };
  // clang-format off
  static const Signature kSignatures[] = {
      {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
      {"BM"sv, {}, "image/bmp"},
      {"GIF87a"sv, {}, "image/gif"},
      {"GIF89a"sv, {}, "image/gif"},
      {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
      {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
      {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
      {"ID3"sv, {}, "audio/mpeg"},
      {"OggS\x00"sv, {}, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
      {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
      {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
      {"\x1A\x45\xDF\xA3"sv, {}, "video/webm"},
      {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
      {"OTTO"sv, {}, "font/otf"},
      {"ttcf"sv, {}, "font/collection"},
      {"wOFF"sv, {}, "font/woff"},
      {"wOF2"sv, {}, "font/woff2"},
      {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
      {"PK\x03\x04"sv, {}, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
      {"\x00" "asm"sv, {}, "application/wasm"},
  };
  // clang-format on
  for (const auto& sig : kSignatures) {
    // The masked entries skip bytes 4 to 7, so the RIFF types are told apart by what follows at
    // offset 8.
    bool hit = sig.mask.empty() ? StartsWith(data, sig.pattern) : MatchMasked(data, sig.pattern, sig.mask);
    if (hit) return sig.type;
  }
  // Embedded OpenType: "LP" at offset 34, after 34 arbitrary bytes.
  if (data.size() >= 36 && data.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  if (IsMp4(data)) return "video/mp4";
  // Empty input ends here as plain text, as it matches nothing above and holds no control byte.
  if (!LooksBinary(data)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string TypeByExtension(std::string_view ext) {
  // Keys are lower case and include the dot: ".PNG" is found, "png" is not. Results can differ
  // from sniffing, as with ".ico".
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [e, type] : kTypes) {
    if (e == lower) return std::string(type);
  }
  return {};
}

}  // namespace quillmar::http
