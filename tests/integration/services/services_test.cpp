// One round trip to each real test server, through the same client libraries the
// product uses. The settings come from `eval "$(scripts/services.sh up)"`; a missing
// one fails the test, so a run without servers can never pass.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_servers.h"

namespace quillmar {
namespace {

using test_support::RequiredEnv;
using test_support::UniqueName;

// ---- PostgreSQL ----

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

// A function-pointer deleter has no usable default, so PQclear is passed each time. A null from
// PQexec is tolerated, since PQresultStatus reports it as a fatal error.
PgResult PgExec(PGconn* conn, const std::string& sql) { return PgResult(PQexec(conn, sql.c_str()), &PQclear); }

TEST(Services, PostgresSelectOne) {
  auto uri = RequiredEnv("QUILLMAR_TEST_PG_URI");
  // The return only keeps the empty optional from being dereferenced below.
  if (!uri) return;
  PgConn conn(PQconnectdb(uri->c_str()), &PQfinish);
  // PQconnectdb hands back a connection object even when connecting fails, so the status is what
  // tells, and the same object holds the error text.
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());

  PgResult res = PgExec(conn.get(), "SELECT 1");
  ASSERT_EQ(PQresultStatus(res.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
  ASSERT_EQ(PQntuples(res.get()), 1);
  ASSERT_EQ(PQnfields(res.get()), 1);
  // Without a request for binary results libpq delivers values as text, so the integer arrives as
  // the string "1".
  EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "1");
}

// Tests make databases of their own; the test user must be allowed to.
TEST(Services, PostgresUserCreatesDatabases) {
  auto uri = RequiredEnv("QUILLMAR_TEST_PG_URI");
  if (!uri) return;
  PgConn conn(PQconnectdb(uri->c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());

  std::string db = UniqueName("quillmar_services");
  // CREATE and DROP go out as separate commands because PostgreSQL refuses both inside a
  // transaction block, and several statements in one PQexec string would form one.
  PgResult created = PgExec(conn.get(), "CREATE DATABASE " + db);
  ASSERT_EQ(PQresultStatus(created.get()), PGRES_COMMAND_OK) << PQerrorMessage(conn.get());
  PgResult dropped = PgExec(conn.get(), "DROP DATABASE " + db);
  EXPECT_EQ(PQresultStatus(dropped.get()), PGRES_COMMAND_OK) << PQerrorMessage(conn.get());
}

// ---- MariaDB ----

struct MysqlTarget {
  std::string user;
  std::string password;
  std::string host;
  // Stands when the address names no port.
  unsigned port = 3306;
  std::string database;
};

// Just enough of the user:password@tcp(host:port)/db[?params] form for this test.
std::optional<MysqlTarget> ParseTcpDsn(std::string_view dsn) {
  // The last slash splits, so slashes inside the address stay in the head:
  // "unix(/run/mysqld.sock)/db" gives "unix(/run/mysqld.sock)" and "db".
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view head = dsn.substr(0, slash);
  std::string_view tail = dsn.substr(slash + 1);
  MysqlTarget t;
  // Without a '?', find returns npos and substr takes the whole tail. An empty database name is
  // accepted.
  t.database = std::string(tail.substr(0, tail.find('?')));

  // Splitting at the last '@' lets a password contain one: "u:p@ss@tcp(...)" gives the credentials
  // "u:p@ss".
  size_t at = head.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view cred = head.substr(0, at);
  std::string_view net = head.substr(at + 1);
  // Here the first colon counts, so later ones belong to the password. With no colon the whole
  // text is the user and the password stays empty.
  size_t colon = cred.find(':');
  t.user = std::string(cred.substr(0, colon));
  if (colon != std::string_view::npos) t.password = std::string(cred.substr(colon + 1));

  if (!net.starts_with("tcp(") || !net.ends_with(")")) return std::nullopt;
  std::string_view addr = net.substr(4, net.size() - 5);
  size_t port_sep = addr.rfind(':');
  t.host = std::string(addr.substr(0, port_sep));
  if (port_sep != std::string_view::npos) {
    // strtoul needs a terminated string, which a string_view does not promise, hence the copy.
    std::string port(addr.substr(port_sep + 1));
    char* end = nullptr;
    unsigned long value = std::strtoul(port.c_str(), &end, 10);
    // A leftover character at end rejects ports such as "33x"; the range check rejects 0 and
    // 99999.
    if (port.empty() || *end != '\0' || value == 0 || value > 65535) return std::nullopt;
    t.port = static_cast<unsigned>(value);
  }
  if (t.user.empty() || t.host.empty()) return std::nullopt;
  return t;
}

using MysqlConn = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

// Connects over TCP with the DSN's settings, or fails the calling test.
void MysqlConnect(MysqlConn& conn) {
  // ASSERT macros need a void function, so the connection travels out through the parameter. It
  // stays null when the setting is missing, and callers must check for that.
  auto dsn = RequiredEnv("QUILLMAR_TEST_MYSQL_DSN");
  if (!dsn) return;
  auto target = ParseTcpDsn(*dsn);
  ASSERT_TRUE(target) << "QUILLMAR_TEST_MYSQL_DSN is not of the form user:password@tcp(host:port)/db: " << *dsn;

  // The handle is owned before connecting, so a failed attempt is still closed and mysql_error can
  // still read from it.
  conn.reset(mysql_init(nullptr));
  ASSERT_NE(conn.get(), nullptr);
  // Without a forced protocol the client library takes the host "localhost" to mean the Unix
  // socket and ignores the port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
  unsigned timeout_s = 10;
  mysql_optionsv(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout_s);
  ASSERT_NE(mysql_real_connect(conn.get(), target->host.c_str(), target->user.c_str(), target->password.c_str(),
                               target->database.c_str(), target->port, nullptr, 0),
            nullptr)
      << "connecting to " << target->host << ":" << target->port << ": " << mysql_error(conn.get());
}

TEST(Services, MariadbSelectOne) {
  MysqlConn conn(nullptr, &mysql_close);
  // A fatal assertion in a helper returns only from the helper; this wrapper makes it end the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(MysqlConnect(conn));
  if (!conn) return;

  ASSERT_EQ(mysql_query(conn.get(), "SELECT 1"), 0) << mysql_error(conn.get());
  // Storing the result fetches all rows to the client, which makes the row count below valid at
  // once. Declared after conn, it is freed before the connection closes.
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_store_result(conn.get()), &mysql_free_result);
  ASSERT_NE(res.get(), nullptr) << mysql_error(conn.get());
  ASSERT_EQ(mysql_num_rows(res.get()), 1u);
  ASSERT_EQ(mysql_num_fields(res.get()), 1u);
  MYSQL_ROW row = mysql_fetch_row(res.get());
  ASSERT_NE(row, nullptr);
  // A null column pointer is how the library reports SQL NULL.
  ASSERT_NE(row[0], nullptr);
  EXPECT_STREQ(row[0], "1");
}

TEST(Services, MariadbUserCreatesDatabases) {
  MysqlConn conn(nullptr, &mysql_close);
  ASSERT_NO_FATAL_FAILURE(MysqlConnect(conn));
  if (!conn) return;

  std::string db = UniqueName("quillmar_services");
  ASSERT_EQ(mysql_query(conn.get(), ("CREATE DATABASE " + db).c_str()), 0) << mysql_error(conn.get());
  EXPECT_EQ(mysql_query(conn.get(), ("DROP DATABASE " + db).c_str()), 0) << mysql_error(conn.get());
}

// Needs no server. The '@' in the password exercises the split at the last '@'; the two rejected
// forms fail on the missing "tcp(" prefix and on a port above 65535.
TEST(Services, DsnHelperReadsTheTcpForm) {
  auto t = ParseTcpDsn("u:p@ss@tcp(127.0.0.1:53306)/db_1?parseTime=true");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->user, "u");
  EXPECT_EQ(t->password, "p@ss");
  EXPECT_EQ(t->host, "127.0.0.1");
  EXPECT_EQ(t->port, 53306u);
  EXPECT_EQ(t->database, "db_1");
  EXPECT_FALSE(ParseTcpDsn("u:p@unix(/run/mysqld.sock)/db"));
  EXPECT_FALSE(ParseTcpDsn("u:p@tcp(host:99999)/db"));
}

// ---- RabbitMQ ----

std::string Describe(const amqp_rpc_reply_t& reply) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return "ok";
    case AMQP_RESPONSE_NONE:
      return "no reply";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return amqp_error_string2(reply.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      // The method id decides which struct decoded points to, so it has to be tested before the
      // cast.
      if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        auto* m = static_cast<amqp_connection_close_t*>(reply.reply.decoded);
        // AMQP strings carry a length and no terminator, so the text is bounded by len.
        return fmt::format("server closed the connection: {} {}", m->reply_code,
                           std::string_view(static_cast<const char*>(m->reply_text.bytes), m->reply_text.len));
      }
      if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        auto* m = static_cast<amqp_channel_close_t*>(reply.reply.decoded);
        return fmt::format("server closed the channel: {} {}", m->reply_code,
                           std::string_view(static_cast<const char*>(m->reply_text.bytes), m->reply_text.len));
      }
      return fmt::format("server exception, method {:#x}", reply.reply.id);
  }
  return "unknown reply";
}

