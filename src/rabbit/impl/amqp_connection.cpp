/*
 * Wraps one rabbitmq-c connection: Dial opens the socket and logs in, the calls on a channel send
 * requests, and Next turns incoming frames into events. Calls that wait for the broker's answer
 * end the current batch first, while Publish, Ack and Nack just send and can share one. Reply and
 * Status turn library results into errors that tell a closed channel from a lost connection. A
 * message arrives as several frames, which Next gathers per channel in `partial` across calls.
 * Nothing here locks, so a connection must be used by one thread at a time.
 */
#include "rabbit/impl/amqp_connection.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace quillmar::rabbit::impl {

namespace {

constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Copies, because the library's memory is reused once its buffers are released. The bytes have a
// length but no terminator, and the pointer may be null when the length is 0.
std::string ToString(amqp_bytes_t b) {
  return b.len == 0 ? std::string() : std::string(static_cast<const char*>(b.bytes), b.len);
}

// Borrows the string's memory: `s` must stay alive and unchanged for as long as the result is in
// use.
amqp_bytes_t Bytes(const std::string& s) {
  amqp_bytes_t b;
  b.len = s.size();
  b.bytes = const_cast<char*>(s.data());  // rabbitmq-c only reads it
  return b;
}

Value DecodeField(const amqp_field_value_t& f, int depth);

// The headers table starts at depth 0 and its values count one more, so a table directly inside it
// is decoded at depth 1. Past kMaxHeaderDepth an empty Value takes the table's place, which bounds
// the recursion whatever nesting a message brings.
Value DecodeTable(const amqp_table_t& t, int depth) {
  if (depth > kMaxHeaderDepth) return Value();
  Map m;
  for (int i = 0; i < t.num_entries; ++i) {
    m[ToString(t.entries[i].key)] = DecodeField(t.entries[i].value, depth + 1);
  }
  return Value(std::move(m));
}

Value DecodeField(const amqp_field_value_t& f, int depth) {
  switch (f.kind) {
    case AMQP_FIELD_KIND_BOOLEAN: return Value(f.value.boolean != 0);
    case AMQP_FIELD_KIND_I8: return Value(static_cast<long long>(f.value.i8));
    case AMQP_FIELD_KIND_U8: return Value(static_cast<long long>(f.value.u8));
    case AMQP_FIELD_KIND_I16: return Value(static_cast<long long>(f.value.i16));
    case AMQP_FIELD_KIND_U16: return Value(static_cast<long long>(f.value.u16));
    case AMQP_FIELD_KIND_I32: return Value(static_cast<long long>(f.value.i32));
    case AMQP_FIELD_KIND_U32: return Value(static_cast<long long>(f.value.u32));
    case AMQP_FIELD_KIND_I64: return Value(static_cast<long long>(f.value.i64));
    case AMQP_FIELD_KIND_U64:
    case AMQP_FIELD_KIND_TIMESTAMP: return Value(static_cast<long long>(f.value.u64));
    case AMQP_FIELD_KIND_F32: return Value(static_cast<double>(f.value.f32));
    case AMQP_FIELD_KIND_F64: return Value(f.value.f64);
    case AMQP_FIELD_KIND_DECIMAL: {
      // A decimal is an integer plus a number of decimal places: 12345 with 2 places gives 123.45.
      // The loop makes at most 32 divisions.
      double v = f.value.decimal.value;
      for (int i = 0; i < f.value.decimal.decimals && i < 32; ++i) v /= 10;
      return Value(v);
    }
    case AMQP_FIELD_KIND_UTF8: return Value(ToString(f.value.bytes));
    case AMQP_FIELD_KIND_BYTES: return Value(quillmar::Bytes{ToString(f.value.bytes)});
    case AMQP_FIELD_KIND_TABLE: return DecodeTable(f.value.table, depth);
    case AMQP_FIELD_KIND_ARRAY: {
      // Arrays count towards the same depth as tables; otherwise arrays nested in arrays would get
      // past the limit.
      if (depth > kMaxHeaderDepth) return Value();
      List l;
      for (int i = 0; i < f.value.array.num_entries; ++i) l.push_back(DecodeField(f.value.array.entries[i], depth + 1));
      return Value(std::move(l));
    }
    // A kind without a case above yields an empty Value, so one odd header does not cost the whole
    // message.
    default: return Value();
  }
}

// Splits the duration because tv_usec has to stay below one million: 1500 ms becomes 1 s and
// 500000 us.
timeval ToTimeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

/// A content in the making on one channel: deliveries are kept, returns drained.
struct partialContent {
  // False for a returned message: its header and body frames still have to be counted to find its
  // end, but nothing of it is handed on.
  bool keep = false;
  amqpDelivery delivery;
  uint64_t body_size = 0;
  uint64_t received = 0;
  // Body frames count only after the header, which brings the size to compare `received` with.
  bool have_header = false;
};

}  // namespace

