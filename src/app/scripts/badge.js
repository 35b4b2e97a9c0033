// Page binding of the badge facility: navigator.setAppBadge() and navigator.clearAppBadge(), as
// the web platform defines them, shown on the program's tray icon and launcher entry.
(function () {
  "use strict";
  var bridge = window.__PARVELL__;
  if (!bridge) return;
  var invoke = bridge.core.invoke;
  var Failure = DOMException;
  var Navigator = window.Navigator;
  var trunc = Math.trunc;
  var finite = isFinite;
  if (!Navigator) return;

  function call(name, args) {
    return invoke("plugin:badge|" + name, args).then(function () {
      return undefined;
    }, function (error) {
      // Refused for this page (another site, a frame, another window).
      throw new Failure(String(error), "NotAllowedError");
    });
  }

  // The [EnforceRange] unsigned long long conversion of the badge's contents.
  function toContents(value) {
    var x = +value;
    if (!finite(x)) {
      throw new TypeError("Failed to execute 'setAppBadge' on 'Navigator': Value is not a finite number.");
    }
    x = trunc(x);
    if (x < 0 || x > 9007199254740991) {
      throw new TypeError("Failed to execute 'setAppBadge' on 'Navigator': Value is outside the 'unsigned long long' value range.");
    }
    return x + 0;
  }

  var methods = {
    setAppBadge: function setAppBadge() {
      var contents = null;
      try {
        if (arguments.length > 0 && arguments[0] !== undefined) contents = toContents(arguments[0]);
      } catch (e) {
        return Promise.reject(e);
      }
      return call("set", contents === null ? {} : { contents: contents });
    },
    clearAppBadge: function clearAppBadge() {
      return call("clear", {});
    }
  };
  Object.keys(methods).forEach(function (name) {
    Object.defineProperty(Navigator.prototype, name, {
      value: methods[name], writable: true, enumerable: true, configurable: true
    });
  });
  bridge.badge = Object.freeze({ set: methods.setAppBadge, clear: methods.clearAppBadge });
})();
