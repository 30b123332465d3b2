/*
 * Builds UUID text by filling 16 bytes with random data, a timestamp or both, then passing them to
 * Format, which stamps version and variant. The time-ordered kinds put the time first, most
 * significant byte first, so comparing the strings follows creation order. Each keeps its last
 * issued time in function statics under its own mutex, which makes values strictly increase across
 * threads even if the clock stalls or steps back.
 */
#include "utils/uuid.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

namespace quillmar::utils {

namespace {

using Bytes16 = std::array<uint8_t, 16>;

void RandomBytes(uint8_t* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  // The system generator failed (no entropy source): fall back to the OS device.
  std::random_device device;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(device());
}

// Overwrites the high nibble of byte 6 and the top two bits of byte 8, so callers must keep
// nothing there: for version 7, 0xAB in byte 6 becomes 0x7B.
std::string Format(Bytes16 b, int version) {
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | (version << 4));
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

void PutBigEndian(uint8_t* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace

std::string NewUuidV4() {
  Bytes16 b;
  RandomBytes(b.data(), b.size());
  return Format(b, 4);
}

std::string NewUuidV6() {
  // 100-ns intervals between 1582-10-15 and 1970-01-01.
  constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ULL;
  static std::mutex mu;
  static uint64_t last = 0;
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  uint64_t ts = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100) +
                kGregorianOffset;
  {
    std::lock_guard lock(mu);
    // Two calls in one tick, or a clock set back, take the next unused tick instead of repeating
    // one.
    if (ts <= last) ts = last + 1;
    last = ts;
  }
  ts &= 0x0FFFFFFFFFFFFFFFULL;  // 60 bits
  Bytes16 b;
  RandomBytes(b.data() + 8, 8);  // clock sequence and node
  PutBigEndian(b.data(), ts >> 12, 6);                             // time_high and time_mid
  // The low 12 bits leave the top nibble of byte 6 zero for the version.
  PutBigEndian(b.data() + 6, ts & 0x0FFF, 2);                      // time_low under the version
  return Format(b, 6);
}

std::string NewUuidV7() {
  static std::mutex mu;
  static uint64_t last_ms = 0;
  static uint16_t counter = 0;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  Bytes16 b;
  RandomBytes(b.data(), b.size());
  uint16_t seq = 0;
  {
    std::lock_guard lock(mu);
    // Otherwise the clock has not moved past last_ms, so the counter advances; after 4095 it no
    // longer fits 12 bits, and the next millisecond is borrowed.
    if (ms > last_ms) {
      last_ms = ms;
      // A random start in the lower half leaves room to count up within the millisecond.
      counter = static_cast<uint16_t>(((b[6] << 8) | b[7]) & 0x07FF);
    } else if (++counter > 0x0FFF) {
      ++last_ms;
      counter = 0;
    }
    ms = last_ms;
    seq = counter;
  }
  PutBigEndian(b.data(), ms & 0xFFFFFFFFFFFFULL, 6);
  PutBigEndian(b.data() + 6, seq, 2);
  return Format(b, 7);
}

}  // namespace quillmar::utils