struct amqpConnection::State {
  amqp_connection_state_t conn = nullptr;
  std::string endpoint;
  bool corked = false;
  // One entry per channel is enough: AMQP does not interleave two contents on one channel, while
  // frames of different channels may alternate.
  std::map<uint16_t, partialContent> partial;

  // Also cleans up after the early returns in Dial: destroying the connection closes the socket
  // attached to it. The pointer is null when the library could not allocate one.
  ~State() {
    if (conn != nullptr) amqp_destroy_connection(conn);
  }

  // Sorts a reply into three outcomes: no error, `channel_closed` with the connection still
  // usable, or `connection_lost`. A close sent by the broker is answered here, as the protocol
  // demands, so callers must not answer it again.
  amqpCallError Reply(amqp_rpc_reply_t r, uint16_t channel, std::string_view what) {
    amqpCallError out;
    switch (r.reply_type) {
      case AMQP_RESPONSE_NORMAL: return out;
      case AMQP_RESPONSE_NONE:
        out.err = errors::New(fmt::format("{} on {}: no reply", what, endpoint));
        out.connection_lost = true;
        return out;
      case AMQP_RESPONSE_LIBRARY_EXCEPTION:
        out.err = errors::New(fmt::format("{} on {}: {}", what, endpoint, amqp_error_string2(r.library_error)));
        // After a failed or timed-out call the frame stream is no longer in step.
        out.connection_lost = true;
        return out;
      case AMQP_RESPONSE_SERVER_EXCEPTION:
        // Passively declaring a missing queue ends here with code 404: that channel is gone, but
        // the connection and its other channels go on.
        if (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
          auto* m = static_cast<amqp_channel_close_t*>(r.reply.decoded);
          out.err = errors::New(fmt::format("{} on {}: channel closed: {} {}", what, endpoint, m->reply_code,
                                            ToString(m->reply_text)));
          amqp_channel_close_ok_t ok{};
          out.channel_closed = true;
          // The channel number can be opened again only after close-ok. If that cannot be sent,
          // both flags are set, and the caller has to treat the connection as lost.
          if (amqp_send_method(conn, channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok) != AMQP_STATUS_OK) {
            out.connection_lost = true;
          }
          // The remaining frames of a half-received message will not come once its channel is
          // closed.
          partial.erase(channel);
          return out;
        }
        if (r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
          auto* m = static_cast<amqp_connection_close_t*>(r.reply.decoded);
          out.err = errors::New(fmt::format("{} on {}: connection closed: {} {}", what, endpoint, m->reply_code,
                                            ToString(m->reply_text)));
          amqp_connection_close_ok_t ok{};
          // The result is ignored because the connection counts as lost either way.
          amqp_send_method(conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
        } else {
          out.err = errors::New(fmt::format("{} on {}: unexpected method {:#x}", what, endpoint, r.reply.id));
        }
        out.connection_lost = true;
        return out;
    }
    return out;
  }

  // For methods the broker does not answer. OK means that the frames were handed to the socket,
  // not that the broker accepted them; a refusal arrives later through Next. A failure counts as a
  // lost connection, since a frame may have been written in part.
  amqpCallError Status(int status, std::string_view what) {
    amqpCallError out;
    if (status == AMQP_STATUS_OK) return out;
    out.err = errors::New(fmt::format("{} on {}: {}", what, endpoint, amqp_error_string2(status)));
    out.connection_lost = true;
    return out;
  }
};

amqpConnection::amqpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
amqpConnection::~amqpConnection() = default;

// Opening the socket and logging in each get their own `options.timeout`, so a slow broker can
// hold the caller for longer than one timeout.
Result<std::unique_ptr<amqpConnection>> amqpConnection::Dial(const std::string& uri, const amqpDialOptions& options) {
  std::string buffer = uri;  // amqp_parse_url writes into it and points into it
  // Its strings may point into `buffer`, which therefore has to live until the login below has
  // read vhost, user and password.
  amqp_connection_info info;
  amqp_default_connection_info(&info);
  if (amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK) return errors::New("invalid AMQP URI");
  auto state = std::make_unique<State>();
  // This text goes into error messages, so it takes host and port from the URI and leaves out user
  // and password.
  state->endpoint = fmt::format("{}:{}", info.host, info.port);
  state->conn = amqp_new_connection();
  if (state->conn == nullptr) return errors::New("out of memory");
  amqp_socket_t* socket = nullptr;
  if (info.ssl != 0) {
    socket = amqp_ssl_socket_new(state->conn);
    if (socket != nullptr) {
      // Both checks are needed: the first requires a certificate from a known authority, the
      // second that it was issued for this host.
      amqp_ssl_socket_set_verify_peer(socket, 1);
      amqp_ssl_socket_set_verify_hostname(socket, 1);
      if (::access(kSystemCaBundle, R_OK) == 0) amqp_ssl_socket_set_cacert(socket, kSystemCaBundle);
    }
  } else {
    socket = amqp_tcp_socket_new(state->conn);
  }
  if (socket == nullptr) return errors::New(fmt::format("dial {}: cannot create a socket", state->endpoint));
  timeval tv = ToTimeval(options.timeout);
  amqp_set_handshake_timeout(state->conn, &tv);
  // Stays in force after Dial: a call whose answer does not come in time fails and is reported as
  // a lost connection instead of blocking for good.
  amqp_set_rpc_timeout(state->conn, &tv);
  int rc = amqp_socket_open_noblock(socket, info.host, info.port, &tv);
  if (rc != AMQP_STATUS_OK) {
    return errors::New(fmt::format("dial {}: {}", state->endpoint, amqp_error_string2(rc)));
  }
  // The 0 asks for no channel limit of our own, which leaves the broker's.
  amqp_rpc_reply_t login = amqp_login(state->conn, info.vhost, 0, AMQP_DEFAULT_FRAME_SIZE, options.heartbeat_seconds,
                                      AMQP_SASL_METHOD_PLAIN, info.user, info.password);
  if (amqpCallError e = state->Reply(login, 0, "login")) return e.err;
  return std::unique_ptr<amqpConnection>(new amqpConnection(std::move(state)));
}

int amqpConnection::Socket() const { return amqp_get_sockfd(state_->conn); }

// TCP_CORK makes the kernel hold back partial packets, so that many small frames travel together.
// If the option cannot be set, `corked` stays false: frames then go out unbatched and EndBatch has
// nothing to undo.
void amqpConnection::BeginBatch() {
  if (state_->corked) return;
  int on = 1;
  state_->corked = ::setsockopt(Socket(), IPPROTO_TCP, TCP_CORK, &on, sizeof(on)) == 0;
}

// Removing the cork sends at once whatever the kernel still holds back.
void amqpConnection::EndBatch() {
  if (!state_->corked) return;
  int off = 0;
  ::setsockopt(Socket(), IPPROTO_TCP, TCP_CORK, &off, sizeof(off));
  state_->corked = false;
}

amqpCallError amqpConnection::OpenChannel(uint16_t channel) {
  // The request has to leave the corked socket before the call waits for its answer; otherwise
  // Linux could hold it for up to 200 ms. The other waiting calls below do the same.
  EndBatch();
  state_->partial.erase(channel);
  if (amqp_channel_open(state_->conn, channel) == nullptr) {
    // The library keeps the reply of the latest call only, so it must be read before another call
    // is made on the connection.
    return state_->Reply(amqp_get_rpc_reply(state_->conn), channel, "channel.open");
  }
  return {};
}

// From here on the broker numbers the publishes of this channel from 1 and confirms them by that
// number, so the caller has to count along from 1. The mode belongs to the open channel and must
// be selected again after a reopening.
amqpCallError amqpConnection::ConfirmSelect(uint16_t channel) {
  EndBatch();
  if (amqp_confirm_select(state_->conn, channel) == nullptr) {
    return state_->Reply(amqp_get_rpc_reply(state_->conn), channel, "confirm.select");
  }
  return {};
}

// Limits the deliveries that may be unsettled: with 1, the next message comes after the previous
// one is settled. RabbitMQ applies the limit to consumers started afterwards, so this goes before
// Consume.
amqpCallError amqpConnection::Qos(uint16_t channel, uint16_t prefetch) {
  EndBatch();
  if (amqp_basic_qos(state_->conn, channel, 0, prefetch, 0) == nullptr) {
    return state_->Reply(amqp_get_rpc_reply(state_->conn), channel, "basic.qos");
  }
  return {};
}

// With no_ack off, the broker keeps each message until it is settled and requeues it if the
// channel closes first.
amqpCallError amqpConnection::Consume(uint16_t channel, const std::string& queue, const std::string& consumer_tag) {
  EndBatch();
  if (amqp_basic_consume(state_->conn, channel, Bytes(queue), Bytes(consumer_tag), /*no_local=*/1, /*no_ack=*/0,
                         /*exclusive=*/0, amqp_empty_table) == nullptr) {
    return state_->Reply(amqp_get_rpc_reply(state_->conn), channel, "basic.consume");
  }
  return {};
}

// Deliveries the broker sent before it handled the cancel still come out of Next and still need
// settling.
amqpCallError amqpConnection::Cancel(uint16_t channel, const std::string& consumer_tag) {
  EndBatch();
  if (amqp_basic_cancel(state_->conn, channel, Bytes(consumer_tag)) == nullptr) {
    return state_->Reply(amqp_get_rpc_reply(state_->conn), channel, "basic.cancel");
  }
  return {};
}

amqpCallError amqpConnection::CloseChannel(uint16_t channel) {
  EndBatch();
  state_->partial.erase(channel);
  return state_->Reply(amqp_channel_close(state_->conn, channel, AMQP_REPLY_SUCCESS), channel, "channel.close");
}

// Mandatory and immediate are off, so the broker drops a message that no queue takes and, in
// confirm mode, still acks it. An ack therefore does not prove that a queue holds the message. An
// unknown exchange shows up later, as a channel closing reported by Next.
amqpCallError amqpConnection::Publish(uint16_t channel, const std::string& exchange, const std::string& routing_key,
                                      const std::string& body,
                                      const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<amqp_table_entry_t> entries(headers.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    entries[i].key = Bytes(headers[i].first);
    entries[i].value.kind = AMQP_FIELD_KIND_BYTES;
    entries[i].value.value.bytes = Bytes(headers[i].second);
  }
  amqp_basic_properties_t props{};
  props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_HEADERS_FLAG;
  props.content_type = amqp_cstring_bytes("application/json");
  props.headers.num_entries = static_cast<int>(entries.size());
  // Strings and entries are borrowed, which is enough because the library encodes them before the
  // publish call returns.
  props.headers.entries = entries.empty() ? nullptr : entries.data();
  int rc = amqp_basic_publish(state_->conn, channel, Bytes(exchange), Bytes(routing_key), 0, 0, &props, Bytes(body));
  return state_->Status(rc, "basic.publish");
}

// Passive only checks that the queue exists. When the broker refuses, it closes the channel, so
// the channel has to be opened again before further use. The result is the number of messages
// ready in the queue, 0 for a new one.
Result<uint32_t> amqpConnection::DeclareQueue(uint16_t channel, const std::string& name, bool passive,
                                              const Map& arguments, bool durable) {
  EndBatch();
  std::vector<amqp_table_entry_t> entries;
  for (const auto& [key, value] : arguments) {
    amqp_table_entry_t e{};
    e.key = Bytes(key);
    if (const std::string* text = value.GetString()) {
      e.value.kind = AMQP_FIELD_KIND_UTF8;
      e.value.value.bytes = Bytes(*text);
    } else if (value.IsInt()) {
      e.value.kind = AMQP_FIELD_KIND_I64;
      e.value.value.i64 = value.AsInt();
    } else {
      // An argument that is neither text nor an integer is left out of the declaration, without an
      // error.
      continue;
    }
    entries.push_back(e);
  }
  amqp_table_t table{static_cast<int>(entries.size()), entries.empty() ? nullptr : entries.data()};
  auto* ok = amqp_queue_declare(state_->conn, channel, Bytes(name), passive ? 1 : 0, durable ? 1 : 0, 0, 0, table);
  if (ok == nullptr) return state_->Reply(amqp_get_rpc_reply(state_->conn), channel, "queue.declare").err;
  return ok->message_count;
}

// A passive declare reads the count without changing the queue. The broker ignores the other flags
// then, so durable 0 also works for a durable queue.
Result<uint32_t> amqpConnection::CountConsumers(uint16_t channel, const std::string& name) {
  EndBatch();
  auto* ok = amqp_queue_declare(state_->conn, channel, Bytes(name), 1, 0, 0, 0, amqp_empty_table);
  if (ok == nullptr) return state_->Reply(amqp_get_rpc_reply(state_->conn), channel, "queue.declare").err;
  return ok->consumer_count;
}

amqpCallError amqpConnection::DeleteQueue(uint16_t channel, const std::string& name) {
  EndBatch();
  // With if_unused and if_empty both 0, the queue goes even if it has consumers or messages.
  if (amqp_queue_delete(state_->conn, channel, Bytes(name), 0, 0) == nullptr) {
    return state_->Reply(amqp_get_rpc_reply(state_->conn), channel, "queue.delete");
  }
  return {};
}

// The last argument, multiple, is 0, so this tag alone is settled; with 1, acknowledging 5 would
// also settle 1 to 4. An unknown tag is no error here: the broker answers it by closing the
// channel.
amqpCallError amqpConnection::Ack(uint16_t channel, uint64_t delivery_tag) {
  return state_->Status(amqp_basic_ack(state_->conn, channel, delivery_tag, 0), "basic.ack");
}

// Without requeue the broker drops the message, or dead-letters it if the queue is set up for
// that.
amqpCallError amqpConnection::Nack(uint16_t channel, uint64_t delivery_tag, bool requeue) {
  return state_->Status(amqp_basic_nack(state_->conn, channel, delivery_tag, 0, requeue ? 1 : 0), "basic.nack");
}

// Reads frames until one completes an event, and returns a default event when none is waiting. For
// a 200000-byte body in 131072-byte frames it takes the deliver method, the header and body frames
// of 131064 and 68936 bytes before the Delivery comes out. The library also sends and checks
// heartbeats in this wait, so it has to be called regularly even without traffic.
amqpEvent amqpConnection::Next() {
  for (;;) {
    amqp_frame_t frame{};
    timeval zero{0, 0};
    int rc = amqp_simple_wait_frame_noblock(state_->conn, &frame, &zero);
    // The zero timeout means that this never waits for the network; a message received in part
    // stays in `partial` for the next call.
    if (rc == AMQP_STATUS_TIMEOUT) return {};
    amqpEvent ev;
    ev.channel = frame.channel;
    if (rc != AMQP_STATUS_OK) {
      ev.kind = amqpEvent::Kind::ConnectionLost;
      ev.reason = fmt::format("{}: {}", state_->endpoint, amqp_error_string2(rc));
      return ev;
    }
    if (frame.frame_type == AMQP_FRAME_METHOD) {
      switch (frame.payload.method.id) {
        case AMQP_BASIC_ACK_METHOD: {
          auto* m = static_cast<amqp_basic_ack_t*>(frame.payload.method.decoded);
          ev.kind = amqpEvent::Kind::Ack;
          ev.delivery_tag = m->delivery_tag;
          ev.multiple = m->multiple != 0;
          return ev;
        }
        case AMQP_BASIC_NACK_METHOD: {
          auto* m = static_cast<amqp_basic_nack_t*>(frame.payload.method.decoded);
          ev.kind = amqpEvent::Kind::Nack;
          ev.delivery_tag = m->delivery_tag;
          ev.multiple = m->multiple != 0;
          return ev;
        }
        case AMQP_BASIC_DELIVER_METHOD: {
          auto* m = static_cast<amqp_basic_deliver_t*>(frame.payload.method.decoded);
          partialContent p;
          p.keep = true;
          p.delivery.channel = frame.channel;
          p.delivery.delivery_tag = m->delivery_tag;
          // The method brings just the tag; the event waits for header and body. A leftover on the
          // channel is replaced.
          state_->partial[frame.channel] = std::move(p);
          continue;
        }
        case AMQP_BASIC_RETURN_METHOD:
          state_->partial[frame.channel] = partialContent{};
          continue;
        case AMQP_BASIC_CANCEL_METHOD:
          // The broker ended the consumer itself, for instance because its queue was deleted; the
          // channel stays open.
          ev.kind = amqpEvent::Kind::ConsumerCancelled;
          return ev;
        case AMQP_CHANNEL_CLOSE_METHOD: {
          auto* m = static_cast<amqp_channel_close_t*>(frame.payload.method.decoded);
          ev.kind = amqpEvent::Kind::ChannelClosed;
          ev.reply_code = m->reply_code;
          ev.reason = ToString(m->reply_text);
          state_->partial.erase(frame.channel);
          amqp_channel_close_ok_t ok{};
          if (amqp_send_method(state_->conn, frame.channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok) != AMQP_STATUS_OK) {
            // Without close-ok the channel cannot be reopened, so the event becomes the loss of
            // the whole connection.
            ev.kind = amqpEvent::Kind::ConnectionLost;
            ev.reason = fmt::format("{}: channel.close-ok could not be sent", state_->endpoint);
          }
          return ev;
        }
        case AMQP_CONNECTION_CLOSE_METHOD: {
          auto* m = static_cast<amqp_connection_close_t*>(frame.payload.method.decoded);
          ev.kind = amqpEvent::Kind::ConnectionLost;
          ev.reason = fmt::format("{}: connection closed by the broker: {} {}", state_->endpoint, m->reply_code,
                                  ToString(m->reply_text));
          amqp_connection_close_ok_t ok{};
          amqp_send_method(state_->conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
          return ev;
        }
        default: continue;
      }
    }
    auto it = state_->partial.find(frame.channel);
    // Frames that belong to no message begun on their channel are skipped.
    if (it == state_->partial.end()) continue;
    partialContent& p = it->second;
    if (frame.frame_type == AMQP_FRAME_HEADER && !p.have_header) {
      p.have_header = true;
      p.body_size = frame.payload.properties.body_size;
      // An oversized body is not stored, yet its bytes are still counted, so the message ends at
      // the right frame and its tag reaches the caller for settling. The test also comes before
      // the reserve below, which keeps a huge announced size from being allocated.
      p.delivery.oversized = p.body_size > kMaxBodyBytes;
      if (p.keep) {
        auto* props = static_cast<amqp_basic_properties_t*>(frame.payload.properties.decoded);
        if (props != nullptr) {
          if ((props->_flags & AMQP_BASIC_MESSAGE_ID_FLAG) != 0) p.delivery.message_id = ToString(props->message_id);
          if ((props->_flags & AMQP_BASIC_HEADERS_FLAG) != 0) {
            Value h = DecodeTable(props->headers, 0);
            if (Map* m = h.GetMap()) p.delivery.headers = std::move(*m);
          }
        }
        if (!p.delivery.oversized) p.delivery.body.reserve(p.body_size);
      }
    } else if (frame.frame_type == AMQP_FRAME_BODY && p.have_header) {
      p.received += frame.payload.body_fragment.len;
      if (p.keep && !p.delivery.oversized) p.delivery.body += ToString(frame.payload.body_fragment);
    } else {
      continue;
    }
    // Also tested right after the header, because an empty body has size 0 and no body frame
    // follows it.
    if (p.have_header && p.received >= p.body_size) {
      // `p` refers to the map entry, so what is needed from it has to be taken before the erase.
      bool keep = p.keep;
      ev.delivery = std::move(p.delivery);
      state_->partial.erase(it);
      if (!keep) continue;
      ev.kind = amqpEvent::Kind::Delivery;
      return ev;
    }
  }
}

// Covers input that polling the socket would not report: frames queued while a call waited for its
// answer, and bytes already read. A caller has to drain these through Next before it sleeps on
// Socket().
bool amqpConnection::HasBuffered() const {
  return amqp_frames_enqueued(state_->conn) != 0 || amqp_data_in_buffer(state_->conn) != 0;
}

// Lets the library reuse the memory of decoded frames, which would otherwise pile up. Events stay
// valid, since they hold copies.
void amqpConnection::ReleaseBuffers() { amqp_maybe_release_buffers(state_->conn); }

void amqpConnection::Close() {
  EndBatch();
  // The answer is ignored, as State's destructor frees the connection in either case.
  amqp_connection_close(state_->conn, AMQP_REPLY_SUCCESS);
}

}  // namespace quillmar::rabbit::impl
