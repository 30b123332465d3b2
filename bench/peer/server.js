'use strict';
// Peer of the HTTP comparison in scripts/bench.sh: Fastify doing the work that the
// bench project (PROJECT, normally bench/projects/js) does, answering the same JSON.
//
//   node server.js PORT PROJECT [POOL]
//
//   GET /trivial      a plain handler answering {ok: true, n: 1}
//   GET /vm/trivial   PROJECT/js/trivial.js run in a new node:vm context per
//                     request, compiled once (like-for-like with a fresh script
//                     global per run)
//   GET /items/:id    with PEER_PG_URI set: the SQL of PROJECT/queries/item_by_id.json
//                     through a pg Pool of POOL connections (default 8); the first
//                     row, or {} when there is none
//   GET /items        with PEER_PG_URI set: the page and the count of
//                     PROJECT/queries/items_page.json, run concurrently, answered as
//                     {results, count, pages, page}
//   GET /rest/data    with PEER_UPSTREAM set (an http://host:port address): GET
//                     PEER_UPSTREAM/data through an undici keep-alive pool,
//                     answered as {statusCode, headers, bodyJson} with canonical
//                     header names, each holding its list of values
//   GET /proxy/data   with PEER_UPSTREAM set: the same call, its status, headers
//                     (less the hop-by-hop ones) and body streamed to the client
//
// The database address comes from the environment so that its password stays out
// of the process list. Listens on 127.0.0.1 only and stops on SIGINT or SIGTERM.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const Fastify = require('fastify');

function usage(message) {
  process.stderr.write(`${message}\nusage: node server.js PORT PROJECT [POOL]\n`);
  process.exit(2);
}

const [portText, project, poolText = '8'] = process.argv.slice(2);
const port = Number.parseInt(portText, 10);
if (!Number.isInteger(port) || port <= 0 || port > 65535) usage(`bad port: ${portText}`);
if (!project) usage('the project directory is missing');
const poolSize = Number.parseInt(poolText, 10);
if (!Number.isInteger(poolSize) || poolSize <= 0) usage(`bad pool size: ${poolText}`);

const app = Fastify({ logger: false });
let pool = null;

app.get('/trivial', async () => ({ ok: true, n: 1 }));

const scriptPath = path.join(project, 'js', 'trivial.js');
const script = new vm.Script(fs.readFileSync(scriptPath, 'utf8'), { filename: scriptPath });
app.get('/vm/trivial', async (request, reply) => {
  let result;
  let answered = false;
  const context = vm.createContext({
    setResult(value) {
      result = value;
      answered = true;
    },
  });
  script.runInContext(context);
  if (!answered) {
    reply.code(500);
    return { error: 'the script set no result' };
  }
  return result;
});

// The project's SQL with its :name markers turned into $1, $2, ... in order of
// appearance, as the server binds them; `names` says which value goes where.
function projectSql(file, key) {
  const definition = JSON.parse(fs.readFileSync(path.join(project, 'queries', file), 'utf8'));
  const names = [];
  const text = definition[key].replace(/:(\w+)/g, (_, name) => {
    names.push(name);
    return `$${names.length}`;
  });
  return { text, names };
}

function bind(sql, values) {
  return { text: sql.text, values: sql.names.map((name) => values[name]) };
}

// A timestamptz in PostgreSQL's text form, as the server answers it: the wall
// clock of the offset the database wrote, and milliseconds since the epoch.
const timestampText = /^(\d{4,})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)(?:\.(\d{1,6}))?([+-])(\d\d)(?::?(\d\d))?(?::?(\d\d))?$/;
function dateTimeRecord(text) {
  const m = timestampText.exec(text);
  if (!m) throw new Error(`unexpected timestamptz text: ${text}`);
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  const millis = Math.floor(Number(`0.${m[7] || '0'}`) * 1000);
  const offsetSeconds = (m[8] === '-' ? -1 : 1) * (Number(m[9]) * 3600 + Number(m[10] || 0) * 60 + Number(m[11] || 0));
  const pad = (n) => String(n).padStart(2, '0');
  return {
    year,
    month,
    day,
    hour,
    minute,
    second,
    milli: Date.UTC(year, month - 1, day, hour, minute, second, millis) - offsetSeconds * 1000,
    date: `${year}-${pad(month)}-${pad(day)}`,
    datetime: `${year}-${pad(month)}-${pad(day)} ${pad(hour)}:${pad(minute)}:${pad(second)}`,
  };
}

