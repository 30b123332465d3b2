// PostgreSQL connections over libpq. Statements go out with PQsendQueryParams
// (text parameters, bytea as binary) and come back in text form; the thread waits
// on the socket and an eventfd together, so a context that ends sends a cancel
// request right away.
#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sql/database_error.h"
#include "sql/date_time.h"
#include "sql/impl/driver_conn.h"
#include "sql/impl/pg_array.h"
#include "sql/impl/wait.h"

namespace quillmar::sql::impl {

namespace {

using namespace std::chrono_literals;

constexpr Oid kByteaOid = 17;
// How long a cancelled statement may take to stop before the connection is abandoned.
constexpr auto kCancelGrace = 2s;

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

// Names of the built-in types, as pg_type spells them.
const std::unordered_map<Oid, std::string_view>& BuiltinTypes() {
  static const std::unordered_map<Oid, std::string_view> kTypes = {
      {16, "bool"},
      {17, "bytea"},
      {18, "char"},
      {19, "name"},
      {20, "int8"},
      {21, "int2"},
      {22, "int2vector"},
      {23, "int4"},
      {24, "regproc"},
      {25, "text"},
      {26, "oid"},
      {27, "tid"},
      {28, "xid"},
      {29, "cid"},
      {30, "oidvector"},
      {114, "json"},
      {142, "xml"},
      {194, "pg_node_tree"},
      {600, "point"},
      {601, "lseg"},
      {602, "path"},
      {603, "box"},
      {604, "polygon"},
      {628, "line"},
      {650, "cidr"},
      {700, "float4"},
      {701, "float8"},
      {705, "unknown"},
      {718, "circle"},
      {774, "macaddr8"},
      {790, "money"},
      {829, "macaddr"},
      {869, "inet"},
      {1033, "aclitem"},
      {1042, "bpchar"},
      {1043, "varchar"},
      {1082, "date"},
      {1083, "time"},
      {1114, "timestamp"},
      {1184, "timestamptz"},
      {1186, "interval"},
      {1266, "timetz"},
      {1560, "bit"},
      {1562, "varbit"},
      {1700, "numeric"},
      {1790, "refcursor"},
      {2202, "regprocedure"},
      {2203, "regoper"},
      {2204, "regoperator"},
      {2205, "regclass"},
      {2206, "regtype"},
      {2249, "record"},
      {2275, "cstring"},
      {2278, "void"},
      {2950, "uuid"},
      {3220, "pg_lsn"},
      {3614, "tsvector"},
      {3615, "tsquery"},
      {3734, "regconfig"},
      {3769, "regdictionary"},
      {3802, "jsonb"},
      {3904, "int4range"},
      {3906, "numrange"},
      {3908, "tsrange"},
      {3910, "tstzrange"},
      {3912, "daterange"},
      {3926, "int8range"},
      {4072, "jsonpath"},
      {4089, "regnamespace"},
      {4096, "regrole"},
      {5038, "pg_snapshot"},
  };
  return kTypes;
}

// Array types of the built-in table, with their element types; each is named "_"
// and its element's name, and uses ',' between elements.
const std::unordered_map<Oid, Oid>& BuiltinArrays() {
  static const std::unordered_map<Oid, Oid> kArrays = {
      {199, 114},   {1000, 16},   {1001, 17},   {1002, 18},   {1003, 19},   {1005, 21},   {1007, 23},   {1009, 25},
      {1014, 1042}, {1015, 1043}, {1016, 20},   {1021, 700},  {1022, 701},  {1028, 26},   {1115, 1114}, {1182, 1082},
      {1183, 1083}, {1185, 1184}, {1187, 1186}, {1231, 1700}, {1270, 1266}, {2951, 2950}, {3807, 3802}, {143, 142},
      {1041, 869},  {651, 650},   {1040, 829},  {791, 790},   {1561, 1560}, {1563, 1562}, {2287, 2249}, {1263, 2275},
  };
  return kArrays;
}

/// What the reader needs of a column's type.
struct PgType {
  std::string name;  // upper case
  Oid element = 0;   // arrays: the element type
  char delimiter = ',';
};

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

ColumnKind KindOf(Oid oid) {
  switch (oid) {
    case 20:
    case 21:
    case 23:
    case 26:
      return ColumnKind::Int;
    case 700:
    case 701:
      return ColumnKind::Float;
    case 16:
      return ColumnKind::Bool;
    case kByteaOid:
      return ColumnKind::Bytes;
    case 1082:
    case 1114:
    case 1184:
      return ColumnKind::DateTime;
    default:
      return ColumnKind::Text;
  }
}

std::string Trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

Error ArgumentError(size_t index, std::string_view what) {
  return errors::New(fmt::format("sql: argument {}: {}", index + 1, what));
}

/// Types the built-in tables do not know, shared by a pool's connections.
struct TypeCache {
  std::mutex mu;
  std::unordered_map<Oid, PgType> types;
};

// Bytea values arrive hex-escaped; dates and timestamps are parsed into their instant.
Error DecodeText(Cell& cell, ColumnKind kind) {
  if (kind == ColumnKind::Bytes) {
    size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(cell.data.c_str()), &n);
    if (!raw) return errors::New("cannot decode a bytea value");
    cell.data.assign(reinterpret_cast<const char*>(raw), n);
    PQfreemem(raw);
  } else if (kind == ColumnKind::DateTime && cell.data != "infinity" && cell.data != "-infinity") {
    // timestamptz carries its offset; timestamp and date are read as UTC.
    auto t = ParseDateTime(cell.data, TimeZone::Utc());
    if (!t) return t.error();
    cell.time = *t;
  }
  return Error();
}

// Arguments in the wire form of one statement: texts (bytes in binary) and
// the parallel arrays the library takes.
struct PgArgs {
  explicit PgArgs(size_t n) : storage(n), values(n, nullptr), lengths(n, 0), formats(n, 0), types(n, 0) {}

