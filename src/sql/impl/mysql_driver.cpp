// MySQL connections over MariaDB Connector/C. Statements with arguments use
// server-side prepared statements; statements without use the text protocol.
// Every call that talks to the server runs in the library's non-blocking form
// and waits on the socket in between, so a request coroutine is suspended
// instead of holding its thread. A context that ends shuts the connection's
// socket down, so the call fails at once, and a second connection sends KILL
// QUERY so the server stops working on it; the connection is then broken and
// never reused.
#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/fiber_loop.h"
#include "sql/database_error.h"
#include "sql/date_time.h"
#include "sql/impl/driver_conn.h"
#include "sql/impl/wait.h"
#include "sql/mysql_dsn.h"

namespace quillmar::sql::impl {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Describe compares a column's charsetnr with this, because text and binary columns share type
// codes: a BLOB and a TEXT both arrive as MYSQL_TYPE_BLOB.
constexpr unsigned kBinaryCharset = 63;
// Limits for the helper connection that sends KILL QUERY.
constexpr unsigned kKillTimeoutSeconds = 5;

// The library's global setup must not run in two threads at once, and mysql_init would otherwise
// trigger it on first use. The once flag makes concurrent first calls of Connect wait for a single
// setup.
void EnsureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Rounds up to whole seconds and keeps the result between 1 and 2^30, so 1500 ms becomes 2 and 1
// ms becomes 1. Rounding down would turn a short timeout into 0, which the library takes as no
// timeout.
unsigned Seconds(std::chrono::nanoseconds d) {
  auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return static_cast<unsigned>(std::max<int64_t>(1, std::min<int64_t>(s, 1 << 30)));
}

// Errors after which the session is gone or out of step.
bool IsConnectionError(unsigned number) {
  // Numbers 2000 to 2999 are raised by the client library itself, such as 2006 for a server that
  // has gone away; the rest come from the server. An ordinary statement error such as 1064
  // (syntax) gives false, so the connection stays usable after it.
  return (number >= 2000 && number < 3000) || number == ER_CONNECTION_KILLED || number == ER_SERVER_SHUTDOWN ||
         (number >= ER_NET_PACKET_TOO_LARGE && number <= ER_NET_WRITE_INTERRUPTED) ||
         number == ER_NEW_ABORTING_CONNECTION;
}

// Must run before the connect starts, since these options shape the handshake. A timeout of zero
// in the DSN sets no option and leaves the library's default in place.
void Configure(MYSQL* m, const MysqlDsn& cfg) {
  unsigned protocol = cfg.net == "unix" ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (cfg.timeout.count() > 0) {
    unsigned s = Seconds(cfg.timeout);
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &s);
  }
  if (cfg.read_timeout.count() > 0) {
    unsigned s = Seconds(cfg.read_timeout);
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &s);
  }
  if (cfg.write_timeout.count() > 0) {
    unsigned s = Seconds(cfg.write_timeout);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &s);
  }
  // This fixes the character set only. A collation named in the DSN needs a statement of its own,
  // which Setup sends after the connect.
  mysql_options(m, MYSQL_SET_CHARSET_NAME, cfg.charset.c_str());
  // The server must never be able to ask for a client file.
  unsigned no_infile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no_infile);
  my_bool off = 0, on = 1;
  // A silent reconnect would drop the open transaction and the session settings, and would give
  // the session a new id while MysqlConn still holds the old one.
  mysql_options(m, MYSQL_OPT_RECONNECT, &off);
  // SkipVerify and Preferred ask for TLS without checking the certificate and share their options
  // here. They part in Setup, which turns down a SkipVerify session that has no cipher.
  switch (cfg.tls) {
    case MysqlTls::Disabled:
      mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &off);
      mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
      break;
    case MysqlTls::Verified:
      mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
      mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
      break;
    case MysqlTls::SkipVerify:
    case MysqlTls::Preferred:
      mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
      mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
      break;
  }
}

// With a unix DSN the address is a socket path, handed over by SocketOf, and the host becomes a
// fixed name; otherwise the socket argument is null and the host counts.
const char* HostOf(const MysqlDsn& cfg) { return cfg.net == "unix" ? "localhost" : cfg.host.c_str(); }
const char* SocketOf(const MysqlDsn& cfg) { return cfg.net == "unix" ? cfg.addr.c_str() : nullptr; }

// Stops the server's work on a statement whose client gave up on it (below).
void KillQuery(std::shared_ptr<const MysqlDsn> cfg, unsigned long thread_id, boost::asio::any_io_executor loop);

// What the library waits for (MYSQL_WAIT_* bits) as poll events, and back.
constexpr int kAllWaits = MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT | MYSQL_WAIT_TIMEOUT;

// The timeout bit has no poll event and is left out here: Await and Connect turn it into a
// deadline. MYSQL_WAIT_READ | MYSQL_WAIT_TIMEOUT therefore gives just POLLIN.
short PollEvents(int status) {
  short events = 0;
  if (status & MYSQL_WAIT_READ) events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
  return events;
}

