// The action runner of the admin pages: runs the action lists that the page
// script puts into window.appConfig[id].actions, posts queries to the server's
// run-query endpoint and stores what comes back in window.appGlobalState.
// Plain ES2017, no build step; loaded before app.js.
'use strict';

class ActionRunner {
  constructor() {
    this.runQueryPath = '/run-query/';
    // Page scripts may add state members the UI framework cannot see being
    // added; components that evaluate page scripts also read this counter,
    // which moves after every script action, so they are evaluated again.
    this.changes = typeof Vue !== 'undefined' && Vue.observable ? Vue.observable({count: 0}) : {count: 0};
  }

  touch() {
    this.changes.count += 1;
  }

  get state() {
    return window.appGlobalState;
  }

  get config() {
    return window.appConfig || {};
  }

  isDev() {
    return !!(this.state && this.state.isDevEnv === true);
  }

  debug(...args) {
    if (this.isDev()) console.log(...args);
  }

  alert(text) {
    if (this.isDev()) window.alert(text);
  }

  // Stores a member so that the UI sees it even when the page script never
  // declared it.
  store(key, value) {
    if (typeof key !== 'string' || key === '') return;
    const state = this.state;
    if (typeof Vue !== 'undefined' && !(key in state)) {
      Vue.set(state, key, value);
    } else {
      state[key] = value;
    }
  }

  // Settles when every query started by the event has settled; resolves with
  // their outcomes ({status: 'fulfilled'|'rejected', ...}).
  run(id, type) {
    const component = this.config[id];
    const actions = component && component.actions && Array.isArray(component.actions[type]) ? component.actions[type] : [];
    this.debug('run', id, type, actions);
    const queries = [];
    for (const action of actions) {
      switch (action && action.type) {
        case 'query': {
          const started = this.runQuery(action);
          if (started) queries.push(started);
          break;
        }
        case 'static-data':
          this.store(action.dataKey, action.data);
          break;
        case 'notification':
          console.log(action.message);
          break;
        case 'javascript':
          try {
            action.javascript(this.state);
          } catch (e) {
            console.error('javascript action of', id, type, 'failed:', e);
          }
          this.touch();
          break;
        case 'reload':
          this.reload(action.component);
          break;
        default:
          this.alert('COMPONENT ' + JSON.stringify(action) + ' was not found');
      }
    }
    return ActionRunner.settled(queries);
  }

  // Promise.allSettled, which ES2017 lacks.
  static settled(promises) {
    return Promise.all(
      promises.map((p) =>
        p.then(
          (value) => ({status: 'fulfilled', value}),
          (reason) => ({status: 'rejected', reason}),
        ),
      ),
    );
  }

  // Runs an event, then its "Error"/"Success" follow-ups and its "Finally"
  // one once its queries have settled. Follow-ups get no follow-ups of their own.
  fullRun(id, actionName, hasSuccess, hasError, hasFinally) {
    const done = this.run(id, actionName);
    done.then((outcomes) => {
      if (hasSuccess) {
        if (hasError && outcomes.some((o) => o.status === 'rejected')) this.run(id, actionName + 'Error');
        if (outcomes.some((o) => o.status === 'fulfilled')) this.run(id, actionName + 'Success');
      }
      if (hasFinally) this.run(id, actionName + 'Finally');
    });
    return done;
  }

  reload(componentId) {
    const known = Object.keys(this.config).some((key) => this.config[key] && this.config[key].componentId === componentId);
    if (!known) {
      this.alert('Component ' + componentId + ' was not found. Cannot reload it');
      return;
    }
    if (window.vueApp) window.vueApp.$emit('reload', {component: componentId});
  }

  // Starts one query action; undefined when its isRunnable says no.
  runQuery(action) {
    const state = this.state;
    let runnable;
    try {
      runnable = typeof action.isRunnable === 'function' ? action.isRunnable(state) : true;
    } catch (e) {
      console.error('isRunnable of query', action.query, 'failed:', e);
      runnable = false;
    }
    this.debug('check query', action.query, runnable);
    if (!runnable) return undefined;
    let params;
    try {
      params = typeof action.params === 'function' ? action.params(state) : {};
    } catch (e) {
      return this.fail(action, e);
    }
    this.debug('run query', action.query, params);
    const token = typeof csrfToken !== 'undefined' ? csrfToken : '';
    return axios
      .post(this.runQueryPath + encodeURIComponent(action.query), {data: params}, {headers: {csrf_token: token}})
      .then((response) => {
        if (typeof action.processResponse === 'function') action.processResponse(response, state);
        if (typeof action.isErrorResponse === 'function' && action.isErrorResponse(response)) {
          this.store(action.errorResponseDataKey, response);
          this.store(action.successResponseDataKey, null);
          return Promise.reject(response);
        }
        const value =
          typeof action.extractResponseData === 'function' ? action.extractResponseData(response) : response.data;
        this.store(action.successResponseDataKey, value);
        this.store(action.errorResponseDataKey, null);
        return value;
      })
      .catch((failure) => this.fail(action, failure));
  }

  fail(action, failure) {
    this.debug('query', action.query, 'rejected', failure);
    this.store(action.errorResponseDataKey, failure);
    this.store(action.successResponseDataKey, null);
    return Promise.reject(failure);
  }
}

window.actionRunner = new ActionRunner();

function run(id, type) {
  return window.actionRunner.run(id, type);
}

function fullRun(id, actionName, hasSuccess, hasError, hasFinally) {
  return window.actionRunner.fullRun(id, actionName, hasSuccess, hasError, hasFinally);
}
