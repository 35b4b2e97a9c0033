// Page binding of the dialog facility: window.__PARVELL__.dialog, and the page's alert and
// confirm as native dialogs that never block the page.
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

  // alert returns at once; confirm answers with a promise instead of blocking the page.
  window.alert = function (text) {
    invoke("plugin:dialog|message", { message: String(arguments.length ? text : "") }).catch(function () {});
  };
  window.confirm = function (text) {
    return invoke("plugin:dialog|message", { message: String(arguments.length ? text : ""), buttons: "OkCancel" })
      .then(function (answer) { return answer === "Ok"; }, function () { return false; });
  };
})();
