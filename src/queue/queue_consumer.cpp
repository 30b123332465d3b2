/*
 * Finds a queue definition, its connection and its consumer, then starts a thread that pops
 * messages, runs the queue's query for each and settles it with Ack or Nack by the outcome. Two
 * contexts are in play: internal_ctx_, which Shutdown cancels, stops the intake, while the
 * caller's context goes to the query run. lock_ covers one message from run to settlement, and
 * task_mu_ covers the start and the join of the thread. After Shutdown the object cannot be
 * started again, because internal_ctx_ stays cancelled.
 */
#include "queue/queue_consumer.h"

#include <fmt/format.h>

#include <ctime>
#include <ostream>

#include "common/json.h"
#include "common/log.h"
#include "interfaces/auth.h"

namespace quillmar::queue {

namespace {

constexpr size_t kMaxPrintedBody = 4096;

/// The body as one line: control characters escaped, long bodies cut, so a
/// message cannot forge or flood lines of the output.
std::string PrintableBody(const std::string& body) {
  std::string out;
  size_t n = std::min(body.size(), kMaxPrintedBody);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Where char is signed, a byte such as 0xc3 would be negative and count as a control
    // character; the cast keeps UTF-8 text readable. A newline becomes \x0a.
    auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  // A body of 5000 bytes prints its first 4096 and then "... (5000 bytes)".
  if (body.size() > n) out += fmt::format("... ({} bytes)", body.size());
  return out;
}

Result<Map> ParseBody(interfaces::QueueConsumerMessageInterface& m) {
  Map data = m.GetHeaders();
  auto body = json::Parse(m.GetData());
  if (!body.ok()) return body.error();
  const Map* members = body->GetMap();
  // Valid JSON that is not an object, such as an array, has no member names to use as parameters
  // and is refused.
  if (members == nullptr) return errors::New(fmt::format("json: cannot unmarshal {} into map", body->KindName()));
  // Body members replace headers of the same name: header id 1 with body id 2 gives 2.
  for (const auto& [name, value] : *members) data[name] = value;
  return data;
}

}  // namespace

queueConsumer::queueConsumer(std::shared_ptr<const QueueReader> queues,
                             std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list,
                             std::shared_ptr<const interfaces::QueueConsumerListInterface> consumer_list,
                             const Context& app_ctx, std::shared_ptr<const interfaces::QueryListSingle> query_list,
                             std::shared_ptr<const interfaces::ParamsFactoryInterface> params_factory,
                             std::shared_ptr<interfaces::QueryRunnerInterface> runner,
                             std::shared_ptr<interfaces::DebugLoggerInterface> debugger, std::ostream& out)
    : queues_(std::move(queues)),
      connection_list_(std::move(connection_list)),
      consumer_list_(std::move(consumer_list)),
      query_list_(std::move(query_list)),
      params_factory_(std::move(params_factory)),
      runner_(std::move(runner)),
      debugger_(std::move(debugger)),
      out_(out) {
  // Derived from the application's context, so cancelling that one stops the intake as well.
  std::tie(internal_ctx_, cancel_func_) = app_ctx.WithCancel();
}

// Destroying a std::thread that is still joinable ends the process, and the thread uses this
// object's members, so it must be joined first.
queueConsumer::~queueConsumer() { Shutdown(); }

Error queueConsumer::StartProcessingMessages(const Context& ctx, std::string_view queue_id) {
  auto queues = queues_->GetQueues(ctx);
  if (!queues.ok()) return queues.error();
  interfaces::QueuePtr queue;
  for (const auto& q : *queues) {
    if (q->GetQueueId() == queue_id) {
      queue = q;
      break;
    }
  }
  if (!queue) return errors::New(fmt::format("queue id `{}` was not found", queue_id));
  auto connection = connection_list_->GetConnection(ctx, queue->GetConnectionId());
  if (!connection.ok()) return connection.error();
  auto consumer = consumer_list_->GetConsumer(**connection, *queue);
  if (!consumer) {
    return errors::New(fmt::format("queue consumer fo `{}`.`{}` was not found", queue->GetConnectionId(), queue_id));
  }
  auto messages = std::make_shared<interfaces::MessageQueue>(1);
  if (Error e = consumer->Consume(internal_ctx_, **connection, queue, messages)) return e;
  std::lock_guard lock(task_mu_);
  // Checked under task_mu_, which Shutdown takes before it joins: a start that comes too late sees
  // the cancelled context and makes no thread, while one that came earlier has its thread joined.
  if (internal_ctx_.Done()) return internal_ctx_.Err();
  if (task_.joinable()) return errors::New("the queue consumer is already processing messages");
  // The context and both pointers are captured by value because the thread outlives this call.
  task_ = std::thread([this, ctx, queue, messages] { Process(ctx, queue, messages); });
  return {};
}

void queueConsumer::Process(const Context& ctx, const interfaces::QueuePtr& queue,
                            const std::shared_ptr<interfaces::MessageQueue>& messages) {
  try {
    for (;;) {
      interfaces::QueueMessagePtr m = messages->Pop(internal_ctx_, ctx);
      // A null message ends the loop and with it the thread.
      if (!m) return;
      // Its channel is gone: the broker delivers it again.
      if (!m->IsOk()) continue;
      // Held until the message is settled and released before the next Pop, so Shutdown waits for
      // one message at most and not for an idle queue.
      std::lock_guard lock(lock_);
      Error run = Run(ctx, *queue, *m);
      // Every error from Run leads to Nack, including an unknown query or a malformed body. A
      // failure to settle is only logged, and the loop goes on.
      Error settled = run ? m->Nack(run) : m->Ack();
      if (settled) log::Printf("message processed, acking failed `{}`", settled.Text());
    }
  } catch (const std::exception& e) {
    log::Printf("panic {}", e.what());
  }
}

Error queueConsumer::Run(const Context& ctx, const interfaces::QueueInterface& queue,
                         interfaces::QueueConsumerMessageInterface& m) {
  // fetch_add returns the old value, so the first message is printed as number 0.
  int64_t n = i_.fetch_add(1);
  std::string when = log::Prefix(std::time(nullptr));
  while (!when.empty() && when.back() == ' ') when.pop_back();
  out_ << fmt::format("{} {} msg: {} {}\n", n, when, m.GetMessageId(), PrintableBody(m.GetData())) << std::flush;

  // Built on the caller's context and not on internal_ctx_, so the cancel in Shutdown does not
  // reach a query that is already running.
  Context run_ctx = ctx.WithValue(std::string(interfaces::kCtxApplicationModule),
                                  static_cast<int>(interfaces::ApplicationModule::QueueMessage));
  auto query = query_list_->GetQuery(run_ctx, queue.GetQuery());
  if (!query.ok()) return query.error();
  if (!(*query)->IsPublic()) return errors::New(fmt::format("user try to run not public query `{}`", queue.GetQuery()));
  auto data = ParseBody(m);
  if (!data.ok()) return data.error();
  debugger_->DebugFunc([&data] {
    std::string names;
    for (const auto& [name, value] : *data) names += (names.empty() ? "" : ",") + name;
    return fmt::format("available request params {} \n {}", names, json::ToString(Value(*data)));
  });
  auto params = params_factory_->NewQueryFromData(run_ctx, *query, *data);
  if (!params.ok()) return params.error();
  auto result = runner_->Run(run_ctx, *query, **params);
  if (result.ok()) {
    if (const auto* script = result->GetNative<interfaces::ScriptResponseInterface>()) {
      if (!script->IsError()) return {};
      if (Error e = script->GetResponseError()) return e;
      // A script can flag an error without giving one; this text makes sure that such a message is
      // still rejected.
      return errors::New(fmt::format("query logic `{}` returned error output", queue.GetQuery()));
    }
  }
  // Reached by a failed run and also by a successful result that is not a script response.
  return result.error();
}

Error queueConsumer::Shutdown() {
  // Cancelling has to come first: the thread may be waiting in Pop on this context, and the join
  // below would then wait with it.
  cancel_func_();
  // The message in hand is run and settled before this returns.
  { std::lock_guard lock(lock_); }
  std::lock_guard lock(task_mu_);
  // No longer joinable after the first join, so the destructor's call after an explicit Shutdown
  // skips this.
  if (task_.joinable()) task_.join();
  return {};
}

}  // namespace quillmar::queue
