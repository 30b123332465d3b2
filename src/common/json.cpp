/*
 * Converts between Value trees and JSON text. Output runs through Write, whose recursive Writer
 * appends to the caller's string; Marshal and ToString wrap it and differ in how they report
 * failure. Input runs through nlohmann's SAX parser into ValueBuilder, which keeps pending values
 * and keys on flat stacks and folds them into a List or Map when their container closes. Parse
 * accepts exactly one document, while ParseFirst stops after the first value.
 */
#include "common/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <sys/mman.h>

#include <nlohmann/json.hpp>
#include <new>
#include <utility>
#include <vector>

namespace quillmar::json {

namespace {

// 0: copy as is; 1: needs an escape; 2: start of a multi-byte UTF-8 sequence.
constexpr std::array<uint8_t, 256> MakeClassTable(bool html) {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  if (html) t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}
constexpr auto kClassHtml = MakeClassTable(true);
constexpr auto kClassPlain = MakeClassTable(false);
constexpr char kHex[] = "0123456789abcdef";

// Length of a valid UTF-8 sequence at s[i], or 0 when invalid.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only start overlong forms, so the accepted range begins at C2.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    // F4 90 and above would encode code points beyond U+10FFFF.
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

void WriteEscapedByte(unsigned char c, std::string& out) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(buf, 6);
    }
  }
}

// Appends one value tree to the caller's string. Depth serves only the indentation; nothing here
// limits the recursion. The first error ends the walk and leaves what was already written in the
// string. The options are held by reference and must outlive the writer.
class Writer {
 public:
  Writer(std::string& out, const WriteOptions& o) : out_(out), o_(o), pretty_(!o.indent.empty()) {}

  Error Value(const quillmar::Value& v, int depth) {
    switch (v.kind()) {
      case quillmar::Value::Kind::Null: out_ += "null"; return {};
      case quillmar::Value::Kind::Bool: out_ += v.AsBool() ? "true" : "false"; return {};
      case quillmar::Value::Kind::Int: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt());
        out_.append(buf, r.ptr);
        return {};
      }
      case quillmar::Value::Kind::Double: {
        double d = v.AsDouble();
        if (!std::isfinite(d)) {
          return errors::New(std::string("json: unsupported value: ") +
                             (std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf")));
        }
        WriteDouble(d, out_);
        return {};
      }
      case quillmar::Value::Kind::String: WriteString(v.AsString(), out_, o_.escape_html); return {};
      // The Base64 alphabet has no character that needs an escape, so the text skips WriteString.
      case quillmar::Value::Kind::Bytes:
        out_ += '"';
        out_ += Base64Encode(v.AsBytes().data);
        out_ += '"';
        return {};
      case quillmar::Value::Kind::List: {
        const auto& list = v.AsList();
        out_ += '[';
        bool first = true;
        for (const auto& item : list) {
          if (!first) out_ += ',';
          first = false;
          Newline(depth + 1);
          if (auto err = Value(item, depth + 1)) return err;
        }
        // Skipped for an empty list, which therefore stays [] even in indented output.
        if (!list.empty()) Newline(depth);
        out_ += ']';
        return {};
      }
      case quillmar::Value::Kind::Map: return Object(v.AsMap(), depth);
      case quillmar::Value::Kind::Record: return Object(v.AsRecord(), depth);
      case quillmar::Value::Kind::Native: {
        const auto& n = v.AsNative();
        if (!n) {
          out_ += "null";
          return {};
        }
        // The native value may refuse with its own message. Otherwise its exported form is written
        // in its place, at the same depth.
        if (std::string why = n->JsonUnsupported(); !why.empty()) return errors::New(std::move(why));
        return Value(n->Export(), depth);
      }
    }
    return {};
  }

