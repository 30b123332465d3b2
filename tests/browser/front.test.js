// The admin panel's browser runtime (front/js) in headless Chromium, against
// the real program serving tests/fixtures/projects/front_pages over PostgreSQL.
// The pages under /page/ are rendered by the server from the project's page
// files; the static pages (/actions.html, /table.html) keep the few cases a
// page file cannot express.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const {describe, it, before, after} = require('node:test');

const {Database, Server, Session, RecordedPage, launchBrowser, prepareProject} = require('./harness');

const kRows = [
  [1, 'alpha'],
  [2, 'beta'],
  [3, 'gamma'],
];
// What the browser itself reports for an answer the test asks for.
const k403 = 'status of 403';

let browser;
let database;
let project;
const session = new Session();
// Known to the database, but the pages carry the token of `session`.
const otherSession = new Session();

before(async () => {
  database = new Database();
  database.create(
    'CREATE TABLE front_items (id integer PRIMARY KEY, title text NOT NULL);' +
      'INSERT INTO front_items VALUES ' + kRows.map(([id, t]) => `(${id}, '${t}')`).join(', ') + ';' +
      'CREATE TABLE front_sessions (session text PRIMARY KEY, id integer NOT NULL, name text NOT NULL);' +
      `INSERT INTO front_sessions VALUES ('${session.id}', 7, 'tester'), ('${otherSession.id}', 8, 'other');`,
  );
  project = prepareProject('front_pages', session);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (database) database.drop();
  if (project) fs.rmSync(project, {recursive: true, force: true});
});

