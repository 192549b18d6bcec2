/*
 * Builds the JavaScript placed into each page: bridge_script fills kBridge's four placeholders
 * with the request header's opening, the byte-transfer address, the size threshold and the window
 * label. Run in a page, the script installs a frozen, read-only window.__TAVRIN__ once, returning
 * early if it already exists. Each call posts a header line, a newline and the payload JSON
 * through the tavrin message handler; byte values at or above the threshold first get room through
 * a "room" request, are POSTed under tickets, and travel as the tokens that come back.
 * deliver_event_script hands events to the handlers that listen registered.
 */
#include "platform/desktop/bridge_script.h"

#include "platform/core/json.h"
#include "platform/desktop/config.h"
#include "platform/desktop/reply.h"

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
  // Large byte answers and arguments travel apart from the message, through
  // one-shot addresses of the application origin, once the host has room for
  // them.
  const BYTES_ADDRESS = __BYTES_ADDRESS__;
  const BYTES_APART = __BYTES_APART__;
  const channel = window.webkit.messageHandlers.tavrin;
  const post = channel.postMessage.bind(channel);
  const fetchFrom = window.fetch.bind(window);
  const later = window.setTimeout.bind(window);
  const clearLater = window.clearTimeout.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const assign = Object.assign;
  const keysOf = Object.keys;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const PlainArray = Array;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const listeners = new Map();
  let nextListener = 1;

  const toBytes = (value) => {
    if (value instanceof Buffer) return new Bytes(value);
    if (isView(value)) return new Bytes(value.buffer, value.byteOffset, value.byteLength);
    return null;
  };
  // The block that large Arrays are copied into stays for the next one until
  // a second after its last use: filling fresh memory costs more than the
  // copy itself. A block is out of the spare while its bytes are being sent.
  let spare = null;
  let spareTimer = 0;
  const takeBlock = (n) => {
    if (spare !== null && spare.length >= n) {
      const block = spare;
      spare = null;
      return block;
    }
    return new Bytes(n);
  };
  const giveBack = (block) => {
    if (spare === null || spare.length < block.length) spare = block;
    clearLater(spareTimer);
    spareTimer = later(() => { spare = null; }, 1000);
  };
  // A large plain Array travels as bytes when every element is a byte value.
  const isByte = (v) => typeof v === 'number' && v >= 0 && v <= 255 && (v | 0) === v;
  const isLargeByteArray = (value) => {
    if (!isArray(value) || value.length < BYTES_APART) return false;
    for (let i = 0, n = value.length; i < n; i++) if (!isByte(value[i])) return false;
    return true;
  };
  // Its bytes, in a block taken for them, to be given back once sent.
  const arrayAsBytes = (value) => {
    const n = value.length;
    const block = takeBlock(n);
    for (let i = 0; i < n; i++) {
      const v = value[i];
      if (!isByte(v)) {
        giveBack(block);
        throw 'the bytes of the request changed while they were sent';
      }
      block[i] = v;
    }
    return { block, bytes: new Bytes(block.buffer, 0, n) };
  };
  // An Array of the right length filled by index: the fastest way to build one.
  const toPlainArray = (bytes) => {
    const n = bytes.length;
    const out = new PlainArray(n);
    for (let i = 0; i < n; i++) out[i] = bytes[i];
    return out;
  };
  const errorText = (error) => (error && typeof error.message === 'string') ? error.message : toText(error);

  // Room for the large bytes of one call, asked for all at once before any
  // is sent, so that no call waits for room that its own bytes hold: one
  // ticket a transfer, answered once the host has room for them.
  async function askRoom(sizes) {
    let reply;
    try {
      reply = await post(HEADER_START + '""' + ',"kind":"room"}\n' + stringify(sizes));
    } catch (error) {
      throw errorText(error);
    }
    return parse(reply);
  }
  // The token that the bytes posted under a ticket are kept under.
  async function sendApart(ticket, bytes) {
    let response;
    try {
      response = await fetchFrom(BYTES_ADDRESS + ticket, { method: 'POST', body: bytes, cache: 'no-store' });
    } catch (error) {
      throw 'the request\'s bytes could not be sent';
    }
    if (!response.ok) {
      // A refusal says why.
      let why = '';
      try { why = await response.text(); } catch (error) { why = ''; }
      throw why || 'the request\'s bytes could not be sent';
    }
    return response.text();
  }
  // The answer's Array is made while its bytes arrive, and filled once they
  // are in.
  async function fetchApart(token, length) {
    let arriving;
    try {
      const response = await fetchFrom(BYTES_ADDRESS + token, { cache: 'no-store' });
      if (!response.ok) throw response.status;
      arriving = response.arrayBuffer();
    } catch (error) {
      throw 'the answer\'s bytes were no longer kept: the page was too slow to fetch them ' +
          '(they are kept for 15 seconds after the page\'s last transfer)';
    }
    const out = new PlainArray(length);
    for (let i = 0; i < length; i++) out[i] = 0;
    const bytes = new Bytes(await arriving);
    if (bytes.length !== length) throw 'the answer\'s bytes did not arrive whole';
    for (let i = 0; i < length; i++) out[i] = bytes[i];
    return out;
  }

  async function call(command, args) {
    let kind = '"json"';
    let apart = '';
    let payload;
    const bytes = toBytes(args);
    if (bytes) {
      kind = '"raw"';
      if (bytes.length >= BYTES_APART) {
        const tickets = await askRoom([bytes.length]);
        apart = ',"body":' + stringify(await sendApart(tickets[0], bytes));
        payload = '';
      } else {
        payload = stringify(toPlainArray(bytes));
      }
    } else if (args !== null && typeof args === 'object' && !isArray(args)) {
      // Byte values of the arguments' own keys: typed arrays and buffers go as
      // Arrays, large ones (and large Arrays of bytes) apart from the text.
      let copy = null;
      const large = [];
      const sizes = [];
      for (const key of keysOf(args)) {
        const value = args[key];
        const own = toBytes(value);
        if (!own && !isLargeByteArray(value)) continue;
        if (copy === null) copy = assign({}, args);
        if (own && own.length < BYTES_APART) {
          copy[key] = toPlainArray(own);
          continue;
        }
        large.push({ key, own, value });
        sizes.push(own ? own.length : value.length);
        copy[key] = null;
      }
      if (large.length > 0) {
        const tickets = await askRoom(sizes);
        const sent = [];
        for (let i = 0; i < large.length; i++) {
          const item = large[i];
          // A large Array is copied only now, once there is room for it.
          const copied = item.own ? null : arrayAsBytes(item.value);
          let token;
          try {
            token = await sendApart(tickets[i], item.own || copied.bytes);
          } finally {
            if (copied) giveBack(copied.block);
          }
          sent.push([item.key, token]);
        }
        apart = ',"bytes":' + stringify(sent);
      }
      payload = stringify(copy === null ? args : copy);
    } else {
      payload = args === undefined ? '{}' : stringify(args);
    }
    // Built from strings alone: no object of the page's prototypes holds the key.
    const header = HEADER_START + stringify(toText(command)) + ',"kind":' + kind + apart + '}';
    let reply;
    try {
      reply = await post(header + '\n' + payload);
    } catch (error) {
      throw errorText(error);
    }
    // JSON text never starts with "#": such a reply gives the length of bytes
    // kept apart and their token ("#<length>:<token>").
    if (reply.length > 0 && reply[0] === '#') {
      const colon = reply.indexOf(':');
      return fetchApart(reply.substring(colon + 1), +reply.substring(1, colon));
    }
    return parse(reply);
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

// Replaces only the first match and leaves the text as it was when there is none, so a placeholder
// that is absent is not reported.
std::string replace_once(std::string text, std::string_view what, std::string_view with) {
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

}  // namespace

// With key k the opening is {"key":"k","cmd": and the script completes it for each call, e.g.
// {"key":"k","cmd":"save","kind":"json"} for plain arguments, "kind":"raw" with a "body" token for
// bytes sent apart, or a "bytes" list of [key, token] pairs for an object's large byte values. A
// room request uses the empty command and kind "room", with the list of sizes as its payload.
std::string bridge_script(std::string_view invoke_key, std::string_view window_label) {
  // The header's opening, up to the command name, as a script string literal.
  const std::string header_start = "{\"key\":" + json_quote(invoke_key) + ",\"cmd\":";
  // Quoted a second time: the first json_quote made the key a string inside the header, and this
  // one turns the whole opening into a string literal that the script keeps in HEADER_START and
  // concatenates onto.
  auto script = replace_once(std::string(kBridge), "__HEADER_START__", json_quote(header_start));
  // The script appends a ticket to this address to POST bytes and a token to GET an answer's
  // bytes; a reply "#5:t" makes it GET this address plus t and expect exactly 5 bytes, returned as
  // a plain Array. A refused POST's body text becomes the call's error.
  script = replace_once(std::move(script), "__BYTES_ADDRESS__",
                        json_quote(std::string(kAppOrigin) + std::string(kBytesApartPath)));
  // Inserted as a bare decimal number. A typed array or ArrayBuffer, at top level or as an
  // object's own value, shorter than this goes inline as a JSON array of byte numbers; one of this
  // byte length or more, or a plain Array of at least this many byte values held in an object's
  // own key, is sent apart.
  script = replace_once(std::move(script), "__BYTES_APART__", std::to_string(kBytesApartMin));
  // Quoted so that any label, including one with quotes or backslashes, becomes a string literal,
  // which the page reads back as __TAVRIN__.label.
  return replace_once(std::move(script), "__LABEL__", json_quote(window_label));
}

// payload_json is pasted in unquoted, so it must already be one JSON value: event "saved" with
// payload {"n":1} gives window.__TAVRIN__ && window.__TAVRIN__.deliver("saved", {"n":1}); The &&
// makes the script do nothing on a page where the bridge was never installed, and deliver ignores
// an event that has no listener there.
std::string deliver_event_script(std::string_view event, std::string_view payload_json) {
  // deliver walks a copy of the handler list, so a handler that unlistens during delivery does not
  // disturb the loop, and a handler's exception is logged to the console instead of stopping the
  // rest.
  return "window.__TAVRIN__ && window.__TAVRIN__.deliver(" + json_quote(event) + ", " +
         std::string(payload_json) + ");";
}

}  // namespace tavrin::desktop