  Error Bind(const Args& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const Value& v = args[i];
      std::string& s = storage[i];
      switch (v.kind()) {
        case Value::Kind::Null:
          continue;
        case Value::Kind::Bool:
          s = v.AsBool() ? "true" : "false";
          break;
        case Value::Kind::Int:
          s = std::to_string(v.AsInt());
          break;
        case Value::Kind::Double: {
          double d = v.AsDouble();
          if (std::isnan(d)) {
            s = "NaN";
          } else if (std::isinf(d)) {
            s = d > 0 ? "Infinity" : "-Infinity";
          } else {
            char buf[32];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
            s.assign(buf, end);
          }
          break;
        }
        case Value::Kind::String:
          // Text parameters travel as C strings; a NUL would silently cut the value.
          if (v.AsString().find('\0') != std::string::npos) {
            return ArgumentError(i, "text contains a NUL byte, which PostgreSQL text cannot hold");
          }
          s = v.AsString();
          break;
        case Value::Kind::Bytes:
          s = v.AsBytes().data;
          formats[i] = 1;
          types[i] = kByteaOid;
          lengths[i] = static_cast<int>(s.size());
          break;
        default:
          return ArgumentError(i, fmt::format("{} values cannot be bound; bind their JSON text", v.KindName()));
      }
      values[i] = s.c_str();
    }
    return {};
  }

  std::vector<std::string> storage;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  std::vector<Oid> types;
};

class PgConn final : public DriverConn {
 public:
  PgConn(PGconn* conn, std::shared_ptr<TypeCache> types)
      : conn_(conn), cancel_(PQgetCancel(conn)), types_(std::move(types)) {}

  ~PgConn() override {
    waiter_.Forget();  // before the socket closes
    if (cancel_) PQfreeCancel(cancel_);
    PQfinish(conn_);
  }

