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

  var doc = document;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var isSafeInteger = Number.isSafeInteger;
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
    // `id` was checked to be an integer and `text` is the native side's own JSON.
    send(REPLY, '{"id":' + id + ',"answer":' + text + "}");
  }

  // The call's number leads every call the page-side core sends, so that even a call that
  // cannot be read gets its answer.
  var LEADING_ID = /^\{"id":(\d{1,15}),/;

  function refuse(detail, reason) {
    var match = LEADING_ID.exec(detail.slice(0, 32));
    if (match) answer(Number(match[1]), stringify({ err: reason }));
  }

  doc.addEventListener(INVOKE, function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    if (detail.length > MAX_CALL) {
      refuse(detail, "invalid message: larger than " + MAX_CALL + " bytes");
      return;
    }
    var call;
    try {
      call = parse(detail);
    } catch (e) {
      refuse(detail, "invalid message: " + String(e && e.message ? e.message : e));
      return;
    }
    if (call === null || typeof call !== "object" || !isSafeInteger(call.id)) return;
    var id = call.id;
    var message;
    try {
      message = stringify({ key: KEY, doc: DOCUMENT, url: location.href, cmd: call.cmd, args: call.args });
    } catch (e) {
      answer(id, stringify({ err: "invalid args: " + String(e && e.message ? e.message : e) }));
      return;
    }
    post(message).then(function (text) {
      answer(id, typeof text === "string" ? text : stringify({ err: "invalid answer from the native side" }));
    }, function (e) {
      answer(id, stringify({ err: String(e && e.message ? e.message : e) }));
    });
  }, true);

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