// An error or hang-up counts as both readable and writable, so the library does its read or write
// and meets the failure there. The final mask drops what was not asked for: POLLHUP during a wait
// for reading gives MYSQL_WAIT_READ alone.
int Happened(short revents, int status) {
  int happened = 0;
  if (revents & (POLLIN | POLLERR | POLLHUP)) happened |= MYSQL_WAIT_READ;
  if (revents & (POLLOUT | POLLERR | POLLHUP)) happened |= MYSQL_WAIT_WRITE;
  if (revents & POLLPRI) happened |= MYSQL_WAIT_EXCEPT;
  return happened & status;
}

struct TypeInfo {
  std::string name;
  ColumnKind kind;
};

// Gives a column its reported type name and the kind that decides how its cells are treated. The
// extended metadata is asked first, because the plain type code cannot show a MariaDB JSON column,
// which is stored as long text. Unsigned integers get a prefix and their own kind: INT becomes
// "UNSIGNED INT" with UInt.
TypeInfo Describe(const MYSQL_FIELD& f, bool parse_time) {
  bool is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
  bool binary = f.charsetnr == kBinaryCharset;
  auto integer = [&](const char* name) {
    return TypeInfo{is_unsigned ? fmt::format("UNSIGNED {}", name) : std::string(name),
                    is_unsigned ? ColumnKind::UInt : ColumnKind::Int};
  };
  // With parse_time off the kind is Text, so TextRun and ReadRow skip ParseTime and the cell holds
  // the server's text alone.
  auto temporal = [&](const char* name) {
    return TypeInfo{name, parse_time ? ColumnKind::DateTime : ColumnKind::Text};
  };
  auto text_or_binary = [&](const char* text, const char* bin) {
    return binary ? TypeInfo{bin, ColumnKind::Bytes} : TypeInfo{text, ColumnKind::Text};
  };
  // MariaDB names JSON columns and plugin types (UUID, INET6) in extended metadata.
  MARIADB_CONST_STRING attr{};
  // The attribute comes as a pointer and a length with no promise of a terminator, so the length
  // is checked first and exactly four bytes are compared.
  if (mariadb_field_attr(&attr, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && attr.length == 4 &&
      strncasecmp(attr.str, "json", 4) == 0) {
    return {"JSON", ColumnKind::Text};
  }
  if (mariadb_field_attr(&attr, &f, MARIADB_FIELD_ATTR_DATA_TYPE_NAME) == 0 && attr.length > 0) {
    std::string name(attr.str, attr.length);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Geometry subtypes (POINT, POLYGON, ...) keep their binary form.
    return {name, f.type == MYSQL_TYPE_GEOMETRY ? ColumnKind::Bytes : ColumnKind::Text};
  }
  switch (f.type) {
    case MYSQL_TYPE_TINY:
      return integer("TINYINT");
    case MYSQL_TYPE_SHORT:
      return integer("SMALLINT");
    case MYSQL_TYPE_INT24:
      return integer("MEDIUMINT");
    case MYSQL_TYPE_LONG:
      return integer("INT");
    case MYSQL_TYPE_LONGLONG:
      return integer("BIGINT");
    case MYSQL_TYPE_YEAR:
      return {"YEAR", ColumnKind::Int};
    case MYSQL_TYPE_FLOAT:
      return {"FLOAT", ColumnKind::Float};
    case MYSQL_TYPE_DOUBLE:
      return {"DOUBLE", ColumnKind::Float};
    // Text keeps every digit; a double would round a long decimal.
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return {"DECIMAL", ColumnKind::Text};
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return temporal("DATE");
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
      return temporal("DATETIME");
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return temporal("TIMESTAMP");
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      return {"TIME", ColumnKind::Text};
    case MYSQL_TYPE_BIT:
      return {"BIT", ColumnKind::Bytes};
    case MYSQL_TYPE_JSON:
      return {"JSON", ColumnKind::Text};
    case MYSQL_TYPE_ENUM:
      return {"ENUM", ColumnKind::Text};
    case MYSQL_TYPE_SET:
      return {"SET", ColumnKind::Text};
    case MYSQL_TYPE_GEOMETRY:
      return {"GEOMETRY", ColumnKind::Bytes};
    case MYSQL_TYPE_NULL:
      return {"NULL", ColumnKind::Text};
    // The server sends ENUM and SET columns as plain strings marked by a flag, so the flags are
    // tested before the CHAR or BINARY choice.
    case MYSQL_TYPE_STRING:
      if (f.flags & ENUM_FLAG) return {"ENUM", ColumnKind::Text};
      if (f.flags & SET_FLAG) return {"SET", ColumnKind::Text};
      return text_or_binary("CHAR", "BINARY");
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
      return text_or_binary("VARCHAR", "VARBINARY");
    case MYSQL_TYPE_TINY_BLOB:
      return text_or_binary("TINYTEXT", "TINYBLOB");
    case MYSQL_TYPE_MEDIUM_BLOB:
      return text_or_binary("MEDIUMTEXT", "MEDIUMBLOB");
    case MYSQL_TYPE_LONG_BLOB:
      return text_or_binary("LONGTEXT", "LONGBLOB");
    case MYSQL_TYPE_BLOB:
      return text_or_binary("TEXT", "BLOB");
    // An unknown type code still yields a usable column: its name is empty and its cells pass
    // through as text.
    default:
      return {"", ColumnKind::Text};
  }
}

// Arguments are counted from one in the message: index 0 is reported as "argument 1".
Error ArgumentError(size_t index, std::string_view what) {
  return errors::New(fmt::format("sql: argument {}: {}", index + 1, what));
}

// Without a precision, to_chars writes the shortest text that reads back as the same value of type
// T. The type matters: the float 0.1 gives "0.1", but widened to double first it would give
// "0.10000000149011612". A 20-digit integer or the longest shortest-form double fits in the
// buffer.
template <class T>
std::string Format(T value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

// A statement's outcome: rows when it returned some, counts otherwise.
struct Outcome {
  ResultSet rows;
  // Filled for statements with rows too: rows_affected is then the number of rows read.
  ExecResult exec;
};

// Owns one MYSQL handle and runs each call on it through Guarded, which watches the context while
// TextRun or StmtRun works. Those drive the library through the Async wrappers, which wait in
// Await. Failures pass through Fail, which marks the connection broken when the session is lost;
// once set, that mark is not cleared.
class MysqlConn final : public DriverConn {
 public:
  // Takes ownership of a connected handle. The session id is read here because the server assigns
  // it during the connect, and KillQuery needs it later from another connection.
  MysqlConn(MYSQL* m, std::shared_ptr<const MysqlDsn> cfg) : m_(m), cfg_(std::move(cfg)), id_(mysql_thread_id(m)) {}
  ~MysqlConn() override {
    waiter_.Forget();  // before the socket closes
    mysql_close(m_);
  }

  // Runs once, before Connect hands the connection out; an error here makes Connect drop the
  // connection.
  Error Setup(const Context& ctx) {
    if (cfg_->tls == MysqlTls::SkipVerify && mysql_get_ssl_cipher(m_) == nullptr) {
      return errors::New("sql: TLS is required (tls=skip-verify) but the MySQL server does not offer it");
    }
    // Without a collation the character set agreed in the handshake is enough, and no round trip
    // is spent.
    if (cfg_->collation.empty()) return {};
    std::string names = fmt::format("SET NAMES {} COLLATE {}", cfg_->charset, cfg_->collation);
    auto r = Guarded(ctx, [&] { return TextRun(names); });
    return r ? Error() : r.error();
  }

  Result<ResultSet> Query(const Context& ctx, std::string_view sql, const Args& args) override {
    // An empty argument list takes the text protocol, where a `?` in the SQL goes to the server as
    // it stands. A statement without rows gives an empty ResultSet.
    auto r = Guarded(ctx, [&] { return args.empty() ? TextRun(sql) : StmtRun(sql, args); });
    if (!r) return r.error();
    return std::move(r->rows);
  }

  Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    // Takes the same path as Query: rows a statement returns are still read in full, then dropped,
    // and their number is what rows_affected reports.
    auto r = Guarded(ctx, [&] { return args.empty() ? TextRun(sql) : StmtRun(sql, args); });
    if (!r) return r.error();
    return r->exec;
  }

  Error Ping(const Context& ctx) override {
    // The empty Outcome exists only to fit Guarded's return type, so a ping gets the same
    // interruption handling as a statement.
    auto r = Guarded(ctx, [&]() -> Result<Outcome> {
      int failed = Async<int>([&](int* ret) { return mysql_ping_start(ret, m_); },
                              [&](int* ret, int ready) { return mysql_ping_cont(ret, m_, ready); });
      if (failed) return Fail();
      return Outcome{};
    });
    return r ? Error() : r.error();
  }

  bool Broken() const override { return broken_; }

  bool StillOpen() override {
    if (broken_) return false;
    // The server sends nothing unasked on an idle connection: anything readable
    // is its error packet before closing, or the end of the stream.
    pollfd pfd{static_cast<int>(mysql_get_socket(m_)), POLLIN, 0};
    // With a timeout of zero poll returns at once. 0 means a quiet socket; 1 for pending data or a
    // hang-up and -1 for a failed poll both mark the connection broken.
    if (poll(&pfd, 1, 0) != 0) broken_ = true;
    return !broken_;
  }

  TxStatus TransactionStatus() const override {
    unsigned status = 0;
    // When the status cannot be read, Active is the cautious answer: the pool keeps a connection
    // only outside a transaction, so this one is closed. Otherwise the flag comes from the
    // server's last reply, without a round trip.
    if (mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status)) return TxStatus::Active;
    return (status & SERVER_STATUS_IN_TRANS) ? TxStatus::Active : TxStatus::Idle;
  }

 private:
  template <class Fn>
  Result<Outcome> Guarded(const Context& ctx, Fn&& fn) {
    // A context that is already over ends here, before anything is sent, so the connection stays
    // usable.
    if (Error err = ctx.Err()) return err;
    if (broken_) return errors::New("sql: the connection is broken");
    // The socket is looked up before the watch starts, so the callback need not touch the library
    // handle while a statement is using it.
    int fd = static_cast<int>(mysql_get_socket(m_));
    interrupted_.store(false);
    // Taken here, in the statement's own execution context, since the callback may run elsewhere;
    // if it is empty, the kill runs on the standby loop.
    boost::asio::any_io_executor home = fiber::HomeLoop();
    // The flag is set before the shutdown, so by the time `fn` fails on the dead socket the cause
    // is already recorded. The kill comes last, as the local call does not depend on it.
    Context::Registration watch = ctx.OnDone([this, fd, home] {
      interrupted_.store(true);
      ::shutdown(fd, SHUT_RDWR);
      KillQuery(cfg_, id_, home ? home : fiber::StandbyLoop());
    });
    Result<Outcome> r = fn();
    // Left registered, the watch would let a later end of this context shut the socket down under
    // another statement.
    watch.reset();
    // The socket is dead after an interruption, so the connection is broken even if the statement
    // finished just before. A complete result is still returned; a failure is replaced by the
    // context's error, as the library would report just a lost connection.
    if (interrupted_.load()) {
      broken_ = true;
      if (!r) return ctx.Err();
    }
    return r;
  }

  // Runs one library call in its non-blocking form: `start` begins it, `cont`
  // goes on with what the library waited for, until it has a result.
  template <class R, class Start, class Cont>
  R Async(Start&& start, Cont&& cont) {
    R ret{};
    // Status 0 means `ret` is final; other values are MYSQL_WAIT_* bits. For example `start`
    // returns MYSQL_WAIT_READ, Await suspends until the socket is readable and passes the same bit
    // to `cont`, which may finish or ask again. What the callables capture by reference must live
    // until the loop ends.
    int status = start(&ret);
    while (status != 0) status = cont(&ret, Await(status));
    return ret;
  }

  // Waits for what the library asked for (MYSQL_WAIT_* bits) and says what happened.
  int Await(int status) {
    const short events = PollEvents(status);
    std::optional<Clock::time_point> until;
    // The library's timeout value has meaning only while this bit is set. Without the bit `until`
    // stays empty and the wait has no time limit of its own.
    if (status & MYSQL_WAIT_TIMEOUT) until = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m_));
    const int fd = static_cast<int>(mysql_get_socket(m_));
    short revents = 0;
    // The context's end reaches the call through the socket (see Guarded). A
    // spurious wake costs the library one read or write that finds nothing.
    switch (waiter_.Wait(fd, events, Context::Background(), until, &revents, false)) {
      case WaitResult::Ready:
        return Happened(revents, status);
      // The library is told that time ran out and ends the call with its own timeout error, which
      // then reaches the caller through Fail.
      case WaitResult::TimedOut:
        return MYSQL_WAIT_TIMEOUT;
      default:
        // The call must end, not be abandoned midway: on a dead socket the library fails it.
        ::shutdown(fd, SHUT_RDWR);
        // Reporting the awaited bits as having happened makes the library resume rather than ask
        // for the same wait again.
        return status & kAllWaits;
    }
  }

  // Returns nonzero on failure. The text goes over as pointer and size, so it needs no terminator,
  // but it must stay alive until the call completes.
  int RealQuery(std::string_view sql) {
    return Async<int>([&](int* ret) { return mysql_real_query_start(ret, m_, sql.data(), sql.size()); },
                      [&](int* ret, int ready) { return mysql_real_query_cont(ret, m_, ready); });
  }
  // Reads the whole result into client memory, so the later mysql_fetch_row calls do not touch the
  // network and need no non-blocking form. Null is ambiguous: callers use mysql_field_count to
  // tell a statement without rows (0) from a failed read.
  MYSQL_RES* StoreResult() {
    return Async<MYSQL_RES*>([&](MYSQL_RES** ret) { return mysql_store_result_start(ret, m_); },
                             [&](MYSQL_RES** ret, int ready) { return mysql_store_result_cont(ret, m_, ready); });
  }
  // Returns 0 when another result is ready, -1 when there is none and a positive value on an
  // error.
  int NextResult() {
    return Async<int>([&](int* ret) { return mysql_next_result_start(ret, m_); },
                      [&](int* ret, int ready) { return mysql_next_result_cont(ret, m_, ready); });
  }
  int StmtPrepare(MYSQL_STMT* st, std::string_view sql) {
    return Async<int>([&](int* ret) { return mysql_stmt_prepare_start(ret, st, sql.data(), sql.size()); },
                      [&](int* ret, int ready) { return mysql_stmt_prepare_cont(ret, st, ready); });
  }
  int StmtExecute(MYSQL_STMT* st) {
    return Async<int>([&](int* ret) { return mysql_stmt_execute_start(ret, st); },
                      [&](int* ret, int ready) { return mysql_stmt_execute_cont(ret, st, ready); });
  }
  // Buffers all rows on the client, which is why StmtRun can call mysql_stmt_fetch directly
  // without blocking on the socket.
  int StmtStoreResult(MYSQL_STMT* st) {
    return Async<int>([&](int* ret) { return mysql_stmt_store_result_start(ret, st); },
                      [&](int* ret, int ready) { return mysql_stmt_store_result_cont(ret, st, ready); });
  }
  int StmtNextResult(MYSQL_STMT* st) {
    return Async<int>([&](int* ret) { return mysql_stmt_next_result_start(ret, st); },
                      [&](int* ret, int ready) { return mysql_stmt_next_result_cont(ret, st, ready); });
  }
  my_bool StmtFreeResult(MYSQL_STMT* st) {
    return Async<my_bool>([&](my_bool* ret) { return mysql_stmt_free_result_start(ret, st); },
                          [&](my_bool* ret, int ready) { return mysql_stmt_free_result_cont(ret, st, ready); });
  }
  // Tells the server to drop the prepared statement. StmtRun calls it from a guard's destructor,
  // still inside Guarded, so the end of the context interrupts this exchange too.
  void StmtClose(MYSQL_STMT* st) {
    Async<my_bool>([&](my_bool* ret) { return mysql_stmt_close_start(ret, st); },
                   [&](my_bool* ret, int ready) { return mysql_stmt_close_cont(ret, st, ready); });
  }

  // Besides building the error this marks the connection broken when the number says the session
  // is lost, so library failures must come through here. SQLSTATE "00000" means no error state and
  // is dropped; DatabaseError then writes "Error N: text" without parentheses.
  Error Fail(unsigned number, const char* state, const char* message) {
    if (IsConnectionError(number)) broken_ = true;
    std::string sqlstate = state && std::strcmp(state, "00000") != 0 ? state : "";
    return errors::Make<DatabaseError>(Driver::MySql, std::move(sqlstate), static_cast<int>(number),
                                       message ? message : "");
  }
  Error Fail() { return Fail(mysql_errno(m_), mysql_sqlstate(m_), mysql_error(m_)); }
  // Statement errors live on the statement handle, not on the connection. The texts are copied
  // into the error before StmtRun's guard closes that handle.
  Error Fail(MYSQL_STMT* st) { return Fail(mysql_stmt_errno(st), mysql_stmt_sqlstate(st), mysql_stmt_error(st)); }

  // Copies the names, because the field array belongs to a library result that is freed before the
  // caller sees the columns. Column c describes cell c of each row.
  std::vector<ColumnInfo> Columns(MYSQL_FIELD* fields, unsigned n) const {
    std::vector<ColumnInfo> cols(n);
    for (unsigned c = 0; c < n; ++c) {
      TypeInfo t = Describe(fields[c], cfg_->parse_time);
      cols[c] = {std::string(fields[c].name, fields[c].name_length), std::move(t.name), t.kind};
    }
    return cols;
  }

  // Adds the parsed time beside the text, which stays in `data`. A value without an offset is read
  // in the DSN's zone, and one that does not parse fails the whole statement with the column
  // named.
  Error ParseTime(const ColumnInfo& col, Cell& cell) const {
    auto t = ParseDateTime(cell.data, cfg_->loc);
    if (!t) return errors::Wrap(fmt::format("sql: column `{}`: {}", col.name, t.error().Text()), t.error());
    cell.time = *t;
    return {};
  }

  // Reads the remaining results of a call that produced several, keeping the
  // connection in step.
  Error DrainResults() {
    while (mysql_more_results(m_)) {
      int st = NextResult();
      // An error in a later result fails the whole call, although the first result has been read.
      if (st > 0) return Fail();
      if (st < 0) break;
      // Extra rows are read and thrown away. Null with no fields is a plain status, such as the
      // one that ends a CALL; null with fields means the read failed.
      if (MYSQL_RES* extra = StoreResult()) {
        mysql_free_result(extra);
      } else if (mysql_field_count(m_) != 0) {
        return Fail();
      }
    }
    return {};
  }

  // Sends the SQL as text and keeps the first result: rows when there are any, counts otherwise.
  // The results after it are drained before returning, since the library refuses a new command
  // while some are pending.
  Result<Outcome> TextRun(std::string_view sql) {
    if (RealQuery(sql)) return Fail();
    Outcome out;
    MYSQL_RES* res = StoreResult();
    if (!res) {
      if (mysql_field_count(m_) != 0) return Fail();
      // Both counters sit on the connection and change with each result, so they are copied before
      // DrainResults moves on.
      out.exec.last_insert_id = static_cast<int64_t>(mysql_insert_id(m_));
      out.exec.rows_affected = static_cast<int64_t>(mysql_affected_rows(m_));
    } else {
      std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> guard(res, &mysql_free_result);
      unsigned n = mysql_num_fields(res);
      out.rows.columns = Columns(mysql_fetch_fields(res), n);
      out.rows.rows.reserve(static_cast<size_t>(mysql_num_rows(res)));
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        // Values may hold zero bytes, so the lengths are needed to copy them whole. They belong to
        // the current row and are asked for again after each fetch.
        unsigned long* lengths = mysql_fetch_lengths(res);
        Row cells(n);
        for (unsigned c = 0; c < n; ++c) {
          // A null pointer is SQL NULL, and the cell stays as constructed. An empty string has a
          // valid pointer and length 0, so it becomes a non-null cell with empty data.
          if (!row[c]) continue;
          cells[c].null = false;
          cells[c].data.assign(row[c], lengths[c]);
          if (out.rows.columns[c].kind == ColumnKind::DateTime) {
            if (Error err = ParseTime(out.rows.columns[c], cells[c])) return err;
          }
        }
        out.rows.rows.push_back(std::move(cells));
      }
      out.exec.last_insert_id = static_cast<int64_t>(mysql_insert_id(m_));
      out.exec.rows_affected = static_cast<int64_t>(out.rows.rows.size());
    }
    if (Error err = DrainResults()) return err;
    return out;
  }

  // Prepares, binds, executes and reads one statement; nothing is kept prepared between calls.
  // Parameters must be bound before the execution and result buffers after the rows are stored,
  // because their sizes come from the stored rows.
  Result<Outcome> StmtRun(std::string_view sql, const Args& args) {
    MYSQL_STMT* st = mysql_stmt_init(m_);
    if (!st) return Fail();
    auto close = [this](MYSQL_STMT* s) { StmtClose(s); };
    // Closes the statement on each return below, through the non-blocking form.
    std::unique_ptr<MYSQL_STMT, decltype(close)> guard(st, close);
    if (StmtPrepare(st, sql)) return Fail(st);
    unsigned long expected = mysql_stmt_param_count(st);
    // The library reads as many bindings as the statement has placeholders, so with two
    // placeholders and one argument it would read past the end of `binds`. The connection itself
    // is still in step after this error.
    if (expected != args.size()) {
      return errors::New(fmt::format("sql: expected {} arguments, got {}", expected, args.size()));
    }
    // Both vectors get their final size here: the bindings point into `params`, so a reallocation
    // before StmtExecute has finished would leave them dangling.
    std::vector<ParamSlot> params(args.size());
    std::vector<MYSQL_BIND> binds(args.size());
    if (Error err = BindParams(args, params, binds)) return err;
    if (!binds.empty() && mysql_stmt_bind_param(st, binds.data())) return Fail(st);
    if (StmtExecute(st)) return Fail(st);

    Outcome out;
    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    if (!meta) {
      // Missing metadata means either a statement that returns no rows or a failure; the error
      // number tells which.
      if (mysql_stmt_errno(st)) return Fail(st);
      out.exec.last_insert_id = static_cast<int64_t>(mysql_stmt_insert_id(st));
      out.exec.rows_affected = static_cast<int64_t>(mysql_stmt_affected_rows(st));
      return out;
    }
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta_guard(meta, &mysql_free_result);
    // Has to be set before the rows are stored: storing them then records each column's longest
    // value in max_length, from which BindResults sizes its text buffers.
    my_bool update_max = 1;
    mysql_stmt_attr_set(st, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
    if (StmtStoreResult(st)) return Fail(st);

    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    out.rows.columns = Columns(fields, n);
    std::vector<ResultSlot> slots(n);
    std::vector<MYSQL_BIND> results(n);
    BindResults(fields, slots, results);
    if (n > 0 && mysql_stmt_bind_result(st, results.data())) return Fail(st);

    out.rows.rows.reserve(static_cast<size_t>(mysql_stmt_num_rows(st)));
    for (;;) {
      int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      // Other codes, MYSQL_DATA_TRUNCATED included, go on to ReadRow, which fetches a text longer
      // than its buffer again.
      if (rc == 1) return Fail(st);
      // The slots are overwritten by the next fetch, so ReadRow copies the values into cells of
      // their own.
      Result<Row> row = ReadRow(st, slots, out.rows.columns);
      if (!row.ok()) return row.error();
      out.rows.rows.push_back(std::move(*row));
    }
    out.exec.last_insert_id = static_cast<int64_t>(mysql_stmt_insert_id(st));
    out.exec.rows_affected = static_cast<int64_t>(out.rows.rows.size());
    // The first result has to be released before the next one can be taken. A CALL brings further
    // results, at least a closing status, and they are freed unread.
    StmtFreeResult(st);
    while (mysql_stmt_more_results(st)) {
      if (StmtNextResult(st) != 0) break;
      StmtFreeResult(st);
    }
    return out;
  }

  // What the parameter bindings of a statement point at.
  struct ParamSlot {
    int64_t i = 0;
    double d = 0;
    signed char b = 0;
    // The library reads the length through a pointer during the execution, so it needs a place
    // that lasts as long as the binding.
    unsigned long length = 0;
  };

  // The arguments as the library's parameter bindings; texts and bytes are
  // bound in place, so `args` must outlive the execution.
  static Error BindParams(const Args& args, std::vector<ParamSlot>& params, std::vector<MYSQL_BIND>& binds) {
    for (size_t i = 0; i < args.size(); ++i) {
      const Value& v = args[i];
      MYSQL_BIND& b = binds[i];
      // The library follows the pointers in a binding, is_null among them, so the unused ones must
      // be null. The zeroes also leave is_unsigned off, which makes integers go out as signed
      // 64-bit.
      std::memset(&b, 0, sizeof b);
      switch (v.kind()) {
        case Value::Kind::Null:
          // The type alone marks the parameter as NULL; no buffer is needed.
          b.buffer_type = MYSQL_TYPE_NULL;
          break;
        case Value::Kind::Bool:
          params[i].b = v.AsBool() ? 1 : 0;
          b.buffer_type = MYSQL_TYPE_TINY;
          b.buffer = &params[i].b;
          break;
        case Value::Kind::Int:
          params[i].i = v.AsInt();
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &params[i].i;
          break;
        case Value::Kind::Double:
          params[i].d = v.AsDouble();
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &params[i].d;
          break;
        case Value::Kind::String:
        case Value::Kind::Bytes: {
          const std::string& text = v.IsString() ? v.AsString() : v.AsBytes().data;
          params[i].length = text.size();
          b.buffer_type = v.IsString() ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
          // The cast is needed because a binding serves both directions and has a non-const
          // buffer; for a parameter the library just reads it.
          b.buffer = const_cast<char*>(text.data());
          b.buffer_length = text.size();
          b.length = &params[i].length;
          break;
        }
        default:
          return ArgumentError(i, fmt::format("{} values cannot be bound; bind their JSON text", v.KindName()));
      }
    }
    return {};
  }

  // Integers and floating-point values come back as numbers and are written in
  // their shortest form; everything else as text or bytes of full length.
  enum class Slot { Signed, Unsigned, Float, Double, Text };
  struct ResultSlot {
    Slot slot = Slot::Text;
    int64_t i = 0;
    // Kept apart from `d` so that Format sees a float and writes its short form instead of the
    // digits of a widened double.
    float f = 0;
    double d = 0;
    std::string buffer;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
  };

  // Points the library's output at `slots`, which must not be resized while rows are fetched.
  // Integers of each width are widened to 64 bits by the library, and types without a case of
  // their own are converted to text.
  static void BindResults(const MYSQL_FIELD* fields, std::vector<ResultSlot>& slots, std::vector<MYSQL_BIND>& results) {
    for (size_t c = 0; c < slots.size(); ++c) {
      MYSQL_BIND& b = results[c];
      std::memset(&b, 0, sizeof b);
      ResultSlot& col = slots[c];
      b.length = &col.length;
      b.is_null = &col.is_null;
      b.error = &col.error;
      switch (fields[c].type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
          // The same 64 bits serve both signs. An unsigned 18446744073709551615 sits in `i` as -1,
          // and ReadRow casts it back before formatting; treating it as signed would print "-1".
          col.slot = (fields[c].flags & UNSIGNED_FLAG) ? Slot::Unsigned : Slot::Signed;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &col.i;
          b.is_unsigned = col.slot == Slot::Unsigned ? 1 : 0;
          break;
        case MYSQL_TYPE_FLOAT:
          col.slot = Slot::Float;
          b.buffer_type = MYSQL_TYPE_FLOAT;
          b.buffer = &col.f;
          break;
        case MYSQL_TYPE_DOUBLE:
          col.slot = Slot::Double;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &col.d;
          break;
        default:
          // One byte more than the longest stored value, with a floor of 65: a max_length of 200
          // gives 201 bytes and one of 10 gives 65. The floor leaves room for values the library
          // turns into text itself, such as dates.
          col.buffer.resize(std::max<unsigned long>(fields[c].max_length, 64) + 1);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = col.buffer.data();
          b.buffer_length = col.buffer.size();
          break;
      }
    }
  }

  // The row just fetched into `slots`; a text longer than its buffer is
  // fetched whole.
  Result<Row> ReadRow(MYSQL_STMT* st, std::vector<ResultSlot>& slots, const std::vector<ColumnInfo>& columns) {
    Row cells(slots.size());
    for (unsigned c = 0; c < slots.size(); ++c) {
      ResultSlot& col = slots[c];
      // The other members of the slot mean nothing for a NULL, so the cell is left as constructed.
      if (col.is_null) continue;
      Cell& cell = cells[c];
      cell.null = false;
      switch (col.slot) {
        case Slot::Signed:
          cell.data = Format(col.i);
          break;
        case Slot::Unsigned:
          cell.data = Format(static_cast<uint64_t>(col.i));
          break;
        case Slot::Float:
          cell.data = Format(col.f);
          break;
        case Slot::Double:
          cell.data = Format(col.d);
          break;
        case Slot::Text:
          // `length` is the value's full length even when the copy was cut. With a 65-byte buffer
          // and a length of 100 the cell grows to 100 bytes and the column is fetched again from
          // offset 0; a length of exactly 65 still fits.
          if (col.length > col.buffer.size()) {
            cell.data.resize(col.length);
            MYSQL_BIND whole;
            std::memset(&whole, 0, sizeof whole);
            unsigned long got = 0;
            whole.buffer_type = MYSQL_TYPE_STRING;
            whole.buffer = cell.data.data();
            whole.buffer_length = col.length;
            whole.length = &got;
            if (mysql_stmt_fetch_column(st, &whole, c, 0)) return Fail(st);
            cell.data.resize(std::min(got, col.length));
          } else {
            cell.data.assign(col.buffer.data(), col.length);
          }
          break;
      }
      // Comes after the switch because ParseTime reads the text just placed in the cell.
      if (columns[c].kind == ColumnKind::DateTime) {
        if (Error err = ParseTime(columns[c], cell)) return err;
      }
    }
    return cells;
  }

  MYSQL* m_;
  // Shared rather than owned, because a KillQuery coroutine may still need it after this
  // connection is gone.
  std::shared_ptr<const MysqlDsn> cfg_;
  unsigned long id_;
  bool broken_ = false;
  // Atomic because the context's callback may set it from another thread while the statement runs.
  std::atomic<bool> interrupted_{false};
  fiber::SocketWaiter waiter_;
};

