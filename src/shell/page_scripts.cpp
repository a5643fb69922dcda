/*
 * Holds the JavaScript that gives pages a command bridge, link opening and dialogs, and fills a
 * call token into script text. The bridge installs window.__LUMDRA_IPC__, whose invoke posts a
 * command to the page's own origin and whose listeners are fed through __emit. The opener and
 * dialog scripts look that object up at each click or call, so they may run before the bridge
 * does, but they reach the core only once it is there.
 */
#include "shell/page_scripts.hpp"

namespace lumdra::shell {

namespace {

// A second run in the same window returns at once, so the first run's listeners and ids survive.
// fetch is bound because it throws when called without its window. settle goes by the reply's ok
// field, not the HTTP status: {ok: true, value: 5} resolves to 5, a missing value becomes null,
// {ok: false, value: 'x'} rejects with 'x', and other shapes reject as malformed. Arguments that
// cannot be serialized, such as a cyclic object, give a rejected promise instead of a throw.
constexpr std::string_view kBridge = R"BRIDGE_JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__LUMDRA_IPC__')) return;

  // Taken now, so that page code cannot stand between the page and the core.
  // A call is a POST to the pages' own origin, answered by the window.
  const send = typeof window.fetch === 'function' ? window.fetch.bind(window) : undefined;
  const bodyText = window.Response ? window.Response.prototype.text : undefined;
  const endpoint = new URL('/__lumdra/invoke', window.location.href).href;
  const token = '__LUMDRA_CALL_TOKEN__';
  const listeners = new Map();
  let nextId = 1;

  const reason = (error) => (error instanceof Error ? error.message : String(error));

  const settle = (reply) => {
    let parsed = reply;
    if (typeof reply === 'string') {
      try {
        parsed = JSON.parse(reply);
      } catch (error) {
        throw 'IPC reply malformed';
      }
    }
    if (parsed !== null && typeof parsed === 'object') {
      if (parsed.ok === true) return parsed.value === undefined ? null : parsed.value;
      if (parsed.ok === false) throw parsed.value;
    }
    throw 'IPC reply malformed';
  };

  const invoke = (cmd, args) => {
    if (!send || !bodyText) return Promise.reject('IPC bridge unavailable');
    let sent;
    try {
      const body = JSON.stringify({ cmd: String(cmd), args: args == null ? {} : args });
      sent = send(endpoint, { method: 'POST', body, headers: { 'Content-Type': 'application/json', 'X-Lumdra-Call': token }, cache: 'no-store' });
    } catch (error) {
      return Promise.reject(reason(error));
    }
    // A call cut off (the page leaving) fails as the test host's transport does.
    return Promise.resolve(sent).then(
      (response) => Promise.resolve(bodyText.call(response)).then(settle),
      (error) => {
        throw 'IPC request failed: ' + reason(error);
      },
    );
  };

  const listen = (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('listener must be a function');
    const name = String(event);
    const id = nextId++;
    let list = listeners.get(name);
    if (!list) listeners.set(name, (list = new Map()));
    list.set(id, handler);
    return id;
  };

  const unlisten = (event, id) => {
    const name = String(event);
    const list = listeners.get(name);
    if (!list) return;
    list.delete(id);
    if (list.size === 0) listeners.delete(name);
  };

  // Listeners added during a delivery wait for the next event; listeners
  // removed during it are skipped.
  const emit = (event, payload) => {
    const name = String(event);
    const list = listeners.get(name);
    if (!list) return;
    for (const [id, handler] of Array.from(list)) {
      if (!list.has(id)) continue;
      try {
        handler({ event: name, payload, id });
      } catch (error) {
        console.error('[lumdra] listener of "' + name + '" failed:', error);
      }
    }
  };

  Object.defineProperty(window, '__LUMDRA_IPC__', {
    value: Object.freeze({ transport: 'webkit', invoke, listen, unlisten, __emit: emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)BRIDGE_JS";

// A clicked text node is swapped for its parent first, as it has no closest(). Links without
// target _blank, Ctrl or Shift stay with the web view. href is resolved against the base URI
// before the scheme test, so a relative link on a lumdra: page is left alone. The bridge is
// checked before preventDefault, so a click keeps its default action when there is none.
constexpr std::string_view kOpener = R"OPENER_JS((() => {
  'use strict';
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];

  // On the window in the bubble phase: the page's own handlers have run, so
  // a link handler that called preventDefault keeps its click.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    let start = event.target;
    if (start && start.nodeType === 3) start = start.parentElement;
    const link = start && typeof start.closest === 'function' ? start.closest('a') : null;
    if (!link) return;
    if (link.getAttribute('target') !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    const href = link.getAttribute('href');
    if (href === null) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch (error) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    const ipc = window.__LUMDRA_IPC__;
    if (!ipc) return;
    event.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => {
      console.error('[lumdra] open_url failed:', error);
    });
  });
})();
)OPENER_JS";

// alert returns without waiting for the dialog, so the code after it runs on. Callers of confirm
// must await it, since the promise itself is truthy even when the user declines. alert() shows an
// empty text, but alert(null) shows "null".
constexpr std::string_view kDialog = R"DIALOG_JS((() => {
  'use strict';
  // alert() and confirm() without an argument show an empty text.
  const text = (value) => (value === undefined ? '' : String(value));
  const invoke = (cmd, args) => {
    const ipc = window.__LUMDRA_IPC__;
    return ipc ? ipc.invoke(cmd, args) : Promise.reject('IPC bridge unavailable');
  };

  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: text(message) }).catch((error) => {
      console.error('[lumdra] alert failed:', error);
    });
  };

  // Answers with a promise of the user's choice, not with a boolean.
  window.confirm = (message) => invoke('plugin:dialog|confirm', { message: text(message) });
})();
)DIALOG_JS";

}  // namespace

std::string_view bridge_script() { return kBridge; }

std::string with_call_token(std::string scripts, std::string_view token) {
  // The search goes on behind the inserted token: with a mark at 10 and a token of 32 characters
  // it resumes at 42. A token that held the mark itself would thus not be replaced again, and the
  // loop ends.
  for (std::size_t at = scripts.find(kCallTokenMark); at != std::string::npos;
       at = scripts.find(kCallTokenMark, at + token.size())) {
    scripts.replace(at, kCallTokenMark.size(), token);
  }
  return scripts;
}

std::string_view opener_page_script() { return kOpener; }

// Like the other two script getters, this returns a view of a string literal, valid for the whole
// run.
std::string_view dialog_page_script() { return kDialog; }

}  // namespace lumdra::shell
