// The UI components behind the custom elements of an admin page. Each element
// names its configuration (window.appConfig[appConfigId]) and, for the kinds
// that hold a value, its state member (stateName). Markup comes from the
// x-templates of index_vue_templates.html; the actions run through class.js.
'use strict';

const appRuntime = {
  state() {
    return window.appGlobalState;
  },
  isDev() {
    return window.actionRunner.isDev();
  },
  // A page script function that throws must not take the component down.
  // Calls made while rendering depend on the runner's change counter too.
  call(fn, fallback, ...args) {
    if (typeof fn !== 'function') return fallback;
    void window.actionRunner.changes.count;
    try {
      return fn(...args);
    } catch (e) {
      console.error('page script failed:', e);
      return fallback;
    }
  },
  toInt(value) {
    const n = Math.trunc(Number(value));
    return Number.isFinite(n) ? n : 0;
  },
  // Up to five page numbers around the current one.
  pageNumbers(currentPage, itemsCount, itemsPerPage) {
    const current = appRuntime.toInt(currentPage);
    const perPage = Math.max(1, appRuntime.toInt(itemsPerPage));
    const count = Math.ceil(appRuntime.toInt(itemsCount) / perPage);
    const pages = [];
    if (current > 2) pages.push(current - 2, current - 1);
    else if (current === 2) pages.push(1);
    pages.push(current);
    if (current + 2 <= count) pages.push(current + 1, current + 2);
    else if (current + 1 === count) pages.push(current + 1);
    for (let next = pages[pages.length - 1] + 1; pages.length < 5 && next <= count; ++next) pages.push(next);
    return {pages, count};
  },
  openModals: 0,
};

// What every element shares: its configuration, visibility and reloads.
const componentBase = {
  props: {
    appConfigId: {type: String, required: true},
    stateName: {type: String, default: ''},
  },
  data() {
    return {redraw: 0};
  },
  computed: {
    config() {
      return window.appConfig[this.appConfigId] || {actions: {}};
    },
    componentId() {
      return this.config.componentId;
    },
  },
  created() {
    if (!window.appConfig[this.appConfigId]) {
      console.error('no configuration for component', this.appConfigId);
    }
    if (appRuntime.isDev()) console.log('component', this.appConfigId, this.config);
    this.reloadListener = (event) => {
      if (event && event.component === this.componentId) this.reload();
    };
    this.$root.$on('reload', this.reloadListener);
  },
  beforeDestroy() {
    this.$root.$off('reload', this.reloadListener);
  },
  methods: {
    isVisible() {
      return !!appRuntime.call(this.config.visibilityCondition, true, appRuntime.state());
    },
    labelText() {
      return this.label || appRuntime.call(this.config.label, '') || '';
    },
    fullRun(event, hasSuccess, hasError, hasFinally) {
      return fullRun(this.appConfigId, event, hasSuccess, hasError, hasFinally);
    },
    set(key, value) {
      window.actionRunner.store(key, value);
    },
    // Kinds without reload behaviour of their own are redrawn.
    reload() {
      this.redraw += 1;
    },
  },
};

Vue.component('form-button', {
  mixins: [componentBase],
  template: '#form-button-template',
  props: {label: String, className: {type: String, default: 'btn btn-success'}},
  methods: {
    isActive() {
      return !!appRuntime.call(this.config.btnActive, true, appRuntime.state());
    },
    click() {
      if (!this.isVisible()) return;
      const question = appRuntime.call(this.config.confirmation, '');
      if (question && !window.confirm(question)) return;
      this.fullRun('onClick', true, true, true);
    },
    reload() {},
  },
});

Vue.component('form-checkbox', {
  mixins: [componentBase],
  template: '#form-checkbox-template',
  props: {label: String},
  created() {
    // The page script writes the initial value under the id; the box keeps its
    // live value under the id followed by "Checked".
    const key = this.checkedKey;
    if (this.state()[key] === undefined) this.set(key, this.state()[this.stateName] === true);
  },
  computed: {
    checkedKey() {
      return this.stateName + 'Checked';
    },
    checked: {
      get() {
        return this.state()[this.checkedKey] === true;
      },
      set(value) {
        this.set(this.checkedKey, value);
      },
    },
  },
  methods: {
    isActive() {
      return !!appRuntime.call(this.config.active, true, appRuntime.state());
    },
    click() {
      if (this.isVisible()) this.fullRun('onClick', true, true, true);
    },
    reload() {},
  },
});

