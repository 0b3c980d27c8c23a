/*
 * Builds the JavaScript that links the page to the host. Calls leave through `send` together with
 * the key, and a reply resolves the promise only when its `ok` is true; otherwise its value is
 * thrown. Arguments pass through JSON first, so a cyclic object rejects before anything is sent.
 * Events come in through `__klarixEmit`, which walks a copy of the listener set: a callback may
 * unsubscribe during delivery, and one that throws does not stop the others.
 */
#include "host/bridge_script.hpp"

#include "core/json.hpp"

namespace klarix::host {

std::string bridge_script(const std::string& key, const std::string& post) {
    // Only the page's own origin gets the bridge: a page reached by following a link inside the
    // window must never see the key.
    static constexpr const char* body = R"JS(
  if (location.protocol !== 'app:' || location.host !== 'localhost') return;
  const listeners = new Map();
  const send = (message) => post(message);
  const bridge = {
    invoke(cmd, args) {
      let plain;
      try {
        plain = JSON.parse(JSON.stringify(args === undefined ? {} : args));
      } catch (error) {
        return Promise.reject(String(error));
      }
      return send({ key, op: 'invoke', cmd: String(cmd), args: plain }).then((reply) => {
        if (reply && reply.ok === true) return reply.value;
        throw reply ? reply.value : 'no reply from the back end';
      });
    },
    listen(event, callback) {
      const entry = { callback };
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(entry);
      return Promise.resolve(() => { set.delete(entry); });
    },
  };
  Object.defineProperty(window, '__KLARIX_BRIDGE__', { value: Object.freeze(bridge) });
  Object.defineProperty(window, '__klarixEmit', {
    value(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        try { entry.callback({ event, payload }); } catch (error) { console.error(error); }
      }
    },
  });
  // The link opener: runs after the page's own handlers, so a click the page cancelled stays
  // cancelled.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(
      (node) => node instanceof Element && node.localName === 'a' && node.hasAttribute('href'));
    if (!anchor) return;
    const target = anchor.getAttribute('target');
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(anchor.href, location.href); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    send({ key, op: 'open_url', url: url.href }).catch(() => {});
  });
)JS";
    // The function wrapper keeps `key` and `post` out of the page's globals and gives the body's
    // early `return` something to return from. The key is written as a JSON string, so its quotes
    // and escapes are right for JavaScript; `post` goes in as code, unquoted, and must be a
    // complete expression.
    return "(() => {\n  const key = " + to_compact(Json(key)) + ";\n  const post = " + post + ";\n" +
           body + "})();\n";
}

}  // namespace klarix::host