  Error Setup(const Context& ctx) {
    // Large statements are sent as the socket takes them, never by blocking the thread.
    if (PQsetnonblocking(conn_, 1) != 0) return ConnectionError();
    // The parsers below read ISO dates and UTF-8 text whatever the server defaults to.
    auto r = Run(ctx, "SET DateStyle TO 'ISO, MDY'; SET client_encoding TO 'UTF8'", {}, true);
    return r.ok() ? Error() : r.error();
  }

  Result<ResultSet> Query(const Context& ctx, std::string_view sql, const Args& args) override {
    auto res = Run(ctx, sql, args, false);
    if (!res) return res.error();
    return ToResultSet(ctx, res->get());
  }

  Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    auto res = Run(ctx, sql, args, false);
    if (!res) return res.error();
    ExecResult out;
    const char* tuples = PQcmdTuples(res->get());
    if (tuples && *tuples) {
      int64_t n = 0;
      std::from_chars(tuples, tuples + std::strlen(tuples), n);
      out.rows_affected = n;
    }
    return out;
  }

  Error Ping(const Context& ctx) override {
    auto res = Run(ctx, ";", {}, true);
    return res ? Error() : res.error();
  }

  bool Broken() const override { return broken_ || PQstatus(conn_) != CONNECTION_OK; }

  bool StillOpen() override {
    if (Broken()) return false;
    // Readable while idle: a notice, or the server's goodbye followed by the end
    // of the stream, which libpq notices on the read after the message.
    for (int reads = 0; reads < 4 && !Broken(); ++reads) {
      pollfd pfd{PQsocket(conn_), POLLIN, 0};
      if (poll(&pfd, 1, 0) == 0) return true;
      if (!PQconsumeInput(conn_)) broken_ = true;
    }
    return !Broken();
  }

  TxStatus TransactionStatus() const override {
    switch (PQtransactionStatus(conn_)) {
      case PQTRANS_IDLE:
        return TxStatus::Idle;
      case PQTRANS_INERROR:
        return TxStatus::Failed;
      default:
        return TxStatus::Active;
    }
  }

 private:
  Error ConnectionError() {
    broken_ = broken_ || PQstatus(conn_) != CONNECTION_OK;
    return errors::Make<DatabaseError>(Driver::Postgres, "", 0, Trimmed(PQerrorMessage(conn_)));
  }

  // Sends one statement and waits for its result. `simple` uses the simple query
  // protocol (no parameters, several statements allowed); only internal callers use it.
  Result<PgResult> Run(const Context& ctx, std::string_view sql, const Args& args, bool simple) {
    if (Error err = ctx.Err()) return err;
    if (Broken()) return errors::New("sql: the connection is broken");
    if (sql.find('\0') != std::string_view::npos) return errors::New("sql: statement text contains a NUL byte");
    std::string text(sql);

    PgArgs bound(args.size());
    if (Error err = bound.Bind(args)) return err;

    if (simple) {
      if (!PQsendQuery(conn_, text.c_str())) return ConnectionError();
      return Await(ctx);
    }
    const int n = static_cast<int>(args.size());
    auto statement = Prepared(ctx, text, bound.types);
    if (!statement.ok()) return statement.error();
    int sent = *statement ? PQsendQueryPrepared(conn_, (*statement)->c_str(), n, bound.values.data(), bound.lengths.data(),
                                                bound.formats.data(), 0)
                          : PQsendQueryParams(conn_, text.c_str(), n, bound.types.data(), bound.values.data(), bound.lengths.data(),
                                              bound.formats.data(), 0);
    if (!sent) return ConnectionError();
    auto result = Await(ctx);
    if (!result.ok() && *statement && errors::As<DatabaseError>(result.error()) &&
        errors::As<DatabaseError>(result.error())->SqlState() == "0A000") {
      // "cached plan must not change result type": a table changed under the
      // prepared statement. A fresh connection prepares it anew.
      broken_ = true;
    }
    return result;
  }

  // The name of this connection's prepared statement for the text and
  // argument types, preparing it on first use; null when the connection holds
  // as many as it may (the statement then runs unprepared).
  Result<const std::string*> Prepared(const Context& ctx, const std::string& text, const std::vector<Oid>& types) {
    std::string key;
    key.reserve(text.size() + types.size() * 3 + 1);
    for (Oid t : types) {
      key += std::to_string(t);
      key += ',';
    }
    key += '\n';
    key += text;
    if (auto it = prepared_.find(key); it != prepared_.end()) return &it->second;
    if (prepared_.size() >= kMaxPrepared) return static_cast<const std::string*>(nullptr);
    std::string name = "quillmar_" + std::to_string(++statements_);
    if (!PQsendPrepare(conn_, name.c_str(), text.c_str(), static_cast<int>(types.size()), types.data())) {
      return ConnectionError();
    }
    auto done = Await(ctx);
    if (!done.ok()) return done.error();
    return &prepared_.emplace(std::move(key), std::move(name)).first->second;
  }

  // Sends what is still buffered of the command just issued and reads its
  // result; the context aborts it on the server.
  Result<PgResult> Await(const Context& ctx) {
    bool cancel_sent = false;
    Clock::time_point give_up{};
    // Sends what PQsend* could not, reading meanwhile so that the server never
    // waits for us to read while we wait for it to read.
    for (int flushed = PQflush(conn_); flushed != 0; flushed = PQflush(conn_)) {
      if (flushed < 0) {
        broken_ = true;
        return ConnectionError();
      }
      short revents = 0;
      // A spurious wake costs one read or write that finds nothing, less than a check.
      auto waited = waiter_.Wait(PQsocket(conn_), POLLIN | POLLOUT, ctx, std::nullopt, &revents, false);
      if (waited == WaitResult::Woken) {
        // Half a statement on the wire: the connection cannot be used again.
        broken_ = true;
        return ctx.Err();
      }
      if (waited != WaitResult::Ready || ((revents & POLLIN) && !PQconsumeInput(conn_))) {
        broken_ = true;
        return ConnectionError();
      }
    }
    PgResult first;
    for (;;) {
      if (!PQisBusy(conn_)) {
        PgResult r(PQgetResult(conn_));
        if (!r) break;
        ExecStatusType st = PQresultStatus(r.get());
        if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
          broken_ = true;  // the protocol now expects COPY data
          return errors::New("sql: COPY statements are not supported");
        }
        bool failed = st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR;
        if (!first || (failed && PQresultStatus(first.get()) != PGRES_FATAL_ERROR)) first = std::move(r);
        continue;
      }
      // Once the cancel is sent, only the server's answer or the grace time ends the wait.
      auto waited = cancel_sent ? waiter_.Wait(PQsocket(conn_), POLLIN, Context::Background(), give_up, nullptr, false)
                                : waiter_.Wait(PQsocket(conn_), POLLIN, ctx, std::nullopt, nullptr, false);
      if (waited == WaitResult::Woken) {
        if (!cancel_sent) {
          // A cancel may race with the statement's end and hit a later one: the
          // connection is not reused after this.
          char buf[256];
          PQcancel(cancel_, buf, sizeof buf);
          cancel_sent = true;
          broken_ = true;
          give_up = Clock::now() + kCancelGrace;
        }
        continue;
      }
      if (waited == WaitResult::TimedOut) {
        broken_ = true;
        return ctx.Err();
      }
      if (waited == WaitResult::Failed || !PQconsumeInput(conn_)) {
        broken_ = true;
        return ConnectionError();
      }
    }
    if (!first) return ConnectionError();
    ExecStatusType st = PQresultStatus(first.get());
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return first;
    if (cancel_sent && ctx.Done()) return ctx.Err();
    const char* state = PQresultErrorField(first.get(), PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(first.get(), PG_DIAG_MESSAGE_PRIMARY);
    if (!state || !primary) {
      broken_ = broken_ || PQstatus(conn_) != CONNECTION_OK;
      std::string message = Trimmed(PQresultErrorMessage(first.get()));
      if (message.empty()) message = Trimmed(PQerrorMessage(conn_));
      return errors::Make<DatabaseError>(Driver::Postgres, "", 0, message);
    }
    const char* severity = PQresultErrorField(first.get(), PG_DIAG_SEVERITY_NONLOCALIZED);
    if (!severity) severity = PQresultErrorField(first.get(), PG_DIAG_SEVERITY);
    std::string message = severity ? fmt::format("{}: {}", severity, primary) : std::string(primary);
    // Administrator shutdowns and the like end the session: 57P01-57P03.
    if (std::string_view(state).substr(0, 4) == "57P0") broken_ = true;
    return errors::Make<DatabaseError>(Driver::Postgres, state, 0, std::move(message));
  }

  Result<PgType> TypeOf(const Context& ctx, Oid oid) {
    if (auto it = BuiltinTypes().find(oid); it != BuiltinTypes().end()) return PgType{Upper(it->second)};
    if (auto it = BuiltinArrays().find(oid); it != BuiltinArrays().end()) {
      return PgType{"_" + Upper(BuiltinTypes().at(it->second)), it->second};
    }
    {
      std::lock_guard lock(types_->mu);
      if (auto it = types_->types.find(oid); it != types_->types.end()) return it->second;
    }
    auto res = Run(ctx,
                   "SELECT typname, CASE WHEN typcategory = 'A' THEN typelem ELSE 0 END, typdelim "
                   "FROM pg_catalog.pg_type WHERE oid = $1",
                   Args{Value(int64_t{oid})}, false);
    if (!res) return res.error();
    PgType type;
    if (PQntuples(res->get()) == 1) {
      type.name = Upper(PQgetvalue(res->get(), 0, 0));
      std::string_view element = PQgetvalue(res->get(), 0, 1);
      std::from_chars(element.data(), element.data() + element.size(), type.element);
      std::string_view delimiter = PQgetvalue(res->get(), 0, 2);
      if (delimiter.size() == 1) type.delimiter = delimiter[0];
    }
    std::lock_guard lock(types_->mu);
    types_->types.emplace(oid, type);
    return type;
  }

  Result<ResultSet> ToResultSet(const Context& ctx, PGresult* res) {
    ResultSet out;
    int nfields = PQnfields(res);
    int ntuples = PQntuples(res);
    out.columns.resize(static_cast<size_t>(nfields));
    std::vector<char> delimiters(static_cast<size_t>(nfields), ',');
    for (int c = 0; c < nfields; ++c) {
      auto& col = out.columns[static_cast<size_t>(c)];
      Oid oid = PQftype(res, c);
      col.name = PQfname(res, c);
      auto type = TypeOf(ctx, oid);
      if (!type) return type.error();
      col.type_name = std::move(type->name);
      if (type->element == 0) {
        col.kind = KindOf(oid);
        continue;
      }
      auto element = TypeOf(ctx, type->element);
      if (!element) return element.error();
      col.kind = ColumnKind::Array;
      col.element_type_name = std::move(element->name);
      col.element_kind = KindOf(type->element);
      delimiters[static_cast<size_t>(c)] = type->delimiter;
    }
    out.rows.reserve(static_cast<size_t>(ntuples));
    for (int r = 0; r < ntuples; ++r) {
      Row row(static_cast<size_t>(nfields));
      for (int c = 0; c < nfields; ++c) {
        if (PQgetisnull(res, r, c)) continue;
        const ColumnInfo& col = out.columns[static_cast<size_t>(c)];
        Cell& cell = row[static_cast<size_t>(c)];
        cell.null = false;
        cell.data.assign(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c)));
        Error err;
        if (col.kind == ColumnKind::Array) {
          auto array = ParsePgArray(cell.data, delimiters[static_cast<size_t>(c)],
                                    [&col](Cell& element) { return DecodeText(element, col.element_kind); });
          if (array) {
            cell.elements = std::move(array->elements);
          } else {
            err = array.error();
          }
        } else {
          err = DecodeText(cell, col.kind);
        }
        if (err) return errors::Wrap(fmt::format("sql: column `{}`: {}", col.name, err.Text()), err);
      }
      out.rows.push_back(std::move(row));
    }
    return out;
  }

  PGconn* conn_;
  PGcancel* cancel_;
  std::shared_ptr<TypeCache> types_;
  fiber::SocketWaiter waiter_;
  // Statements run more than once are prepared once per connection, saving the
  // server's parse and plan; bounded, and gone with the connection.
  static constexpr size_t kMaxPrepared = 256;
  std::unordered_map<std::string, std::string> prepared_;
  uint64_t statements_ = 0;
  bool broken_ = false;
};