const textField = {
  mixins: [componentBase],
  props: {label: String},
  computed: {
    attributes() {
      const a = this.config.attributes;
      return a && typeof a === 'object' ? a : {};
    },
    value() {
      const v = this.state()[this.stateName];
      return v === undefined || v === null ? '' : v;
    },
  },
  methods: {
    changed(event) {
      this.set(this.stateName, event.target.value);
      this.fullRun('onChange', false, false, false);
    },
    focused() {
      this.fullRun('onFocus', false, false, true);
    },
  },
};

Vue.component('form-input', {mixins: [textField], template: '#form-input-template'});

Vue.component('form-textarea', {
  mixins: [textField],
  template: '#form-textarea-template',
  props: {rows: {type: [String, Number], default: 10}, cols: {type: [String, Number], default: 30}},
});

Vue.component('form-select', {
  mixins: [componentBase],
  template: '#form-select-template',
  props: {label: String, dataKeyName: String},
  data() {
    return {loaded: false};
  },
  mounted() {
    this.load();
  },
  computed: {
    options() {
      const rows = this.state()[this.dataKeyName];
      const valueKey = this.config.valueKeyName || 'value';
      const labelKey = this.config.labelKeyName || 'label';
      if (!Array.isArray(rows)) return [];
      return rows.map((row) => ({value: row ? row[valueKey] : undefined, text: row ? row[labelKey] : ''}));
    },
    selectedIndex() {
      const current = this.state()[this.stateName];
      return this.options.findIndex((o) => o.value === current);
    },
  },
  methods: {
    load() {
      if (!this.isVisible()) return;
      this.fullRun('onInit', true, true, true).then(() => {
        this.loaded = true;
      });
    },
    reload() {
      this.load();
    },
    selected(event) {
      const option = this.options[Number(event.target.value)];
      if (!this.loaded || !option) {
        // Not taken: show the state's selection again.
        this.redraw += 1;
        return;
      }
      this.set(this.stateName, option.value);
      this.fullRun('onSelect', true, true, true);
    },
  },
});

Vue.component('dynamic-table', {
  mixins: [componentBase],
  template: '#dynamic-table-template',
  props: {dataKeyName: String, errorDataKeyName: String, selectedRowKeyName: String, serverPagination: String},
  mounted() {
    this.load();
  },
  computed: {
    rows() {
      const rows = this.state()[this.dataKeyName];
      return Array.isArray(rows) ? rows : [];
    },
    selectedRow() {
      return this.state()[this.selectedRowKeyName];
    },
    multiSelect() {
      return this.config.multiSelect === true;
    },
  },
  methods: {
    load() {
      this.fullRun('onInit', true, true, true).then(() => {
        const rows = this.rows;
        const chosen = appRuntime.call(this.config.defaultRowsSelector, [], rows, appRuntime.state());
        if (Array.isArray(chosen) && chosen.length > 0) {
          this.set(this.selectedRowKeyName, chosen[0]);
          if (this.multiSelect) chosen.forEach((row) => row && this.$set(row, 'internalFieldRowSelected', true));
        } else {
          this.set(this.selectedRowKeyName, null);
        }
        if (appRuntime.isDev()) console.log('table', this.componentId, 'loaded', rows.length, 'rows');
        this.fullRun('onRowSelect', false, false, true);
      });
    },
    reload() {
      if (this.isVisible()) this.load();
    },
    selectRow(row) {
      if (row !== this.selectedRow) this.set(this.selectedRowKeyName, row);
      if (this.multiSelect && row) this.$set(row, 'internalFieldRowSelected', !row.internalFieldRowSelected);
      this.fullRun('onRowSelect', false, false, true);
    },
    isSelected(row) {
      return row === this.selectedRow;
    },
  },
});

Vue.component('details-table', {
  mixins: [componentBase],
  template: '#details-table-template',
  props: {dataKeyName: String, errorDataKeyName: String},
  data() {
    return {loaded: false};
  },
  mounted() {
    if (this.isVisible()) this.load();
  },
  computed: {
    row() {
      const row = this.state()[this.dataKeyName];
      return row === undefined ? null : row;
    },
    rows() {
      return this.loaded && this.row !== null ? [this.row] : [];
    },
    error() {
      return this.state()[this.errorDataKeyName];
    },
  },
  methods: {
    load() {
      this.fullRun('onInit', true, true, true).then(() => {
        this.loaded = true;
      });
    },
    reload() {
      this.load();
    },
  },
});