 private:
  template <class Container>
  Error Object(const Container& c, int depth) {
    out_ += '{';
    bool first = true;
    for (const auto& [key, value] : c) {
      if (!first) out_ += ',';
      first = false;
      Newline(depth + 1);
      WriteString(key, out_, o_.escape_html);
      out_ += pretty_ ? ": " : ":";
      if (auto err = Value(value, depth + 1)) return err;
    }
    if (!c.empty()) Newline(depth);
    out_ += '}';
    return {};
  }

  // Does nothing in compact mode. The prefix follows each line break written here, so the first
  // line of the output does not get it.
  void Newline(int depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_ += o_.prefix;
    for (int i = 0; i < depth; ++i) out_ += o_.indent;
  }

  std::string& out_;
  const WriteOptions& o_;
  bool pretty_;
};

// Pending values of every open container, in one stack. The first few
// thousand live in a small vector; beyond that in chunks mapped straight from
// the system, which a closing container gives back as it takes its elements
// off, so a large body peaks at its final values plus one chunk instead of
// twice its values (freed heap memory would stay resident).
class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() {
    // Chunks release raw memory without running destructors, so the remaining values have to be
    // drained one by one first.
    PopInto(0, [](quillmar::Value) {});
  }

  size_t size() const { return size_; }

  void Push(quillmar::Value v) {
    if (size_ < kSmall) {
      small_.push_back(std::move(v));
    } else {
      // Index within the chunked part: stack position 4096 is slot 0 of chunk 0, and position
      // 69632 is slot 0 of chunk 1. A new chunk is mapped only when its first slot is needed.
      size_t j = size_ - kSmall;
      if (j % kBig == 0 && chunks_.size() == j / kBig) chunks_.emplace_back();
      new (chunks_[j / kBig].At(j % kBig)) quillmar::Value(std::move(v));
    }
    ++size_;
  }

  /// Hands the values from `start` to the top to `sink` in order and shrinks
  /// the stack to `start`.
  template <class Sink>
  void PopInto(size_t start, Sink&& sink) {
    // The sink must neither push onto this stack nor throw: size_ and the storage are adjusted
    // only after the loop.
    for (size_t i = start; i < size_; ++i) {
      if (i < kSmall) {
        sink(std::move(small_[i]));
        continue;
      }
      size_t j = i - kSmall;
      quillmar::Value* slot = chunks_[j / kBig].At(j % kBig);
      sink(std::move(*slot));
      std::destroy_at(slot);
      // A chunk whose values all belong to this container is given back as
      // soon as it is empty.
      if (j % kBig == kBig - 1 && j - (kBig - 1) + kSmall >= start) chunks_[j / kBig].Release();
    }
    if (start < small_.size()) small_.resize(start);
    // Chunks still needed, rounded up: with start at 4096 + 65536 one chunk stays, with one value
    // more two do. A chunk released in the loop starts at or after start, so it falls outside this
    // count and is never written again.
    size_t keep = start <= kSmall ? 0 : (start - kSmall + kBig - 1) / kBig;
    if (chunks_.size() > keep) chunks_.resize(keep);
    size_ = start;
  }

 private:
  static constexpr size_t kSmall = 4096;
  static constexpr size_t kBig = 65536;  // 1 MiB of values

  // Raw storage for kBig values; the stack constructs and destroys them.
  class Chunk {
   public:
    Chunk() {
      void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      data_ = p;
    }
    // Emptying the source keeps its destructor from unmapping the same memory when the vector
    // relocates its chunks.
    Chunk(Chunk&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    Chunk& operator=(Chunk&& other) noexcept {
      if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
      }
      return *this;
    }
    ~Chunk() { Release(); }
    quillmar::Value* At(size_t k) { return static_cast<quillmar::Value*>(data_) + k; }
    // Can be called repeatedly, since the pointer is cleared. The values inside must already have
    // been destroyed.
    void Release() {
      if (data_ != nullptr) munmap(data_, kBytes);
      data_ = nullptr;
    }

   private:
    static constexpr size_t kBytes = kBig * sizeof(quillmar::Value);
    void* data_ = nullptr;
  };

  std::vector<quillmar::Value> small_;
  std::vector<Chunk> chunks_;
  size_t size_ = 0;
};