for (const mode of ['dev', 'prod']) {
  describe(mode + ' mode', () => {
    const server = new Server();
    let page;

    before(async () => {
      await server.start(project, mode, {PG_DNS: database.projectUri(), QUILLMAR_CSRF_SECRET: session.secret});
    });
    after(async () => {
      if (page) await page.close();
      await server.stop();
    });

    // A static page stands in for the server's rendering of the mode: in dev
    // mode it sets the state's isDevEnv when asked to.
    async function open(pagePath, visitor = session) {
      if (page) await page.close();
      page = await RecordedPage.open(browser, server.origin, visitor);
      const isStatic = pagePath.endsWith('.html');
      await page.goto(pagePath + (isStatic && mode === 'dev' ? '?dev=1' : ''));
      return page;
    }

    it('loads every asset from the server with a clean console', async () => {
      for (const pagePath of ['/page/actions', '/page/table', '/actions.html', '/table.html']) {
        const p = await open(pagePath);
        await p.until(() => window.appGlobalState.tableLoads !== 0 || !window.appGlobalState.itemsTable);
        await p.page.evaluate(() => document.fonts.ready);
        const assets = p.requests.map((r) => new URL(r.url).pathname).filter((u) => u.startsWith('/front/'));
        for (const expected of [
          '/front/node_modules/@fontsource/nunito/400.css',
          '/front/node_modules/bootstrap/dist/css/bootstrap.min.css',
          '/front/dist/css/style.css',
          '/front/node_modules/ckeditor4/ckeditor.js',
          '/front/node_modules/@popperjs/core/dist/umd/popper.min.js',
          '/front/node_modules/bootstrap/dist/js/bootstrap.min.js',
          '/front/dist/js/script.js',
          '/front/node_modules/showdown/dist/showdown.min.js',
          '/front/node_modules/axios/dist/axios.min.js',
          '/front/node_modules/vue/dist/vue.min.js',
          '/front/node_modules/vuex/dist/vuex.min.js',
          '/front/js/class.js',
          '/front/js/app.js',
        ]) {
          assert.ok(assets.includes(expected), pagePath + ' did not load ' + expected);
        }
        // The page's text is set in Nunito, served from here.
        assert.ok(assets.some((u) => /nunito-latin-\d00-normal\.woff2$/.test(u)), 'no Nunito font file was loaded');
        assert.equal(await p.state(() => document.fonts.check('16px Nunito')), true);
        await p.screenshot(mode + '-' + pagePath.slice(1).replace(/\.html$/, '').replace('/', '-'));
        p.assertClean();
      }
    });

    it('refuses, and records, a request that would leave the machine', async () => {
      const p = await open('/page/actions');
      // Stopped by the harness before any name is looked up.
      const outcome = await p.page.evaluate(() => fetch('http://assets.example.invalid/x.js').then(() => 'sent', () => 'refused'));
      assert.equal(outcome, 'refused');
      assert.deepEqual(p.foreign, ['http://assets.example.invalid/x.js']);
      p.foreign = [];
      p.assertClean({allowedConsole: ['ERR_BLOCKED_BY_CLIENT']});
    });

    it('has every file CKEditor loads at run time (config, skin, language, plugins)', async () => {
      const p = await open('/page/table');
      const ready = await p.page.evaluate(
        () =>
          new Promise((resolve) => {
            const area = document.createElement('textarea');
            area.id = 'editorProbe';
            document.body.appendChild(area);
            const editor = CKEDITOR.replace('editorProbe');
            editor.on('instanceReady', () => resolve(editor.getData() === '' && !!document.querySelector('.cke')));
          }),
      );
      assert.equal(ready, true);
      const loaded = p.requests.map((r) => new URL(r.url).pathname);
      for (const part of ['/ckeditor4/config.js', '/ckeditor4/skins/', '/ckeditor4/lang/']) {
        assert.ok(loaded.some((u) => u.includes(part)), 'CKEditor did not load ' + part);
      }
      p.assertClean();
    });

    it('posts both queries of a button at once and runs Success, Error and Finally after both settled', async () => {
      const p = await open('/page/actions');
      // Hold every answer until both requests are out: they must not wait for each other.
      const held = [];
      let release;
      const bothOut = new Promise((resolve) => (release = resolve));
      await p.page.route('**/run-query/**', async (route) => {
        held.push(route);
        if (held.length === 2) release();
        await bothOut;
        await route.continue();
      });
      await p.page.fill('[data-component=searchInput] input', 'ab');
      await p.page.click('[data-component=saveButton]');
      await Promise.race([bothOut, new Promise((_, no) => setTimeout(() => no(new Error('second query never posted')), 5000))]);
      await p.until(() => window.appGlobalState.log.includes('finally'), 'the Finally event');

      const posts = p.posts('/run-query/');
      assert.deepEqual(posts.map((r) => new URL(r.url).pathname).sort(), ['/run-query/forbidden', '/run-query/items-count']);
      const count = posts.find((r) => r.url.endsWith('/items-count'));
      assert.deepEqual(JSON.parse(count.body), {data: {search: 'ab', limit: 15}});
      assert.equal(count.headers['csrf_token'], session.csrfToken);
      assert.match(count.headers['content-type'], /^application\/json/);
      assert.deepEqual(JSON.parse(posts.find((r) => r.url.endsWith('/forbidden')).body), {data: {id: 150}});

      const state = await p.state(() => ({
        log: window.appGlobalState.log.slice().sort(),
        saw: window.appGlobalState.finallySaw,
        count: window.appGlobalState.itemsCount,
        countError: window.appGlobalState.itemsCountError,
        forbidden: window.appGlobalState.forbiddenResult,
        forbiddenStatus: window.appGlobalState.forbiddenResultError.response.status,
        forbiddenBody: window.appGlobalState.forbiddenResultError.response.data,
      }));
      // One query succeeded and one failed: both follow-ups ran, and Finally saw both outcomes.
      assert.deepEqual(state.log, ['error', 'finally', 'success']);
      assert.deepEqual(state.count, {n: kRows.length});
      assert.equal(state.countError, null);
      // The 403 marks the query failed: its success member is null (the click had set it to "stale").
      assert.equal(state.forbidden, null);
      assert.equal(state.forbiddenStatus, 403);
      // The posted id reached the query on the server.
      assert.deepEqual(state.forbiddenBody, {error: 'Unauthorized', id: 150});
      assert.deepEqual(state.saw, {count: {n: kRows.length}, forbidden: null, forbiddenStatus: 403});
      // Dev mode tells on the console what it runs; prod mode says nothing.
      const told = p.consoleLines.filter((l) => l.startsWith('log: run query items-count'));
      assert.equal(told.length, mode === 'dev' ? 1 : 0, p.consoleLines.join('\n'));
      if (mode === 'prod') assert.deepEqual(p.consoleLines.filter((l) => l.startsWith('log:')), []);
      await p.screenshot(mode + '-button-queries');
      p.assertClean({allowedFailures: ['/run-query/forbidden'], allowedConsole: [k403]});
    });

    // On the static page: its input also has an onChangeFinally list, which a
    // page file cannot give an input, and which must never run.
    it("runs an input's onChange on every keystroke without follow-ups, and onFocus then onFocusFinally", async () => {
      const p = await open('/actions.html');
      await p.page.focus('#searchInput_09bc');
      await p.until(() => window.appGlobalState.events.includes('focusFinally'), 'onFocusFinally');
      await p.page.keyboard.type('xyz');
      await p.until(() => window.appGlobalState.events.length >= 5, 'three changes');
      // Anything queued behind the last keystroke has had its turn.
      await p.page.waitForTimeout(200);
      const state = await p.state(() => ({events: window.appGlobalState.events, value: window.appGlobalState.searchInput}));
      assert.deepEqual(state.events, ['focus', 'focusFinally', 'change:x', 'change:xy', 'change:xyz']);
      assert.equal(state.value, 'xyz');
      p.assertClean();
    });

    // On the static page: a page file cannot hold an action of an unknown type.
    it(mode === 'dev' ? 'alerts on a reload of an unknown component and on an unknown action' : 'stays silent on a reload of an unknown component and on an unknown action', async () => {
      const p = await open('/actions.html');
      await p.page.click('[data-component=reloadButton]');
      await p.page.click('[data-component=oddButton]');
      await p.until(() => window.appGlobalState.oddRan === true, 'the action after the unknown one');
      if (mode === 'dev') {
        assert.deepEqual(p.dialogs, [
          'alert: Component noSuchTable was not found. Cannot reload it',
          'alert: COMPONENT {"type":"bogus"} was not found',
        ]);
      } else {
        assert.deepEqual(p.dialogs, []);
      }
      // A notification goes to the console only, in both modes.
      assert.ok(p.consoleLines.includes('log: Saved "it"'), p.consoleLines.join('\n'));
      p.assertClean();
    });

    it('asks the confirmation first and runs nothing when it is declined', async () => {
      const p = await open('/page/actions');
      await p.page.click('[data-component=confirmButton]');
      assert.deepEqual(p.dialogs, ['confirm: Really delete?']);
      assert.equal(await p.state(() => window.appGlobalState.deleted), undefined);
      p.acceptDialogs = true;
      await p.page.click('[data-component=confirmButton]');
      await p.until(() => window.appGlobalState.deleted === 1, 'the confirmed click');
      p.assertClean();
    });

    it("follows each query's isRunnable, extractResponseData, isErrorResponse and processResponse", async () => {
      const p = await open('/page/actions');
      await p.page.click('[data-component=checkButton]');
      await p.until(() => window.appGlobalState.checkLog.length === 2, 'both follow-ups');
      // The query that may not run is never posted.
      assert.deepEqual(p.posts('/run-query/items-list'), []);
      assert.equal(p.posts('/run-query/item-first').length, 2);
      const state = await p.state(() => {
        const s = window.appGlobalState;
        return {
          log: s.checkLog.slice().sort(),
          skipped: [s.skipped, s.skippedError],
          countOnly: [s.countOnly, s.countOnlyError, s.processed],
          rejected: [s.firstRejected, s.firstRejectedError && s.firstRejectedError.data],
          broken: [s.firstBroken, s.firstBrokenError && s.firstBrokenError.message],
        };
      });
      assert.deepEqual(state.log, ['error', 'success']);
      assert.deepEqual(state.skipped, [null, null]);
      assert.deepEqual(state.countOnly, [3, null, 200]);
      // An answer that isErrorResponse refuses lands in the error member as it came.
      assert.deepEqual(state.rejected, [null, {id: 1, title: 'alpha'}]);
      // A page script that throws while handling the answer fails its query.
      assert.deepEqual(state.broken, [null, 'page script broke']);
      p.assertClean();
    });

    it('loads the table rows, selects the first, and selects a clicked row', async () => {
      const p = await open('/page/table');
      await p.until(() => window.appGlobalState.selections.length === 1, 'the selection after the load');
      const rows = await p.page.$$eval('[data-component=itemsTable] tbody tr', (trs) => trs.map((tr) => tr.innerText.split('\t')));
      assert.deepEqual(rows, kRows.map(([id, t]) => [String(id), t]));
      assert.deepEqual(await p.state(() => window.appGlobalState.itemsTableSelectedRow), {id: 1, title: 'alpha'});
      assert.equal(await p.page.$$eval('[data-component=itemsTable] tbody tr.selected', (trs) => trs.length), 1);

      await p.page.click('[data-component=itemsTable] tbody tr:nth-child(2)');
      await p.until(() => window.appGlobalState.selections.length === 2, 'the clicked selection');
      assert.deepEqual(await p.state(() => window.appGlobalState.itemsTableSelectedRow), {id: 2, title: 'beta'});
      assert.deepEqual(await p.state(() => window.appGlobalState.selections), ['alpha', 'beta']);
      assert.equal(await p.page.innerText('[data-component=itemsTable] tbody tr.selected'), '2\tbeta');
      // The details component shows its own record.
      assert.match(await p.page.innerText('[data-component=itemDetails]'), /Title\s+alpha/);

      // A reload of the table runs its onInit again.
      const before = p.posts('/run-query/items-list').length;
      await p.page.click('[data-component=reloadTable]');
      await p.until(() => window.appGlobalState.tableLoads === 2, 'the reloaded table');
      assert.equal(p.posts('/run-query/items-list').length, before + 1);
      await p.screenshot(mode + '-table-selected');

      // Hidden by its condition (on a state member the page never declared),
      // the table neither shows nor reloads.
      await p.page.click('[data-component=hideButton]');
      await p.page.waitForSelector('[data-component=itemsTable]', {state: 'hidden'});
      await p.page.click('[data-component=reloadTable]');
      await p.page.waitForTimeout(300);
      assert.equal(p.posts('/run-query/items-list').length, before + 1);
      p.assertClean();
    });

    it('marks the rows of a multi-select table that the default selector returns and toggles a clicked one', async () => {
      const p = await open('/page/table');
      const marks = () => p.state(() => (window.appGlobalState.pickTable || []).map((r) => r.internalFieldRowSelected === true));
      await p.until(() => window.appGlobalState.pickTableSelectedRow && window.appGlobalState.pickTableSelectedRow.id === 1);
      assert.deepEqual(await marks(), [true, false, true]);
      const boxes = () => p.page.$$eval('[data-component=pickTable] tbody input', (inputs) => inputs.map((i) => i.checked));
      assert.deepEqual(await boxes(), [true, false, true]);
      await p.page.click('[data-component=pickTable] tbody tr:nth-child(3)');
      await p.until(() => window.appGlobalState.pickTableSelectedRow.id === 3, 'the clicked row');
      assert.deepEqual(await marks(), [true, false, false]);
      assert.deepEqual(await boxes(), [true, false, false]);
      p.assertClean();
    });

    // On the static page: the server renders no page for such a visitor, and
    // always renders the visitor's own token.
    it('refuses the queries of a visitor without a known session, and outside dev mode those with a wrong CSRF token', async () => {
      const stranger = new Session();
      const cases = [
        {visitor: stranger, error: 'Unauthorized'},
        {visitor: otherSession, error: mode === 'dev' ? null : 'Unauthorized - wrong csrf token'},
      ];
      for (const {visitor, error} of cases) {
        const p = await open('/table.html', visitor);
        await p.until(() => window.appGlobalState.itemsTable !== null || window.appGlobalState.itemsTableError !== null);
        const state = await p.state(() => ({
          rows: window.appGlobalState.itemsTable,
          status: window.appGlobalState.itemsTableError && window.appGlobalState.itemsTableError.response.status,
          error: window.appGlobalState.itemsTableError && window.appGlobalState.itemsTableError.response.data.error,
        }));
        if (error === null) {
          assert.equal(state.rows.length, kRows.length);
          p.assertClean();
        } else {
          assert.deepEqual(state, {rows: null, status: 403, error});
          assert.equal(await p.page.$$eval('[data-component=itemsTable] tbody tr', (trs) => trs.length), 0);
          p.assertClean({allowedFailures: ['/run-query/'], allowedConsole: [k403]});
        }
      }
    });

    it('opens and closes the modal through its state member', async () => {
      const p = await open('/page/table');
      const dialog = '[data-component=editModal]';
      assert.equal(await p.page.isVisible(dialog), false);
      assert.equal(await p.state(() => window.appGlobalState.modalInits), 1);
      await p.page.click('[data-component=openButton]');
      await p.page.waitForSelector(dialog, {state: 'visible'});
      assert.equal(await p.state(() => window.internal.editModalVisible), true);
      assert.equal(await p.page.innerText('[data-component=editModal] .modal-title'), 'Edit item');
      // The body is the configured 400 x 200; the frame adds 200 and 100.
      const box = await p.page.locator('[data-component=editModal] .app-modal-dialog').boundingBox();
      assert.equal(Math.round(box.width), 600);
      assert.equal(await p.page.isVisible('#cover-background'), true);
      await p.screenshot(mode + '-modal-open');

      await p.page.click('[data-component=editModal] .btn-close');
      await p.page.waitForSelector(dialog, {state: 'hidden'});
      assert.equal(await p.state(() => window.appGlobalState.editModalVisible), false);
      assert.equal(await p.page.isVisible('#cover-background'), false);

      // Setting the member from a script opens it again.
      await p.state(() => {
        window.appGlobalState.editModalVisible = true;
      });
      await p.page.waitForSelector(dialog, {state: 'visible'});
      await p.page.click('[data-component=editModal] .modal-footer button');
      await p.page.waitForSelector(dialog, {state: 'hidden'});
      p.assertClean();
    });

    it('lists the page numbers around the current page', async () => {
      const p = await open('/page/table');
      const numbers = () => p.page.$$eval('[data-component=pager] li', (lis) => lis.map((li) => li.innerText.trim()));
      const current = () => p.page.innerText('[data-component=pager] li.active');
      // No items: page 1 only, and "Last" leads to page 0.
      assert.deepEqual(await numbers(), ['First', '1', 'Last']);
      await p.page.click('[data-component=pager] li:last-child a');
      await p.until(() => window.appGlobalState.pagesChosen.length === 1, 'the Last click');
      assert.deepEqual(await p.state(() => window.appGlobalState.pagesChosen), [0]);

      await p.state(() => {
        window.appGlobalState.pagerItemsCount = 100;
        window.appGlobalState.pagerCurrentPage = 1;
      });
      await p.until(() => document.querySelectorAll('[data-component=pager] li').length === 7, 'five page numbers');
      assert.deepEqual(await numbers(), ['First', '1', '2', '3', '4', '5', 'Last']);
      assert.equal(await current(), '1');

      await p.page.click('[data-component=pager] li:nth-child(6) a');
      await p.until(() => window.appGlobalState.pagerCurrentPage === 5, 'page 5');
      assert.deepEqual(await numbers(), ['First', '3', '4', '5', '6', '7', 'Last']);

      await p.page.click('[data-component=pager] li:last-child a');
      await p.until(() => window.appGlobalState.pagerCurrentPage === 10, 'the last page');
      assert.deepEqual(await numbers(), ['First', '8', '9', '10', 'Last']);
      assert.equal(await current(), '10');
      assert.deepEqual(await p.state(() => window.appGlobalState.pagesChosen), [0, 5, 10]);
      p.assertClean();
    });

    it('fills a select from its onInit, stores the chosen value, and shows markdown and html tags', async () => {
      const p = await open('/page/table');
      await p.page.waitForSelector('[data-component=colorSelect] option:text("Green")', {state: 'attached'});
      await p.page.selectOption('[data-component=colorSelect] select', {label: 'Green'});
      await p.until(() => window.appGlobalState.chosenColors.length === 1, 'the selection');
      assert.equal(await p.state(() => window.appGlobalState.colorSelect), 'g');
      // The checkbox starts from the page's value.
      assert.equal(await p.page.isChecked('[data-component=activeBox] input'), true);
      assert.equal(await p.state(() => window.appGlobalState.activeBoxChecked), true);
      assert.equal(await p.page.innerText('[data-component=notes] h1'), 'Notes');
      assert.deepEqual(await p.page.$$eval('[data-component=notes] li', (lis) => lis.map((li) => li.innerText)), ['first & foremost', 'second']);
      assert.equal(await p.page.innerText('[data-component=heading] h2'), 'Items <all>');
      p.assertClean();
    });

    it('renders the mode, the URL query and the token into the page, and sends visitors without a user to the root', async () => {
      const p = await open('/page/table?limit=10&q=Abc&ids[]=1&ids[]=x');
      const state = await p.state(() => ({dev: window.appGlobalState.isDevEnv, params: window.appGlobalState.requestParams, token: csrfToken}));
      assert.deepEqual(state, {dev: mode === 'dev' ? true : undefined, params: {limit: 10, q: 'Abc', ids: [1, 'x']}, token: session.csrfToken});
      // The component ids are the page file's, under random keys of the configuration.
      const ids = await p.state(() => Object.keys(window.appConfig).filter((k) => /^itemsTable_[0-9a-f]{4}$/.test(k)).length);
      assert.equal(ids, 1);
      p.assertClean();

      const stranger = await RecordedPage.open(browser, server.origin, new Session());
      const answer = await stranger.context.request.get(server.origin + '/page/table', {maxRedirects: 0});
      assert.equal(answer.status(), 303);
      assert.equal(answer.headers()['location'], '/');
      await stranger.close();
    });

    it('shows every text of a page file as text: no markup, no script, no template expression', async () => {
      const text = '<script>window.hacked = 1</script><img src="/x.png" onerror="window.hacked = 2">{{ 6 * 7 }}';
      const p = await open('/page/hostile');
      await p.until(() => window.appGlobalState.t && window.appGlobalState.d && window.appGlobalState.sData, 'the static data');
      await p.page.waitForSelector('[data-component=d] tr');
      await p.page.waitForSelector('[data-component=t] tbody td');
      const shown = async (selector) => (await p.page.innerText(selector)).trim();
      assert.equal(await p.page.title(), 'Page - Hostile ' + text);
      assert.equal(await shown('[data-component=b]'), text);
      assert.equal(await shown('[data-component=c] label'), text);
      assert.equal(await shown('[data-component=i] label'), text);
      assert.equal(await p.page.inputValue('[data-component=i] input'), text);
      assert.equal(await shown('[data-component=ta] label'), text);
      assert.equal(await p.page.inputValue('[data-component=ta] textarea'), text);
      assert.equal(await shown('[data-component=s] label'), text);
      assert.equal(await shown('[data-component=s] option:last-child'), text);
      assert.equal(await shown('[data-component=t] thead th'), text);
      assert.equal(await shown('[data-component=t] tbody td'), text);
      assert.deepEqual((await shown('[data-component=d] tr')).split('\t'), [text, text]);
      assert.equal(await shown('[data-component=h] p'), text);
      assert.equal(await p.page.getAttribute('[data-component=h] p', 'title'), text);
      assert.equal(await shown('[data-component=m] h1'), text);
      assert.equal(await shown('[data-component=boxed] i'), text);
      assert.equal(await shown('.pages-menu .nav-link.active'), 'Hostile ' + text);
      await p.state(() => {
        window.appGlobalState.moVisible = true;
      });
      await p.page.waitForSelector('[data-component=mo]', {state: 'visible'});
      assert.equal(await shown('[data-component=mo] .modal-title'), text);
      assert.equal(await shown('[data-component=inner] b'), text);
      await p.page.click('[data-component=mo] .btn-close');
      await p.page.click('[data-component=b]');
      assert.deepEqual(p.dialogs, ['confirm: ' + text]);
      p.acceptDialogs = true;
      await p.page.click('[data-component=b]');
      await p.until(() => true);
      await p.page.waitForTimeout(100);
      assert.ok(p.consoleLines.includes('log: ' + text), p.consoleLines.join('\n'));
      // Nothing ran, nothing was fetched, and no expression was evaluated.
      assert.equal(await p.state(() => window.hacked), undefined);
      assert.equal(p.requests.filter((r) => r.url.endsWith('/x.png')).length, 0);
      assert.equal((await p.page.innerText('body')).includes('42'), false);
      p.assertClean();
    });
  });
}
