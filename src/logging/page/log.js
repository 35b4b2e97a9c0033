// Page binding of the log facility: window.__PARVELL__.log.
(function () {
  "use strict";
  var bridge = window.__PARVELL__;
  if (!bridge) return;

  // "function@file:line:column" of the caller's caller, for the record's target.
  function location() {
    var stack = new Error().stack || "";
    var frames = stack.split("\n").filter(function (l) { return l.trim() !== ""; });
    var frame = frames[3] || frames[frames.length - 1] || "";
    var match = /^(.*?)@(.*):(\d+):(\d+)$/.exec(frame.trim());
    if (!match) return undefined;
    var file = match[2].split("/").pop();
    return (match[1] || "") + "@" + file + ":" + match[3] + ":" + match[4];
  }

  function log(level, message, options) {
    var args = Object.assign({ level: level, message: String(message), location: location() }, options || {});
    return bridge.core.invoke("plugin:log|log", args);
  }

  bridge.log = Object.freeze({
    trace: function (message, options) { return log(1, message, options); },
    debug: function (message, options) { return log(2, message, options); },
    info: function (message, options) { return log(3, message, options); },
    warn: function (message, options) { return log(4, message, options); },
    error: function (message, options) { return log(5, message, options); }
  });
})();