// Holds nothing but a constant configuration, shared with the connections it opens; each Connect
// works on its own handle, so calls may run side by side.
class MysqlConnector final : public Connector {
 public:
  explicit MysqlConnector(MysqlDsn cfg) : cfg_(std::make_shared<const MysqlDsn>(std::move(cfg))) {}

  Driver GetDriver() const override { return Driver::MySql; }

  Result<std::unique_ptr<DriverConn>> Connect(const Context& ctx) override {
    EnsureLibrary();
    if (Error err = ctx.Err()) return err;
    MYSQL* m = mysql_init(nullptr);
    if (!m) return errors::New("sql: out of memory starting a MySQL connection");
    // Closes the handle on each early return until MysqlConn takes it over.
    std::unique_ptr<MYSQL, decltype(&mysql_close)> guard(m, &mysql_close);
    const MysqlDsn& cfg = *cfg_;
    Configure(m, cfg);
    // Connect without blocking so the context can abort it.
    mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);

    std::optional<Clock::time_point> deadline;
    // One deadline covers the whole connect, handshake included. Without a configured timeout only
    // the context and the library's own waits limit it.
    if (cfg.timeout.count() > 0) deadline = Clock::now() + cfg.timeout;
    // Remembers the first reason for giving up. Once it is set the loop stops waiting and just
    // drives the library to its end.
    enum class Abort { None, Context, Timeout } abort = Abort::None;
    MYSQL* ret = nullptr;
    int status = mysql_real_connect_start(&ret, m, HostOf(cfg), cfg.user.c_str(), cfg.password.c_str(),
                                          cfg.db_name.c_str(), cfg.port, SocketOf(cfg), 0);
    while (status != 0) {
      const short events = PollEvents(status);
      std::optional<Clock::time_point> until = deadline;
      bool library_timeout = false;
      if (status & MYSQL_WAIT_TIMEOUT) {
        auto t = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
        // The earlier limit wins, and the flag records whose it was. With 5 s left and a library
        // wait of 2 s, running out is passed to the library as MYSQL_WAIT_TIMEOUT; if the deadline
        // comes first, the connect is aborted.
        if (!until || t < *until) {
          until = t;
          library_timeout = true;
        }
      }
      // Read again on each turn, since the library may move to another socket while connecting.
      int fd = static_cast<int>(mysql_get_socket(m));
      short revents = 0;
      // After an abort there is nothing left to wait for, so the wait is skipped and the library
      // is resumed at once.
      auto waited = abort == Abort::None ? WaitSocket(fd, events, ctx, until, &revents) : WaitResult::Ready;
      int happened = 0;
      if (waited == WaitResult::Woken || (waited == WaitResult::TimedOut && !library_timeout) ||
          waited == WaitResult::Failed) {
        // Let the library fail on a dead socket rather than abandon it mid-call.
        if (abort == Abort::None) abort = waited == WaitResult::Woken ? Abort::Context : Abort::Timeout;
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        happened = status & kAllWaits;
      } else if (waited == WaitResult::TimedOut) {
        happened = MYSQL_WAIT_TIMEOUT;
      } else if (abort != Abort::None) {
        happened = status & kAllWaits;
      } else {
        happened = Happened(revents, status);
      }
      status = mysql_real_connect_cont(&ret, m, happened);
    }
    // The abort reason is checked before `ret`, or the library's complaint about the socket shut
    // down above would hide the real cause. A connect that still succeeded is closed by the guard.
    if (abort == Abort::Context) return ctx.Err();
    if (abort == Abort::Timeout) {
      // Uses the library's own number for an unreachable host, so a timeout reaches callers as the
      // same error type as other failed connects.
      return errors::Make<DatabaseError>(Driver::MySql, "", CR_CONN_HOST_ERROR,
                                         "cannot connect to the MySQL server: timeout expired");
    }
    if (!ret) {
      return errors::Make<DatabaseError>(Driver::MySql, "", static_cast<int>(mysql_errno(m)),
                                         fmt::format("cannot connect to the MySQL server: {}", mysql_error(m)));
    }
    // Ownership passes to the connection here; if Setup fails, its destructor closes the handle.
    auto conn = std::make_unique<MysqlConn>(guard.release(), cfg_);
    if (Error err = conn->Setup(ctx)) return err;
    return std::unique_ptr<DriverConn>(std::move(conn));
  }

 private:
  std::shared_ptr<const MysqlDsn> cfg_;
};

