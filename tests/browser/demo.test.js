// examples/demo's admin panel in headless Chromium, against the real program
// over a schema of its own on the test PostgreSQL server: the login page, the
// notes page (search, pages, the select, details, the editor modal, delete
// with confirmation), a refused delete for a user without the editor role,
// the editors' events page and logging out. Also measures the time from
// navigation start to the first rows of the notes table.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {describe, it, before, after} = require('node:test');

const {Server, RecordedPage, launchBrowser, artefactDir} = require('./harness');

const sourceDir = process.env.QUILLMAR_SOURCE_DIR || path.resolve(__dirname, '../..');
const kUsers = {reader: crypto.randomBytes(9).toString('base64url'), editor: crypto.randomBytes(9).toString('base64url')};
const kExtraNotes = 23; // 26 notes with the schema's three: three pages of ten
const k403 = 'status of 403';

function psql(uri, sql) {
  return childProcess
    .execFileSync('psql', [uri, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', sql], {stdio: ['ignore', 'pipe', 'pipe']})
    .toString()
    .trim();
}

// The demo schema in a schema of this run; pgcrypto stays in public.
class DemoDatabase {
  constructor() {
    this.base = process.env.QUILLMAR_TEST_PG_URI;
    assert.ok(this.base, 'QUILLMAR_TEST_PG_URI is not set: run `eval "$(scripts/services.sh env)"` first');
    this.schema = 'demo_browser_' + process.pid + '_' + Date.now().toString(36);
    const separator = this.base.includes('?') ? '&' : '?';
    this.uri = this.base + separator + 'options=' + encodeURIComponent('-csearch_path=' + this.schema + ',public');
  }

  create() {
    psql(this.base, 'CREATE EXTENSION IF NOT EXISTS pgcrypto; CREATE SCHEMA ' + this.schema);
    const schemaSql = fs.readFileSync(path.join(sourceDir, 'examples/demo/sql/schema.sql'), 'utf8');
    childProcess.execFileSync('psql', [this.uri, '-v', 'ON_ERROR_STOP=1', '-q'], {input: schemaSql, stdio: ['pipe', 'ignore', 'pipe']});
    psql(
      this.uri,
      "INSERT INTO users (username, password_hash, roles) VALUES " +
        `('reader', crypt('${kUsers.reader}', gen_salt('bf')), '{}'), ` +
        `('editor', crypt('${kUsers.editor}', gen_salt('bf')), '{editor}');` +
        `INSERT INTO notes (title, body) SELECT 'Note ' || lpad(n::text, 2, '0'), 'Body ' || n FROM generate_series(1, ${kExtraNotes}) n;` +
        "INSERT INTO note_events (event, title) VALUES ('note-created', 'Welcome'), ('note-created', 'Shopping');",
    );
  }

  value(sql) {
    return psql(this.uri, sql);
  }

  drop() {
    psql(this.base, 'DROP SCHEMA IF EXISTS ' + this.schema + ' CASCADE');
  }
}

// The token the server derives for a session id (HMAC-SHA256 under the shared
// secret, shaped as a version 4 UUID).
function csrfTokenFor(secret, sessionId) {
  const b = crypto.createHmac('sha256', secret).update(sessionId).digest().subarray(0, 16);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = b.toString('hex');
  return [h.slice(0, 8), h.slice(8, 12), h.slice(12, 16), h.slice(16, 20), h.slice(20)].join('-');
}

// Notes the moment the notes table first shows rows, relative to navigation
// start; installed before any page script runs.
function watchFirstRows() {
  const look = () => {
    if (window.firstRowsAt === undefined && document.querySelector('[data-component=notes] tbody tr')) {
      window.firstRowsAt = performance.now();
    }
  };
  new MutationObserver(look).observe(document, {childList: true, subtree: true});
}

// Bootstrap fades colours in 0.15 s: screenshots wait for the end.
const settled = (p) => p.page.waitForTimeout(300);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

let browser;
let database;
let project;
const secret = crypto.randomBytes(32).toString('hex');

before(async () => {
  database = new DemoDatabase();
  database.create();
  // The server writes its log beside the project: it serves a copy.
  project = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmar-browser-demo-'));
  fs.cpSync(path.join(sourceDir, 'examples/demo'), project, {recursive: true});
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (database) database.drop();
  if (project) fs.rmSync(project, {recursive: true, force: true});
});

for (const mode of ['prod', 'dev']) {
  describe('the demo panel in ' + mode + ' mode', () => {
    const server = new Server();
    const open = [];

    before(async () => {
      await server.start(project, mode, {
        DEMO_DB_DNS: database.uri,
        DEMO_SELF_HOST: 'http://127.0.0.1:1',
        // The panel publishes nothing; no broker is needed.
        DEMO_MQ_URI: 'amqp://127.0.0.1:1/%2f',
        QUILLMAR_CSRF_SECRET: secret,
      });
    });
    after(async () => {
      for (const p of open) await p.close().catch(() => {});
      await server.stop();
    });

    // A fresh browser context logged in through the login page.
    async function login(user) {
      const p = await RecordedPage.open(browser, server.origin, null);
      open.push(p);
      await p.page.goto(server.origin + '/');
      await p.page.fill('#username', user);
      await p.page.fill('#password', kUsers[user]);
      await Promise.all([p.page.waitForURL(server.origin + '/dashboard'), p.page.click('button[type=submit]')]);
      return p;
    }

    async function openNotes(p) {
      await p.goto('/page/notes');
      await p.until(() => document.querySelectorAll('[data-component=notes] tbody tr').length > 0, 'the notes table has rows');
    }

    const rows = (p) =>
      p.page.$$eval('[data-component=notes] tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent.trim())));

    it('logs in through the login page and sets same-site cookies the panel accepts', async () => {
      // A wrong password stays on the page with the server's message.
      const p = await RecordedPage.open(browser, server.origin, null);
      open.push(p);
      await p.page.goto(server.origin + '/');
      await p.page.fill('#username', 'editor');
      await p.page.fill('#password', 'wrong');
      await p.page.click('button[type=submit]');
      await p.page.waitForFunction(() => document.getElementById('login-error').textContent !== '');
      assert.equal(await p.page.textContent('#login-error'), 'wrong username or password');
      assert.deepEqual(await p.context.cookies(), []);
      await settled(p);
      await p.screenshot('demo-' + mode + '-login-failed');
      p.assertClean({allowedFailures: ['/api/login'], allowedConsole: ['status of 401']});

      // Without a login the panel sends visitors to the login page.
      await p.page.goto(server.origin + '/dashboard');
      assert.equal(new URL(p.page.url()).pathname, '/');

      const editor = await login('editor');
      const cookies = Object.fromEntries((await editor.context.cookies()).map((c) => [c.name, c]));
      assert.match(cookies.demoToken.value, /^[0-9a-f]{64}$/);
      assert.match(cookies['App-Session-Id'].value, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      for (const c of [cookies.demoToken, cookies['App-Session-Id']]) {
        assert.equal(c.sameSite, 'Strict');
        assert.equal(c.path, '/');
      }
      assert.ok(cookies.demoToken.expires > Date.now() / 1000 + 11 * 3600, 'the cookie lasts as long as the session');
      const menu = await editor.page.$$eval('a[href^="/page/"]', (as) => as.map((a) => a.getAttribute('href')));
      assert.deepEqual(menu.sort(), ['/page/note-events', '/page/notes']);
      await settled(editor);
      await editor.screenshot('demo-' + mode + '-dashboard');
      editor.assertClean();
    });

    it('lists, searches and pages through the notes, and shows the one chosen', async () => {
      const p = await login('editor');
      await openNotes(p);
      let shown = await rows(p);
      assert.equal(shown.length, 10);
      assert.deepEqual(shown.slice(0, 2).map((r) => r.slice(0, 2)), [['1', 'Welcome'], ['2', 'Shopping']]);
      const pages = () => p.page.$$eval('[data-component=pager] .page-link', (as) => as.map((a) => a.textContent.trim()));
      await p.until(() => window.appGlobalState.pagerItemsCount === 26, 'the item count');
      assert.deepEqual(await pages(), ['First', '1', '2', '3', 'Last']);
      // The first row is selected at load and shown in the details.
      await p.until(() => document.querySelector('[data-component=noteDetails]').textContent.includes('This note comes from the demo database.'));
      // The same page, shown with what each listed query posts, carries this session's token.
      const sessionId = (await p.context.cookies()).find((c) => c.name === 'App-Session-Id').value;
      const list = p.posts('/run-query/notes-list')[0];
      assert.equal(list.headers['csrf_token'], csrfTokenFor(secret, sessionId));
      assert.deepEqual(JSON.parse(list.body), {data: {search: '', page: 1, limit: 10}});

      await p.page.click('[data-component=pager] .page-link >> text="3"');
      await p.until(() => document.querySelector('[data-component=notes] tbody tr td').textContent.trim() === '21', 'page 3');
      await p.until(() => document.querySelector('[data-component=pager] .active').textContent.trim() === '3', 'page 3 marked');
      shown = await rows(p);
      assert.deepEqual(shown.map((r) => r[0]), ['21', '22', '23', '24', '25', '26']);
      assert.match(shown[0][2], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/, 'the creation time as date and time');
      assert.deepEqual(JSON.parse(p.posts('/run-query/notes-list').pop().body).data, {search: '', page: 3, limit: 10});
      await settled(p);
      await p.screenshot('demo-' + mode + '-notes-page-3');

      // A search starts at page 1 again.
      await p.page.fill('[data-component=search] input', 'note 1');
      await p.until(() => document.querySelectorAll('[data-component=notes] tbody tr').length === 10 &&
        document.querySelector('[data-component=notes] tbody tr td').textContent.trim() === '13', 'the search results');
      await p.until(() => window.appGlobalState.pagerItemsCount === 10);
      assert.deepEqual(await pages(), ['First', '1', 'Last']);
      await p.page.fill('[data-component=search] input', 'shop');
      await p.until(() => document.querySelectorAll('[data-component=notes] tbody tr').length === 1);
      assert.deepEqual((await rows(p))[0].slice(0, 2), ['2', 'Shopping']);
      await p.until(() => document.querySelector('[data-component=noteDetails]').textContent.includes('Milk, bread & coffee'));

      // An answer to an earlier search that arrives last does not replace the
      // rows of the current one.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await p.page.route('**/run-query/notes-list', async (route) => {
        if (JSON.parse(route.request().postData()).data.search === 'i') await held;
        await route.continue();
      });
      await p.page.fill('[data-component=search] input', 'i');
      await p.page.fill('[data-component=search] input', 'idea');
      await p.until(() => document.querySelectorAll('[data-component=notes] tbody tr').length === 1, 'the rows of "idea"');
      const late = p.page.waitForResponse((r) => r.url().endsWith('/run-query/notes-list') && JSON.parse(r.request().postData()).data.search === 'i');
      release();
      await late;
      await p.page.waitForTimeout(200);
      assert.deepEqual((await rows(p)).map((r) => r[1]), ['Ideas']);
      assert.equal(await p.state(() => window.appGlobalState.pagerItemsCount), 1);
      await p.page.unroute('**/run-query/notes-list');

      // The select lists every note by title; choosing one shows it.
      const options = await p.page.$$eval('[data-component=noteChoice] option:not([disabled])', (os) => os.map((o) => o.textContent));
      assert.equal(options.length, 26);
      assert.deepEqual(options.slice(0, 3), ['Ideas', 'Note 01', 'Note 02']);
      await p.page.selectOption('[data-component=noteChoice] select', {label: 'Ideas'});
      await p.until(() => document.querySelector('[data-component=noteDetails]').textContent.includes('Write a queue consumer next'));
      assert.deepEqual(JSON.parse(p.posts('/run-query/note-get').pop().body), {data: {id: 3}});
      // Markdown help is rendered, not shown as source.
      assert.ok(await p.page.$('[data-component=help] strong'), 'the help is rendered markdown');
      await settled(p);
      await p.screenshot('demo-' + mode + '-notes-search');
      p.assertClean();
    });

    it('creates, edits and deletes a note through the editor modal', async () => {
      const p = await login('editor');
      await openNotes(p);
      const modal = '[data-component=editor]';
      assert.equal(await p.page.isVisible(modal), false);
      await p.page.click('[data-component=add]');
      await p.page.waitForSelector(modal, {state: 'visible'});
      assert.equal(await p.page.isDisabled('[data-component=save]'), true, 'no title, no save');
      await p.page.fill('[data-component=noteTitle] input', 'From the panel');
      await p.page.fill('[data-component=noteBody] textarea', 'Line one\nline two');
      await settled(p);
      await p.screenshot('demo-' + mode + '-editor-new');
      await p.page.click('[data-component=save]');
      await p.page.waitForSelector(modal, {state: 'hidden'});
      assert.deepEqual(p.posts('/run-query/note-update'), [], 'a new note is not an update');
      const id = database.value("SELECT id FROM notes WHERE title = 'From the panel'");
      assert.match(id, /^\d+$/);
      assert.equal(database.value('SELECT body FROM notes WHERE id = ' + id), 'Line one\nline two');

      await p.page.fill('[data-component=search] input', 'panel');
      await p.until(() => document.querySelectorAll('[data-component=notes] tbody tr').length === 1, 'the new note listed');
      await p.page.click('[data-component=notes] tbody tr');
      await p.page.click('[data-component=edit]');
      await p.page.waitForSelector(modal, {state: 'visible'});
      assert.equal(await p.page.inputValue('[data-component=noteBody] textarea'), 'Line one\nline two');
      await p.page.fill('[data-component=noteTitle] input', 'Edited in the panel');
      await p.page.click('[data-component=save]');
      await p.page.waitForSelector(modal, {state: 'hidden'});
      assert.equal(database.value('SELECT title FROM notes WHERE id = ' + id), 'Edited in the panel');
      assert.deepEqual(JSON.parse(p.posts('/run-query/note-update').pop().body).data, {
        id,
        title: 'Edited in the panel',
        body: 'Line one\nline two',
      });
      await p.until(() => document.querySelector('[data-component=notes] tbody tr td:nth-child(2)').textContent === 'Edited in the panel');

      // Declining the confirmation deletes nothing; accepting it does.
      await p.page.click('[data-component=notes] tbody tr');
      await p.page.click('[data-component=delete]');
      assert.deepEqual(p.dialogs, ['confirm: Delete the selected note?']);
      assert.deepEqual(p.posts('/run-query/note-delete'), []);
      p.acceptDialogs = true;
      await p.page.click('[data-component=delete]');
      await p.until(() => document.querySelectorAll('[data-component=notes] tbody tr').length === 0, 'the note gone from the list');
      assert.equal(database.value('SELECT COUNT(*) FROM notes WHERE id = ' + id), '0');
      assert.deepEqual(JSON.parse(p.posts('/run-query/note-delete').pop().body), {data: {id: Number(id)}});
      assert.equal(await p.page.isVisible('[data-component=deleteRefused]'), false);
      await settled(p);
      await p.screenshot('demo-' + mode + '-after-delete');
      p.assertClean();

      // The session ends while the editor is open (logged out elsewhere): the
      // save is refused and the editor stays open saying so.
      database.value('DELETE FROM sessions');
      await p.page.click('[data-component=add]');
      await p.page.fill('[data-component=noteTitle] input', 'Never saved');
      await p.page.click('[data-component=save]');
      await p.page.waitForSelector('[data-component=saveFailed]', {state: 'visible'});
      assert.equal(await p.page.isVisible(modal), true);
      assert.equal(database.value("SELECT COUNT(*) FROM notes WHERE title = 'Never saved'"), '0');
      await settled(p);
      await p.screenshot('demo-' + mode + '-save-refused');
      p.assertClean({allowedFailures: ['/run-query/note-create'], allowedConsole: [k403]});
    });

    it('refuses a reader the delete and the events page, and the page says so', async () => {
      const p = await login('reader');
      const menu = await p.page.$$eval('a[href^="/page/"]', (as) => as.map((a) => a.getAttribute('href')));
      assert.deepEqual(menu, ['/page/notes']);
      await openNotes(p);
      p.acceptDialogs = true;
      const before = database.value('SELECT COUNT(*) FROM notes');
      await p.page.click('[data-component=delete]');
      await p.page.waitForSelector('[data-component=deleteRefused]', {state: 'visible'});
      assert.equal(await p.page.textContent('[data-component=deleteRefused]'), 'The note was not deleted: deleting needs the editor role.');
      assert.equal(database.value('SELECT COUNT(*) FROM notes'), before);
      const failure = await p.state(() => {
        const r = window.appGlobalState.deleteResultError.response;
        return {status: r.status, data: r.data};
      });
      assert.equal(failure.status, 403);
      assert.deepEqual(failure.data, {message: 'You have no access'});
      assert.equal(await p.state(() => window.appGlobalState.deleteResult), null);
      await settled(p);
      await p.screenshot('demo-' + mode + '-reader-refused');
      p.assertClean({allowedFailures: ['/run-query/note-delete'], allowedConsole: [k403]});

      const events = await p.page.goto(server.origin + '/page/note-events');
      assert.equal(events.status(), 500, 'a page the user may not see is not found');
      p.failedResponses = [];
      p.consoleErrors = p.consoleErrors.filter((e) => !e.includes('status of 500'));
      p.assertClean({allowedConsole: [k403]});
    });

    it('shows the editors the note events', async () => {
      const p = await login('editor');
      await p.goto('/page/note-events');
      const count = Number(database.value('SELECT COUNT(*) FROM note_events'));
      const eventRows = (n) => "document.querySelectorAll('[data-component=events] tbody tr').length === " + n;
      await p.until(eventRows(count), 'every event');
      const titles = await p.page.$$eval('[data-component=events] tbody tr td:nth-child(3)', (tds) => tds.map((t) => t.textContent));
      assert.deepEqual(titles.slice(-2), ['Shopping', 'Welcome'], 'newest first');
      database.value("INSERT INTO note_events (event, title) VALUES ('note-created', 'Later " + mode + "')");
      await p.page.click('[data-component=refresh]');
      await p.until(eventRows(count + 1), 'the new event after a refresh');
      assert.equal(await p.page.textContent('[data-component=events] tbody tr td:nth-child(3)'), 'Later ' + mode);
      await settled(p);
      await p.screenshot('demo-' + mode + '-events');
      p.assertClean();
    });

    it('logs out: the session ends and the panel sends the visitor back', async () => {
      const p = await login('editor');
      const token = (await p.context.cookies()).find((c) => c.name === 'demoToken').value;
      await p.page.goto(server.origin + '/');
      await Promise.all([p.page.waitForResponse((r) => r.url().endsWith('/api/logout')), p.page.click('#logout')]);
      await p.page.waitForSelector('#login-form', {state: 'visible'});
      assert.equal((await p.context.cookies()).some((c) => c.name === 'demoToken'), false);
      const left = database.value(`SELECT COUNT(*) FROM sessions WHERE token_hash = encode(sha256(convert_to('${token}', 'UTF8')), 'hex')`);
      assert.equal(left, '0', 'the session is closed on the server');
      await p.page.goto(server.origin + '/page/notes');
      assert.equal(new URL(p.page.url()).pathname, '/');
      p.assertClean();

      // A cookie naming a session that has ended is dropped by the login page.
      await p.context.addCookies([{name: 'demoToken', value: token, url: server.origin, sameSite: 'Strict'}]);
      await Promise.all([p.page.waitForResponse((r) => r.url().endsWith('/api/me')), p.page.goto(server.origin + '/')]);
      await p.page.waitForSelector('#login-form', {state: 'visible'});
      assert.equal((await p.context.cookies()).some((c) => c.name === 'demoToken'), false);
      p.assertClean({allowedFailures: ['/api/me'], allowedConsole: [k403]});
    });

    if (mode === 'prod') {
      it('measures the time to the first rows of the notes table', async () => {
        const p = await login('editor');
        await p.context.addInitScript(watchFirstRows);
        const samples = [];
        for (let i = 0; i < 7; ++i) {
          await p.page.goto(server.origin + '/page/notes', {waitUntil: 'load'});
          await p.page.waitForFunction(() => window.firstRowsAt !== undefined, null, {timeout: 5000});
          samples.push(await p.state(() => window.firstRowsAt));
        }
        const result = {medianMs: Math.round(median(samples) * 10) / 10, samplesMs: samples.map((s) => Math.round(s))};
        fs.mkdirSync(artefactDir, {recursive: true});
        fs.writeFileSync(path.join(artefactDir, 'demo-first-render.json'), JSON.stringify(result) + '\n');
        console.log('notes page, navigation start to first table rows:', JSON.stringify(result));
        p.assertClean();
      });
    }
  });
}