void IgnoreNotice(void*, const char*) {}

class PgConnector final : public Connector {
 public:
  explicit PgConnector(std::string dsn) : dsn_(std::move(dsn)), types_(std::make_shared<TypeCache>()) {}

  Driver GetDriver() const override { return Driver::Postgres; }

  Result<std::unique_ptr<DriverConn>> Connect(const Context& ctx) override {
    if (Error err = ctx.Err()) return err;
    PGconn* raw = PQconnectStart(dsn_.c_str());
    if (!raw) return errors::New("sql: out of memory starting a PostgreSQL connection");
    struct Finisher {
      PGconn* conn;
      ~Finisher() {
        if (conn) PQfinish(conn);
      }
    } guard{raw};
    auto fail = [&] {
      return errors::Make<DatabaseError>(Driver::Postgres, "", 0,
                                         "cannot connect to the PostgreSQL server: " + Trimmed(PQerrorMessage(raw)));
    };
    if (PQstatus(raw) == CONNECTION_BAD) return fail();
    PQsetNoticeProcessor(raw, IgnoreNotice, nullptr);

    // libpq applies connect_timeout only to blocking connects; apply it here.
    std::optional<Clock::time_point> deadline;
    if (PQconninfoOption* opts = PQconninfo(raw)) {
      for (PQconninfoOption* o = opts; o->keyword; ++o) {
        if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val && *o->val) {
          int seconds = std::atoi(o->val);
          if (seconds > 0) deadline = Clock::now() + std::chrono::seconds(std::max(seconds, 2));
        }
      }
      PQconninfoFree(opts);
    }

    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (st != PGRES_POLLING_OK) {
      if (st == PGRES_POLLING_FAILED) return fail();
      short events = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
      auto waited = WaitSocket(PQsocket(raw), events, ctx, deadline);
      if (waited == WaitResult::Woken) return ctx.Err();
      if (waited == WaitResult::TimedOut) {
        return errors::Make<DatabaseError>(Driver::Postgres, "", 0,
                                           "cannot connect to the PostgreSQL server: timeout expired");
      }
      if (waited == WaitResult::Failed) return fail();
      st = PQconnectPoll(raw);
    }
    guard.conn = nullptr;
    auto conn = std::make_unique<PgConn>(raw, types_);
    if (Error err = conn->Setup(ctx)) return err;
    return std::unique_ptr<DriverConn>(std::move(conn));
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::string dsn_;
  std::shared_ptr<TypeCache> types_;
};

}  // namespace

Result<std::unique_ptr<Connector>> NewPgConnector(std::string_view dsn) {
  std::string text(dsn);
  char* message = nullptr;
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), &message);
  if (!opts) {
    std::string detail = message ? Trimmed(message) : "out of memory";
    if (message) PQfreemem(message);
    return errors::New("invalid PostgreSQL connection string: " + detail);
  }
  PQconninfoFree(opts);
  return std::unique_ptr<Connector>(std::make_unique<PgConnector>(std::move(text)));
}

}  // namespace quillmar::sql::impl