// Builds a Value from the parser's events, refusing nesting deeper than
// kMaxValueDepth: everything downstream walks values recursively.
class ValueBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  quillmar::Value result;
  std::string error;

  bool null() override { return Put(quillmar::Value()); }
  bool boolean(bool b) override { return Put(quillmar::Value(b)); }
  bool number_integer(number_integer_t n) override { return Put(quillmar::Value(static_cast<int64_t>(n))); }
  // The parser reports non-negative integers here. Those above the int64 maximum become doubles
  // and may lose low digits: 9223372036854775809 turns into 2^63.
  bool number_unsigned(number_unsigned_t n) override {
    if (n <= static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
      return Put(quillmar::Value(static_cast<int64_t>(n)));
    }
    return Put(quillmar::Value(static_cast<double>(n)));
  }
  bool number_float(number_float_t d, const string_t&) override { return Put(quillmar::Value(d)); }
  bool string(string_t& s) override { return Put(quillmar::Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t& k) override {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override {
    // The frame is popped before Put runs, because Put treats an empty frame stack as the sign
    // that the finished value is the root.
    Frame f = frames_.back();
    frames_.pop_back();
    std::vector<Map::Entry> entries;
    entries.reserve(values_.size() - f.start);
    size_t key = f.key_start;
    // The n-th value belongs to the n-th key from key_start, since an inner object removes its own
    // keys when it closes. In {"a":{"b":1},"c":2} the key b is gone before c arrives, leaving a
    // and c beside the two outer values.
    values_.PopInto(f.start, [&](quillmar::Value v) { entries.emplace_back(std::move(keys_[key++]), std::move(v)); });
    keys_.resize(f.key_start);
    return Put(quillmar::Value(Map::FromUnsorted(std::move(entries))));
  }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override {
    Frame f = frames_.back();
    frames_.pop_back();
    // Reserved, not filled: pages become resident only as values arrive.
    List list;
    // Reserving the exact count also keeps the list from reallocating while the stack hands over
    // its values.
    list.reserve(values_.size() - f.start);
    values_.PopInto(f.start, [&](quillmar::Value v) { list.push_back(std::move(v)); });
    return Put(quillmar::Value(std::move(list)));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto pos = what.find("] "); what.rfind("[json.exception", 0) == 0 && pos != std::string::npos) {
      what = what.substr(pos + 2);
    }
    error = "invalid JSON: " + what;
    return false;
  }

 private:
  struct Frame {
    size_t start;      // first pending value of this container
    size_t key_start;  // first pending key of this object
  };

  bool Open() {
    // Checked before the push, so exactly kMaxValueDepth containers may be open at once. Returning
    // false stops the parser, and the message set here reaches the caller through ParseImpl.
    if (frames_.size() >= static_cast<size_t>(kMaxValueDepth)) {
      error = "invalid JSON: nested deeper than " + std::to_string(kMaxValueDepth) + " levels";
      return false;
    }
    // Remembers both stack heights, so that the closing event knows which values and keys are its
    // own. Arrays use only the first.
    frames_.push_back(Frame{values_.size(), keys_.size()});
    return true;
  }

  bool Put(quillmar::Value v) {
    if (frames_.empty()) {
      result = std::move(v);
    } else {
      values_.Push(std::move(v));
    }
    return true;
  }

  std::vector<Frame> frames_;
  ValueStack values_;
  std::vector<std::string> keys_;
};

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Result<Value> ParseImpl(std::string_view text, bool strict) {
  ValueBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, strict);
  if (!ok) return errors::New(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.result);
}

}  // namespace