// The server's paging arithmetic for whole-number inputs.
function pageInputs(query) {
  const whole = (text) => {
    const n = Number.parseInt(text ?? '', 10);
    return Number.isInteger(n) ? n : 0;
  };
  const page = whole(query.page ?? '1');
  const limit = whole(query.limit ?? '50');
  const requested = whole(query.offset);
  const offset = requested > 0 ? requested : page < 1 || limit < 1 ? 0 : limit * (page - 1);
  return { page, limit, offset };
}

if (process.env.PEER_PG_URI) {
  const pg = require('pg');
  const TIMESTAMPTZ_OID = 1184;
  const INT8_OID = 20;
  pg.types.setTypeParser(TIMESTAMPTZ_OID, dateTimeRecord);
  pg.types.setTypeParser(INT8_OID, Number);
  // Every connection stays open, like the server's pool with as many idle as open.
  pool = new pg.Pool({ connectionString: process.env.PEER_PG_URI, max: poolSize, idleTimeoutMillis: 0 });

  const byId = projectSql('item_by_id.json', 'query');
  app.get('/items/:id', async (request) => {
    const { rows } = await pool.query(bind(byId, request.params));
    return rows[0] ?? {};
  });

  const pageSql = projectSql('items_page.json', 'query');
  const countSql = projectSql('items_page.json', 'queryCount');
  app.get('/items', async (request) => {
    const inputs = pageInputs(request.query);
    const [pageRows, countRows] = await Promise.all([
      pool.query(bind(pageSql, inputs)),
      pool.query(bind(countSql, inputs)),
    ]);
    const count = Object.values(countRows.rows[0])[0];
    return {
      results: pageRows.rows,
      count,
      pages: inputs.limit <= 0 ? 1 : Math.ceil(count / inputs.limit),
      page: inputs.page,
    };
  });
}

// "content-type" -> "Content-Type", as the server names response headers.
function canonicalName(name) {
  return name
    .split('-')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1).toLowerCase())
    .join('-');
}

const hopByHop = new Set([
  'connection',
  'keep-alive',
  'proxy-connection',
  'proxy-authenticate',
  'proxy-authorization',
  'te',
  'trailer',
  'transfer-encoding',
  'upgrade',
]);

let upstream = null;
if (process.env.PEER_UPSTREAM) {
  const undici = require('undici');
  // One keep-alive pool to the service, no cap on its connections: the server's
  // REST connection in the bench project sets none either.
  upstream = new undici.Pool(process.env.PEER_UPSTREAM, { keepAliveTimeout: 30_000 });
  const call = () => upstream.request({ method: 'GET', path: '/data' });

  app.get('/rest/data', async () => {
    const { statusCode, headers, body } = await call();
    const text = await body.text();
    let bodyJson;
    try {
      bodyJson = JSON.parse(text);
    } catch {
      bodyJson = {};
    }
    const named = {};
    for (const [name, value] of Object.entries(headers)) {
      named[canonicalName(name)] = Array.isArray(value) ? value : [value];
    }
    return { statusCode, headers: named, bodyJson };
  });

  app.get('/proxy/data', async (request, reply) => {
    const { statusCode, headers, body } = await call();
    reply.code(statusCode);
    for (const [name, value] of Object.entries(headers)) {
      if (!hopByHop.has(name)) reply.header(name, value);
    }
    return reply.send(body);
  });
}

async function stop() {
  try {
    await app.close();
    if (pool) await pool.end();
    if (upstream) await upstream.close();
  } finally {
    process.exit(0);
  }
}
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

app.listen({ port, host: '127.0.0.1' }).catch((err) => {
  process.stderr.write(`peer: cannot listen on 127.0.0.1:${port}: ${err.message}\n`);
  process.exit(1);
});
