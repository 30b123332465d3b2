/*
 * Write and Flush both go through WriteHeader to fix the status, then take back its count, so the
 * counter shows only the handler's own calls.
 */
#include "http/response_recorder.h"

#include "http/sniff.h"

namespace quillmar::http {

void ResponseRecorder::WriteHeader(int status_code) {
  ++write_header_calls_;
  if (wrote_header_) return;
  wrote_header_ = true;
  code_ = status_code;
  sent_header_ = header_;
}

Error ResponseRecorder::Write(std::string_view data) {
  if (!wrote_header_) {
    // Set before WriteHeader, which copies the header; an empty first write leaves no type.
    if (!header_.Has("Content-Type") && !data.empty()) header_.Set("Content-Type", DetectContentType(data));
    WriteHeader(200);
    --write_header_calls_;  // implied, not called by the handler
  }
  body_.append(data);
  return {};
}

Error ResponseRecorder::Flush() {
  if (!wrote_header_) {
    WriteHeader(200);
    --write_header_calls_;
  }
  flushed_ = true;
  return {};
}

}  // namespace quillmar::http
