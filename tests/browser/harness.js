// Runs the real quillmar binary over a copy of a fixture project and drives
// Debian's Chromium against it with playwright-core. Every request the page
// makes is recorded; one that would leave this machine is refused and fails
// the test, and so does any console error or uncaught page error that the
// test did not expect.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const sourceDir = process.env.QUILLMAR_SOURCE_DIR || path.resolve(__dirname, '../..');
const {chromium} = require(path.join(sourceDir, 'front/node_modules/playwright-core'));

const binary = process.env.QUILLMAR_BINARY;
const artefactDir = process.env.QUILLMAR_BROWSER_ARTEFACTS || path.join(os.tmpdir(), 'quillmar-browser');
const chromiumPath = process.env.QUILLMAR_CHROMIUM || '/usr/bin/chromium';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

function waitForPort(port, child, log, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  return new Promise((resolve, reject) => {
    const attempt = () => {
      if (child.exitCode !== null) {
        reject(new Error('quillmar exited with ' + child.exitCode + ':\n' + fs.readFileSync(log, 'utf8')));
        return;
      }
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => {
        socket.destroy();
        resolve();
      });
      socket.once('error', () => {
        socket.destroy();
        if (Date.now() > deadline) reject(new Error('quillmar did not listen on ' + port));
        else setTimeout(attempt, 50);
      });
    };
    attempt();
  });
}

function psql(uri, sql) {
  childProcess.execFileSync('psql', [uri, '-v', 'ON_ERROR_STOP=1', '-q', '-c', sql], {stdio: ['ignore', 'ignore', 'pipe']});
}

// A schema of its own for one run, so runs never share tables; the project's
// connection reaches it through the search path.
class Database {
  constructor() {
    this.uri = process.env.QUILLMAR_TEST_PG_URI;
    assert.ok(this.uri, 'QUILLMAR_TEST_PG_URI is not set: run `eval "$(scripts/services.sh env)"` first');
    this.schema = 'front_' + process.pid + '_' + Date.now().toString(36);
  }

  create(sql) {
    psql(this.uri, 'CREATE SCHEMA ' + this.schema + '; SET search_path TO ' + this.schema + '; ' + sql);
  }

  drop() {
    psql(this.uri, 'DROP SCHEMA IF EXISTS ' + this.schema + ' CASCADE');
  }

  projectUri() {
    const separator = this.uri.includes('?') ? '&' : '?';
    return this.uri + separator + 'options=' + encodeURIComponent('-csearch_path=' + this.schema);
  }
}

// The admin panel's visitor: a session cookie that the fixture's
// authentication query finds in the database, and the CSRF token the server
// derives for it (HMAC-SHA256 of the session id under the shared secret, in
// the form of a version 4 UUID).
class Session {
  constructor() {
    this.id = crypto.randomBytes(16).toString('hex');
    this.secret = crypto.randomBytes(32).toString('hex');
    const b = crypto.createHmac('sha256', this.secret).update(this.id).digest().subarray(0, 16);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = b.toString('hex');
    this.csrfToken = [h.slice(0, 8), h.slice(8, 12), h.slice(12, 16), h.slice(16, 20), h.slice(20)].join('-');
  }
}

// Stands in the fixture pages for the token the server would render.
const kTokenPlaceholder = 'c0ffee00-0000-4000-8000-000000000001';

// The fixture project copied into a scratch folder, its static pages getting
// the component templates that the server puts into every admin page and the
// session's CSRF token.
function prepareProject(name, session) {
  const source = path.join(sourceDir, 'tests/fixtures/projects', name);
  const target = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmar-browser-' + name + '-'));
  fs.cpSync(source, target, {recursive: true});
  const templates = fs.readFileSync(path.join(sourceDir, 'views/pages/index_vue_templates.html'), 'utf8');
  const staticDir = path.join(target, 'static');
  for (const file of fs.readdirSync(staticDir)) {
    if (!file.endsWith('.html')) continue;
    const full = path.join(staticDir, file);
    const page = fs.readFileSync(full, 'utf8');
    assert.ok(page.includes('<!-- index_vue_templates.html -->'), file + ' lacks the templates marker');
    assert.ok(page.includes(kTokenPlaceholder), file + ' lacks the token placeholder');
    fs.writeFileSync(
      full,
      page.replace('<!-- index_vue_templates.html -->', () => templates).split(kTokenPlaceholder).join(session.csrfToken),
    );
  }
  return target;
}

