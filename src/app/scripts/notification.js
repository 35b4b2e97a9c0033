// Page binding of the notification facility: window.__PARVELL__.notification, and the page's
// standard Notification interface posting desktop notifications through it.
(function () {
  "use strict";
  var bridge = window.__PARVELL__;
  if (!bridge) return;
  var invoke = bridge.core.invoke;

  function command(name, args) {
    return invoke("plugin:notification|" + name, args || {});
  }

  function sendNotification(options) {
    return command("notify", { options: typeof options === "string" ? { title: options } : options });
  }

  // A listener of the facility's events, over a channel of its own. The shell hands the
  // channel the event's envelope; the listener gets what the event carries.
  function addListener(event, handler) {
    var channel = new bridge.core.Channel(function (message) {
      handler(message && typeof message === "object" && "payload" in message ? message.payload : message);
    });
    return command("register_listener", { event: event, handler: channel }).then(function () {
      return {
        unregister: function () {
          channel.close();
          return command("remove_listener", { event: event, channelId: channel.id });
        }
      };
    }, function (error) {
      channel.close();
      throw error;
    });
  }

  bridge.notification = Object.freeze({
    sendNotification: sendNotification,
    requestPermission: function () { return command("request_permission"); },
    isPermissionGranted: function () { return command("is_permission_granted"); },
    registerActionTypes: function (types) { return command("register_action_types", { types: types }); },
    removeActive: function (notifications) {
      return command("remove_active", notifications === undefined ? {} : { notifications: notifications });
    },
    onAction: function (handler) { return addListener("actionPerformed", handler); }
  });

  // ---- the page's Notification ----------------------------------------------------------------

  var permission = "default";

  function fromAnswer(answer) {
    return answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
  }

  function Notification(title, options) {
    if (arguments.length === 0) throw new TypeError("Notification needs a title");
    var request = options && typeof options === "object" ? Object.assign({}, options) : {};
    request.title = String(title);
    sendNotification(request).catch(function () {});
    // The object stands for the notification in the page; it never fires events: clicks reach
    // the page through the facility's listeners.
    var shown = Object.create(Notification.prototype);
    shown.title = request.title;
    shown.body = typeof request.body === "string" ? request.body : "";
    shown.tag = typeof request.tag === "string" ? request.tag : "";
    shown.data = request.data === undefined ? null : request.data;
    shown.onclick = shown.onshow = shown.onerror = shown.onclose = null;
    return shown;
  }
  Notification.prototype.close = function () {};
  Notification.prototype.addEventListener = function () {};
  Notification.prototype.removeEventListener = function () {};

  Notification.requestPermission = function (callback) {
    return command("request_permission").then(function (answer) {
      permission = fromAnswer(answer);
      if (typeof callback === "function") callback(answer);
      return answer;
    });
  };

  Object.defineProperty(Notification, "permission", {
    enumerable: true,
    get: function () { return permission; },
    set: function () { throw new Error("Readonly property"); }
  });

  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });

  if (permission === "default") {
    command("is_permission_granted").then(function (granted) {
      permission = granted === true ? "granted" : granted === false ? "denied" : "default";
    }, function () {});
  }
})();
