/*
 * Supplies the script that links a page to the host. Each call gets a rising id and a promise kept
 * in a map until the answer event with the same id settles and removes it; events from the host go
 * to the handlers registered under their name.
 */
#include "platform/bridge_script.h"

namespace platform {

// A second run returns at once, so pending calls and listeners survive. Undefined args become {}
// and an undefined payload null, as JSON.stringify would drop the key. _receive walks a copy of
// the list, so a handler may unsubscribe during delivery, and its exception is rethrown from a
// timer to let the remaining handlers run.
const char* const page_bridge = R"JS((function () {
  if (window.taviHost) return;
  var pending = new Map(), handlers = new Map(), seq = 0;
  function send(message) {
    return new Promise(function (resolve, reject) {
      var id = ++seq, text;
      try { text = JSON.stringify({ id: id, message: message }); } catch (e) { return reject(String(e && e.message || e)); }
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent("tavi-bridge-call", { detail: text }));
    });
  }
  document.addEventListener("tavi-bridge-answer", function (e) {
    var a;
    try { a = JSON.parse(e.detail); } catch (_) { return; }
    var p = a && pending.get(a.id);
    if (!p) return;
    pending.delete(a.id);
    if ("error" in a) p.reject(a.error); else p.resolve(a.value);
  });
  var host = {
    invoke: function (command, args) { return send({ cmd: String(command), args: args === undefined ? {} : args }); },
    emit: function (target, event, payload) { return send({ emit: { target: String(target), event: String(event), payload: payload === undefined ? null : payload } }); },
    listen: function (event, handler) {
      var list = handlers.get(event) || [];
      list.push(handler);
      handlers.set(event, list);
      return Promise.resolve(function () { var l = handlers.get(event) || []; var i = l.indexOf(handler); if (i >= 0) l.splice(i, 1); });
    },
    _receive: function (event, payload) {
      (handlers.get(event) || []).slice().forEach(function (h) {
        try { h({ event: event, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  };
  Object.defineProperty(window, "taviHost", { value: Object.freeze(host), writable: false, configurable: false });
})())JS";

}  // namespace platform
