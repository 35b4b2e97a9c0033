// Page binding of the process facility: window.__PARVELL__.process.
(function () {
  "use strict";
  var bridge = window.__PARVELL__;
  if (!bridge) return;
  bridge.process = Object.freeze({
    exit: function (code) { return bridge.core.invoke("plugin:process|exit", { code: code === undefined ? 0 : code }); },
    relaunch: function () { return bridge.core.invoke("plugin:process|restart", {}); }
  });
})();