// Expects a finite number: the text of NaN or infinity has no exponent to split at. Writer::Value
// rejects those beforehand.
void WriteDouble(double d, std::string& out) {
  // Shortest round-trip digits come from the scientific form; the layout is then
  // chosen like ECMAScript: fixed for 1e-6 <= |d| < 1e21, else exponent form.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  size_t e_pos = sci.find('e');
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out.append(sci.data(), e_pos + 2);  // mantissa, 'e' and sign
    std::string_view exp = sci.substr(e_pos + 2);
    // to_chars pads the exponent to two digits: 1e-07 is written as 1e-7, while 1e+21 keeps both
    // digits.
    if (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
    out.append(exp);
    return;
  }
  bool negative = std::signbit(d);
  // Taken from the sign bit rather than a comparison, so negative zero comes out as -0.
  if (negative) out += '-';
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // from_chars accepts a minus but no plus, so only a plus is skipped.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  if (a == 0) {
    out += '0';
    return;
  }
  // Three layouts follow. 0.00012 has digits 12 and point -3, giving 0. then 000 then 12; 1500 has
  // digits 15 and point 4, so two zeros are appended; 12.5 has digits 125 and point 2, so the dot
  // goes inside.
  int point = exp10 + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

// Copies unescaped bytes in runs: the text from run up to i is flushed only when something has to
// be replaced, and once more at the end. Each branch that writes a replacement must move run past
// the replaced bytes, or they would appear twice.
void WriteString(std::string_view s, std::string& out, bool escape_html) {
  const auto& cls = escape_html ? kClassHtml : kClassPlain;
  out += '"';
  size_t run = 0;  // start of the pending run of bytes copied as they are
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint8_t k = cls[c];
    if (k == 0) {
      ++i;
      continue;
    }
    if (k == 1) {
      out.append(s.data() + run, i - run);
      WriteEscapedByte(c, out);
      run = ++i;
      continue;
    }
    size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      out.append(s.data() + run, i - run);
      // Only one byte is consumed, and the scan resumes at the next. The encoded surrogate ED A0
      // 80 therefore yields three replacement characters.
      out += "\\ufffd";
      run = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some script parsers.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The mask ignores the lowest bit, so one test catches both final bytes, A8 and A9. This
      // happens with or without HTML escaping.
      out.append(s.data() + run, i - run);
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      i += 3;
      run = i;
      continue;
    }
    // A valid sequence stays in the pending run and is copied unchanged later.
    i += len;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

std::string Base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact output length, padding included: 4 input bytes give 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  // Written as an addition because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and two pads: M (0x4D) splits into 19 and 16, hence TQ==.
  // Two bytes left give three characters and one pad.
  if (i + 1 == data.size()) {
    uint32_t v = b(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Appends to out without clearing it. On an error the partial text stays there and no trailing
// newline is added.
Error Write(const Value& v, std::string& out, const WriteOptions& options) {
  Writer w(out, options);
  if (auto err = w.Value(v, 0)) return err;
  if (options.trailing_newline) out += '\n';
  return {};
}

Result<std::string> Marshal(const Value& v, const WriteOptions& options) {
  std::string out;
  if (auto err = Write(v, out, options)) return err;
  return out;
}

std::string ToString(const Value& v, const WriteOptions& options) {
  std::string out;
  // Drops the error and any partial text, so a caller cannot tell a failed conversion from a real
  // null; Marshal reports the error instead.
  if (Write(v, out, options)) return "null";
  return out;
}

Result<Value> Parse(std::string_view text) {
  if (IsBlank(text)) return errors::New("unexpected end of JSON input");
  // The parser takes a NUL for the end of the input and would accept what
  // follows it; JSON text never holds a raw NUL.
  if (text.find('\0') != std::string_view::npos) return errors::New("invalid JSON: NUL byte in the input");
  return ParseImpl(text, true);
}

// Text after the first value is no error: {"a":1} xyz yields the object. Blank input gives the
// distinct message EOF, which separates an absent value from a malformed one.
Result<Value> ParseFirst(std::string_view text) {
  if (IsBlank(text)) return errors::New("EOF");
  return ParseImpl(text, false);
}

}  // namespace quillmar::json
