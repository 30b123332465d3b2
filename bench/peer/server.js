'use strict';
// Peer of the HTTP comparison in scripts/bench.sh: GET /trivial answers what the
// bench project's script answers, {ok: true, n: 1}.
//
//   node server.js plain PORT          a plain route handler
//   node server.js vm PORT SCRIPT      SCRIPT run in a new node:vm context per
//                                      request, compiled once (like-for-like with
//                                      a fresh script global per run)
//
// Listens on 127.0.0.1 only and stops on SIGINT or SIGTERM.
const fs = require('node:fs');
const vm = require('node:vm');
const Fastify = require('fastify');

function usage(message) {
  process.stderr.write(`${message}\nusage: node server.js plain|vm PORT [SCRIPT]\n`);
  process.exit(2);
}

const [mode, portText, scriptPath] = process.argv.slice(2);
const port = Number.parseInt(portText, 10);
if (!Number.isInteger(port) || port <= 0 || port > 65535) usage(`bad port: ${portText}`);

const app = Fastify({ logger: false });

if (mode === 'plain') {
  app.get('/trivial', async () => ({ ok: true, n: 1 }));
} else if (mode === 'vm') {
  if (!scriptPath) usage('vm mode needs the script file');
  const script = new vm.Script(fs.readFileSync(scriptPath, 'utf8'), { filename: scriptPath });
  app.get('/trivial', async (request, reply) => {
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
} else {
  usage(`unknown mode: ${mode}`);
}

async function stop() {
  try {
    await app.close();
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