class Server {
  async start(project, command, env) {
    assert.ok(binary && fs.existsSync(binary), 'QUILLMAR_BINARY does not name the program: ' + binary);
    this.port = await freePort();
    this.log = path.join(project, 'quillmar.log');
    const out = fs.openSync(this.log, 'w');
    this.child = childProcess.spawn(binary, ['--port', String(this.port), '--path', project, command], {
      env: {...process.env, ...env},
      stdio: ['ignore', out, out],
    });
    fs.closeSync(out);
    await waitForPort(this.port, this.child, this.log, 20000);
    this.origin = 'http://127.0.0.1:' + this.port;
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    await exited;
    clearTimeout(timer);
  }
}

function isLocal(url) {
  const {protocol, hostname} = new URL(url);
  if (protocol === 'data:' || protocol === 'blob:' || protocol === 'about:') return true;
  return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
}

// One browser page with everything it did written down.
class RecordedPage {
  static async open(browser, origin, session) {
    const self = new RecordedPage();
    self.origin = origin;
    self.context = await browser.newContext({viewport: {width: 1400, height: 900}});
    if (session) await self.context.addCookies([{name: 'App-Session-Id', value: session.id, url: origin}]);
    self.requests = [];
    self.foreign = [];
    self.failedResponses = [];
    self.consoleErrors = [];
    self.consoleLines = [];
    self.pageErrors = [];
    self.dialogs = [];
    // Dialogs are declined unless a test says otherwise.
    self.acceptDialogs = false;
    await self.context.route('**/*', (route) => {
      const url = route.request().url();
      if (isLocal(url)) return route.continue();
      self.foreign.push(url);
      return route.abort('blockedbyclient');
    });
    self.page = await self.context.newPage();
    self.page.on('request', (r) => self.requests.push({method: r.method(), url: r.url(), body: r.postData(), headers: r.headers()}));
    self.page.on('response', (r) => {
      if (r.status() >= 400) self.failedResponses.push(r.status() + ' ' + r.url());
    });
    self.page.on('console', (m) => {
      self.consoleLines.push(m.type() + ': ' + m.text());
      if (m.type() === 'error') self.consoleErrors.push(m.text());
    });
    self.page.on('pageerror', (e) => self.pageErrors.push(String(e)));
    self.page.on('dialog', (d) => {
      self.dialogs.push(d.type() + ': ' + d.message());
      (self.acceptDialogs ? d.accept() : d.dismiss()).catch(() => {});
    });
    return self;
  }

  async goto(pagePath) {
    const response = await this.page.goto(this.origin + pagePath, {waitUntil: 'load'});
    assert.equal(response.status(), 200, pagePath);
    await this.page.waitForFunction(() => window.vueApp && window.vueApp._isMounted);
  }

  state(expression) {
    return this.page.evaluate(expression);
  }

  // Resolves when the state expression holds, failing with its last value.
  async until(expression, what) {
    try {
      await this.page.waitForFunction(expression, null, {timeout: 5000});
    } catch (e) {
      throw new Error('never held: ' + (what || String(expression)) + '\n' + this.consoleLines.join('\n'));
    }
  }

  posts(prefix) {
    return this.requests.filter((r) => r.method === 'POST' && new URL(r.url).pathname.startsWith(prefix));
  }

  async screenshot(name) {
    fs.mkdirSync(artefactDir, {recursive: true});
    await this.page.screenshot({path: path.join(artefactDir, name + '.png'), fullPage: true});
  }

  // Nothing left the machine, nothing failed that was not expected, and the
  // console stayed clean.
  assertClean({allowedFailures = [], allowedConsole = []} = {}) {
    assert.deepEqual(this.foreign, [], 'requests that would leave the machine');
    const unexpected = this.failedResponses.filter((f) => !allowedFailures.some((a) => f.includes(a)));
    assert.deepEqual(unexpected, [], 'failed responses');
    const errors = this.consoleErrors.filter((t) => !allowedConsole.some((a) => t.includes(a)));
    assert.deepEqual(errors, [], 'console errors');
    assert.deepEqual(this.pageErrors, [], 'uncaught page errors');
  }

  close() {
    return this.context.close();
  }
}

function launchBrowser() {
  assert.ok(fs.existsSync(chromiumPath), chromiumPath + ' is missing: install Debian\'s chromium (scripts/install-deps.sh)');
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    // Root in a container has no user namespace for Chromium's sandbox.
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu'],
  });
}

module.exports = {Database, Server, Session, RecordedPage, launchBrowser, prepareProject, artefactDir};