// Borrows the bytes without copying; the view is good only while the memory behind b lives.
std::string_view View(const amqp_bytes_t& b) { return {static_cast<const char*>(b.bytes), b.len}; }

// Ties the connection to the test's scope, so an assertion that returns early still releases it.
// The closing handshake is sent only after a successful login, and must precede the destroy call
// that frees the state.
struct AmqpConnection {
  amqp_connection_state_t state = amqp_new_connection();
  bool logged_in = false;
  ~AmqpConnection() {
    if (logged_in) amqp_connection_close(state, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state);
  }
};

TEST(Services, RabbitmqPublishAndGet) {
  auto uri = RequiredEnv("QUILLMAR_TEST_AMQP_URI");
  if (!uri) return;
  std::string buf = *uri;  // amqp_parse_url points into the buffer it parses
  // The host, user and password pointers filled in here refer to buf, which must therefore outlive
  // the login. Parsing a copy also leaves *uri whole for the failure message.
  amqp_connection_info info;
  ASSERT_EQ(amqp_parse_url(buf.data(), &info), AMQP_STATUS_OK) << "QUILLMAR_TEST_AMQP_URI is not a valid URI: " << *uri;
  // "amqp://host/" names the default vhost, as other AMQP clients read it.
  std::string vhost = (info.vhost == nullptr || *info.vhost == '\0') ? "/" : info.vhost;

  AmqpConnection conn;
  // The socket belongs to the connection state and is freed with it, so it gets no cleanup of its
  // own.
  amqp_socket_t* socket = amqp_tcp_socket_new(conn.state);
  ASSERT_NE(socket, nullptr);
  timeval timeout{10, 0};
  int status = amqp_socket_open_noblock(socket, info.host, info.port, &timeout);
  ASSERT_EQ(status, AMQP_STATUS_OK) << "connecting to " << info.host << ":" << info.port << ": "
                                    << amqp_error_string2(status);
  amqp_rpc_reply_t reply =
      amqp_login(conn.state, vhost.c_str(), 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, info.user, info.password);
  ASSERT_EQ(reply.reply_type, AMQP_RESPONSE_NORMAL) << "login: " << Describe(reply);
  conn.logged_in = true;

  const amqp_channel_t ch = 1;
  // The outcome of a synchronous call like this is read with amqp_get_rpc_reply, which reports on
  // the latest call and so must come before the next one.
  amqp_channel_open(conn.state, ch);
  reply = amqp_get_rpc_reply(conn.state);
  ASSERT_EQ(reply.reply_type, AMQP_RESPONSE_NORMAL) << "channel.open: " << Describe(reply);

  // Exclusive, so the queue goes with the connection even when an assertion below fails.
  std::string queue = UniqueName("quillmar.services");
  amqp_queue_declare(conn.state, ch, amqp_cstring_bytes(queue.c_str()), 0, 0, 1, 0, amqp_empty_table);
  reply = amqp_get_rpc_reply(conn.state);
  ASSERT_EQ(reply.reply_type, AMQP_RESPONSE_NORMAL) << "queue.declare: " << Describe(reply);

  const std::string body = R"({"round":"trip","n":1})";
  amqp_basic_properties_t props{};
  // Only properties whose flag is set are sent; filling in the field alone has no effect.
  props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG;
  props.content_type = amqp_cstring_bytes("application/json");
  props.delivery_mode = 2;
  // The empty exchange name selects the default exchange, which routes by queue name, so no
  // binding is needed. AMQP_STATUS_OK means the message was written out, not that it reached the
  // queue.
  status = amqp_basic_publish(conn.state, ch, amqp_empty_bytes, amqp_cstring_bytes(queue.c_str()), 0, 0, &props,
                              amqp_cstring_bytes(body.c_str()));
  ASSERT_EQ(status, AMQP_STATUS_OK) << "basic.publish: " << amqp_error_string2(status);

  // The broker routes the publish asynchronously; poll briefly until it lands.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool got = false;
  while (!got) {
    // The final 1 is no_ack: the broker counts the message as acknowledged on delivery, so no ack
    // follows.
    reply = amqp_basic_get(conn.state, ch, amqp_cstring_bytes(queue.c_str()), 1);
    ASSERT_EQ(reply.reply_type, AMQP_RESPONSE_NORMAL) << "basic.get: " << Describe(reply);
    // An empty queue is also a normal reply, so the method id tells the two apart. The deadline is
    // checked on each empty answer, with a 20 ms pause between polls.
    if (reply.reply.id == AMQP_BASIC_GET_EMPTY_METHOD) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the published message never reached " << queue;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    ASSERT_EQ(reply.reply.id, AMQP_BASIC_GET_OK_METHOD);
    amqp_message_t message;
    // get-ok announces the message; its header and body frames follow and are collected here.
    reply = amqp_read_message(conn.state, ch, &message, 0);
    ASSERT_EQ(reply.reply_type, AMQP_RESPONSE_NORMAL) << "reading the message: " << Describe(reply);
    EXPECT_EQ(View(message.body), body);
    // content_type is meaningful only when its flag is set, so the flag is checked first.
    ASSERT_TRUE(message.properties._flags & AMQP_BASIC_CONTENT_TYPE_FLAG);
    EXPECT_EQ(View(message.properties.content_type), "application/json");
    // Frees the memory that the views above point into, so it comes after the comparisons.
    amqp_destroy_message(&message);
    got = true;
  }

  amqp_queue_delete(conn.state, ch, amqp_cstring_bytes(queue.c_str()), 0, 0);
  reply = amqp_get_rpc_reply(conn.state);
  EXPECT_EQ(reply.reply_type, AMQP_RESPONSE_NORMAL) << "queue.delete: " << Describe(reply);
  amqp_channel_close(conn.state, ch, AMQP_REPLY_SUCCESS);
}

// The client library keeps process-wide state; release it so leak checks see a clean exit.
class MysqlLibrary : public ::testing::Environment {
 public:
  // Environments are torn down after the last test, when the connections held by the tests are
  // already closed.
  void TearDown() override { mysql_library_end(); }
};
// The initializer runs before main, so registration precedes the test run. GoogleTest owns and
// deletes the object; the variable exists to trigger the call.
const auto* const kMysqlLibrary = ::testing::AddGlobalTestEnvironment(new MysqlLibrary);

}  // namespace
}  // namespace quillmar
