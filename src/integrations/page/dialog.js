// Page binding of the dialog facility: window.__PARVELL__.dialog. The page's own alert, confirm
// and prompt are the engine's, which the window shows as native dialogs: they wait for the
// user's answer as in a browser.
(function () {
  "use strict";
  var bridge = window.__PARVELL__;
  if (!bridge) return;
  var invoke = bridge.core.invoke;

  function message(text, options) {
    var args = { message: String(text) };
    if (typeof options === "string") {
      args.title = options;
    } else if (options) {
      if (options.title !== undefined) args.title = options.title;
      if (options.kind !== undefined) args.kind = options.kind;
      if (options.buttons !== undefined) args.buttons = options.buttons;
    }
    return invoke("plugin:dialog|message", args);
  }

  bridge.dialog = Object.freeze({
    message: message,
    ask: function (text, options) {
      return message(text, Object.assign({ buttons: "YesNo" }, typeof options === "string" ? { title: options } : options))
        .then(function (answer) { return answer === "Yes"; });
    },
    confirm: function (text, options) {
      return message(text, Object.assign({ buttons: "OkCancel" }, typeof options === "string" ? { title: options } : options))
        .then(function (answer) { return answer === "Ok"; });
    },
    open: function (options) { return invoke("plugin:dialog|open", { options: options || {} }); },
    save: function (options) { return invoke("plugin:dialog|save", { options: options || {} }); }
  });
})();