// A coroutine on the loop of the statement's request (or the standby loop)
// dials a connection of its own without blocking and sends KILL QUERY: the
// loops are joined at exit, so nothing is left running behind the process.
void KillQuery(std::shared_ptr<const MysqlDsn> cfg, unsigned long thread_id, boost::asio::any_io_executor loop) {
  // The configuration and the id are captured by value, since the connection they came from may be
  // destroyed before the coroutine runs.
  fiber::Spawn(loop, [cfg = std::move(cfg), thread_id] {
    MysqlConnector connector(*cfg);
    // Needs a context of its own, as the statement's has already ended; the limit covers both the
    // dial and the command.
    auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(kKillTimeoutSeconds));
    Result<std::unique_ptr<DriverConn>> conn = connector.Connect(ctx);
    // KILL QUERY ends the running statement but not its session. A failure is ignored, because the
    // caller has its answer already and the connection is marked broken regardless.
    if (conn.ok()) (void)(*conn)->Exec(ctx, fmt::format("KILL QUERY {}", thread_id), {});
    cancel();
  });
}

}  // namespace

// A malformed DSN fails here, while an unreachable server or a wrong password shows up in Connect.
Result<std::unique_ptr<Connector>> NewMysqlConnector(std::string_view dsn) {
  auto cfg = ParseMysqlDsn(dsn);
  if (!cfg) return cfg.error();
  return std::unique_ptr<Connector>(std::make_unique<MysqlConnector>(std::move(*cfg)));
}

}  // namespace quillmar::sql::impl
