#include "platform/desktop/bridge_script.h"

#include "platform/core/json.h"

namespace tavrin::desktop {
namespace {

// The request is a header line (key, command, payload kind) followed by the
// payload's JSON text, so that the host never parses a large payload twice.
constexpr std::string_view kBridge = R"JS((() => {
  'use strict';
  if (window.__TAVRIN__) return;
  // Everything a request passes through is taken now, before any page script
  // runs, and kept here: a page that later replaces postMessage, JSON or
  // String never sees the header that carries the invoke key.
  const HEADER_START = __HEADER_START__;
  const LABEL = __LABEL__;
  const channel = window.webkit.messageHandlers.tavrin;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const listeners = new Map();
  let nextListener = 1;

  const toBytes = (value) => {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  };

  function call(command, args) {
    const bytes = toBytes(args);
    // Built from strings alone: no object of the page's prototypes holds the key.
    const header = HEADER_START + stringify(toText(command)) + (bytes ? ',"kind":"raw"}' : ',"kind":"json"}');
    const payload = bytes ? stringify(Array.from(bytes)) : (args === undefined ? '{}' : stringify(args));
    return post(header + '\n' + payload).then(
      (reply) => parse(reply),
      (error) => { throw (error && typeof error.message === 'string') ? error.message : toText(error); });
  }

  const shell = (operation, args) => call('shell:' + operation, args === undefined ? {} : args);

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    event = String(event);
    const id = nextListener++;
    await shell('event.listen', { event });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => unlisten(event, id);
  }

  function unlisten(event, id) {
    const handlers = listeners.get(event);
    if (!handlers || !handlers.delete(id)) return Promise.resolve();
    if (handlers.size === 0) listeners.delete(event);
    return shell('event.unlisten', { event });
  }

  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  }

  const bridge = Object.freeze({
    label: LABEL,
    invoke: (command, args) => call(command, args),
    listen,
    emit: (event, payload) => shell('event.emit', { event: String(event), payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) => shell('event.emit_to', { target: String(target), event: String(event), payload: payload === undefined ? null : payload }),
    shell,
    deliver,
  });
  Object.defineProperty(window, '__TAVRIN__', { value: bridge, writable: false, configurable: false, enumerable: false });
})();
)JS";

std::string replace_once(std::string text, std::string_view what, std::string_view with) {
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

}  // namespace

std::string bridge_script(std::string_view invoke_key, std::string_view window_label) {
  // The header's opening, up to the command name, as a script string literal.
  const std::string header_start = "{\"key\":" + json_quote(invoke_key) + ",\"cmd\":";
  auto script = replace_once(std::string(kBridge), "__HEADER_START__", json_quote(header_start));
  return replace_once(std::move(script), "__LABEL__", json_quote(window_label));
}

std::string deliver_event_script(std::string_view event, std::string_view payload_json) {
  return "window.__TAVRIN__ && window.__TAVRIN__.deliver(" + json_quote(event) + ", " +
         std::string(payload_json) + ");";
}

}  // namespace tavrin::desktop
