// Page binding of the window-state facility: window.__PARVELL__.windowState.
(function () {
  "use strict";
  var bridge = window.__PARVELL__;
  if (!bridge) return;
  var StateFlags = Object.freeze({ SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63 });
  bridge.windowState = Object.freeze({
    StateFlags: StateFlags,
    saveWindowState: function (flags) {
      return bridge.core.invoke("plugin:window-state|save_window_state", flags === undefined ? {} : { flags: flags });
    },
    restoreState: function (label, flags) {
      var args = { label: label };
      if (flags !== undefined) args.flags = flags;
      return bridge.core.invoke("plugin:window-state|restore_state", args);
    },
    filename: function () { return bridge.core.invoke("plugin:window-state|filename", {}); }
  });
})();