Vue.component('modal', {
  mixins: [componentBase],
  template: '#modal-template',
  created() {
    // The open flag lives in `internal`; the state member of the same name
    // reads and writes it, so a page script opens the dialog by setting it.
    const key = this.visibleKey;
    const state = this.state();
    const descriptor = Object.getOwnPropertyDescriptor(state, key);
    const internalStore = this.$root.internal || window.internal;
    if (!descriptor || !descriptor.get || !descriptor.get.backedByInternal) {
      const initial = descriptor && !descriptor.get ? descriptor.value === true : internalStore[key] === true;
      this.$set(internalStore, key, initial);
      const get = () => internalStore[key];
      get.backedByInternal = true;
      Object.defineProperty(state, key, {
        configurable: true,
        enumerable: true,
        get,
        set: (value) => {
          internalStore[key] = value === true;
        },
      });
    }
  },
  mounted() {
    this.fullRun('onInit', true, true, true);
  },
  beforeDestroy() {
    this.cover(false);
  },
  watch: {
    open: {
      immediate: true,
      handler(now) {
        this.cover(now);
      },
    },
  },
  computed: {
    visibleKey() {
      return this.config.componentId + 'Visible';
    },
    open() {
      return this.state()[this.visibleKey] === true;
    },
    title() {
      return this.config.title || 'Modal window';
    },
    dialogStyle() {
      const width = appRuntime.toInt(this.config.width) || 1000;
      return {width: width + 200 + 'px', maxWidth: 'calc(100vw - 20px)'};
    },
    // The frame adds 100 pixels of height around the body.
    contentStyle() {
      const height = appRuntime.toInt(this.config.height) || 1000;
      return {height: height + 100 + 'px'};
    },
  },
  methods: {
    close() {
      this.state()[this.visibleKey] = false;
    },
    // The page's cover shows while any dialog is open.
    cover(open) {
      if (open === !!this.covering) return;
      this.covering = open;
      appRuntime.openModals += open ? 1 : -1;
      const cover = document.getElementById('cover-background');
      if (cover) cover.classList.toggle('visible', appRuntime.openModals > 0);
    },
    reload() {
      this.fullRun('onInit', true, true, true);
    },
  },
});

Vue.component('pagination', {
  mixins: [componentBase],
  template: '#pagination-template',
  computed: {
    numbers() {
      const s = this.state();
      const c = this.config;
      const result = appRuntime.pageNumbers(
        s[c.currentPageDataKeyName],
        s[c.itemsCountDataKeyName],
        s[c.itemsPerPageDataKeyName],
      );
      if (appRuntime.isDev()) console.log('pagination', this.componentId, result);
      return result;
    },
    current() {
      return appRuntime.toInt(this.state()[this.config.currentPageDataKeyName]);
    },
  },
  methods: {
    isActive() {
      return !!appRuntime.call(this.config.active, true, appRuntime.state());
    },
    go(page) {
      if (!this.isActive()) return;
      this.set(this.config.currentPageDataKeyName, page);
      if (this.isVisible()) this.fullRun('onClick', true, true, true);
    },
  },
});

Vue.component('markdown', {
  mixins: [componentBase],
  template: '#markdown-template',
  computed: {
    // The content comes from the project's own page files, like "html" components.
    rendered() {
      if (typeof showdown === 'undefined') return null;
      // The server wraps the text in an element that the UI framework leaves
      // uncompiled, so the text is read from the slot's nodes at any depth.
      const text = (n) => n.text || (n.children || []).map(text).join('') || (n.elm && n.elm.textContent) || '';
      const source = (this.$slots.default || []).map(text).join('');
      // The content is text: markup in it is shown, never made into elements.
      return new showdown.Converter().makeHtml(source.replace(/&/g, '&amp;').replace(/</g, '&lt;'));
    },
  },
});

Vue.component('html-tag', {mixins: [componentBase], template: '#html-tag-template'});

window.appRuntime = appRuntime;
