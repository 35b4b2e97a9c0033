// The native end of the page bridge inside the page: runs in an isolated script world of the top
// frame, where no page script and no frame can reach it. It alone holds the invoke key and the
// message handler. The page's world talks to it through events on the shared document whose
// detail is a string (the only kind of value that crosses between the worlds); everything it
// reads from the page is checked here with this world's own builtins, which the page cannot
// replace.
(function () {
  "use strict";
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parvell;
  if (!handler) return;

  var KEY = "__PARVELL_INVOKE_KEY__";
  var INVOKE = "__parvell_invoke__";
  var REPLY = "__parvell_reply__";
  var CALLBACK = "__parvell_callback__";
  var HELLO = "__parvell_hello__";
  var READY = "__parvell_ready__";
  // Far above any real call; a page that sends more gets an error, not a stalled bridge.
  var MAX_CALL = 16 * 1024 * 1024;
  // Every message reaches the native side's main loop in the order it was posted, and a large
  // one takes it a while to take in. Large calls therefore go one after another, at most
  // MAX_LARGE_IN_FLIGHT at a time, so that a small call (a click's) is never queued behind more
  // than those; up to MAX_LARGE_WAITING more wait here, and beyond that are refused.
  var LARGE_CALL = 64 * 1024;
  var MAX_LARGE_IN_FLIGHT = 2;
  var MAX_LARGE_WAITING = 64;
  var largeInFlight = 0;
  var largeWaiting = [];

  var doc = document;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var Event_ = CustomEvent;

  // Names this document for the native side: callbacks meant for it are handed on only while it
  // is the document shown.
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var DOCUMENT = Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join("");

  function send(type, detail) {
    doc.dispatchEvent(new Event_(type, { detail: detail }));
  }

  function answer(id, text) {
    // `text` is the native side's own JSON.
    send(REPLY, id + "\n" + text);
  }

  // What the native side reads first: this bridge's own line, which nothing the page sends can
  // reach into; the page's call follows it, as the page wrote it, and is read on its own.
  var ENVELOPE = stringify({ key: KEY, doc: DOCUMENT }).slice(0, -1) + ',"url":';
  var CALL_ID = /^\d{1,15}$/;
  var lastHref = null;
  var lastEnvelope = "";

  // The envelope names the document's address as it is now (history.pushState changes it).
  function envelope() {
    var href = String(location.href);
    if (href !== lastHref) {
      lastHref = href;
      lastEnvelope = ENVELOPE + stringify(href) + "}\n";
    }
    return lastEnvelope;
  }

  // A call is its number, a line feed and the call's JSON text.
  doc.addEventListener(INVOKE, function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var newline = detail.indexOf("\n");
    if (newline < 0 || !CALL_ID.test(detail.slice(0, newline))) return;
    var id = detail.slice(0, newline);
    var size = detail.length - newline - 1;
    if (size > MAX_CALL) {
      answer(id, stringify({ err: "invalid message: larger than " + MAX_CALL + " bytes" }));
      return;
    }
    var message = envelope() + detail.slice(newline + 1);
    if (size < LARGE_CALL) {
      deliver(id, message, null);
    } else if (largeInFlight < MAX_LARGE_IN_FLIGHT) {
      largeInFlight++;
      deliver(id, message, largeDone);
    } else if (largeWaiting.length >= MAX_LARGE_WAITING) {
      answer(id, stringify({ err: "too many large calls waiting: at most " + MAX_LARGE_WAITING +
                                  " calls of " + LARGE_CALL + " bytes or more may wait to be sent" }));
    } else {
      largeWaiting.push({ id: id, message: message });
    }
  }, true);

  // Posts one call; `done` (if any) runs once it is answered.
  function deliver(id, message, done) {
    post(message).then(function (text) {
      if (done) done();
      answer(id, typeof text === "string" ? text : stringify({ err: "invalid answer from the native side" }));
    }, function (e) {
      if (done) done();
      answer(id, stringify({ err: String(e && e.message ? e.message : e) }));
    });
  }

  function largeDone() {
    var next = largeWaiting.shift();
    if (!next) {
      largeInFlight--;
      return;
    }
    deliver(next.id, next.message, largeDone);
  }

  doc.addEventListener(HELLO, function () { send(READY, ""); }, true);

  // Called by the native side, in this world only.
  Object.defineProperty(window, "__parvellBridge", {
    value: Object.freeze({
      deliver: function (document, id, payload) {
        if (document !== DOCUMENT) return;
        send(CALLBACK, stringify({ id: id, payload: payload }));
      }
    })
  });

  send(READY, "");
})();
