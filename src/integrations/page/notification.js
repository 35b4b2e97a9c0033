// Page binding of the notification facility: window.__PARVELL__.notification, and the page's
// standard Notification interface posting desktop notifications through it.
(function () {
  "use strict";
  var bridge = window.__PARVELL__;
  if (!bridge) return;
  var invoke = bridge.core.invoke;

  // This script runs before the page's own, which may replace any global afterwards: what the
  // interface needs later is taken now.
  var BaseTarget = EventTarget;
  var BaseEvent = Event;
  var addListener = EventTarget.prototype.addEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var construct = Reflect.construct;
  var ParsedUrl = URL;
  var States = WeakMap;
  var Live = Map;
  var later = setTimeout;
  var now = Date.now;
  var clone = typeof structuredClone === "function" ? structuredClone : null;
  var iterator = Symbol.iterator;

  function command(name, args) {
    return invoke("plugin:notification|" + name, args || {});
  }

  function sendNotification(options) {
    return command("notify", { options: typeof options === "string" ? { title: options } : options });
  }

  // A listener of the facility's events, over a channel of its own. The shell hands the
  // channel the event's envelope; the listener gets what the event carries.
  function addFacilityListener(event, handler) {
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
    onAction: function (handler) { return addFacilityListener("actionPerformed", handler); }
  });

  // ---- conversions of the interface's arguments, as the web platform's IDL defines them ------

  function isObject(value) {
    return (typeof value === "object" && value !== null) || typeof value === "function";
  }

  function toDOMString(value) {
    if (typeof value === "symbol") throw new TypeError("Cannot convert a Symbol value to a string");
    return String(value);
  }

  function toUSVString(value) {
    var text = toDOMString(value);
    return typeof text.toWellFormed === "function" ? text.toWellFormed() : text;
  }

  // Integer types: NaN and the infinities become 0, the rest is truncated and wrapped. The
  // unary plus throws for symbols and big integers, as the conversion does.
  function toUnsigned(value, modulo) {
    var x = +value;
    if (!isFinite(x)) return 0;
    x = Math.trunc(x) % modulo;
    return x < 0 ? x + modulo : x + 0;
  }

  function toSequence(value, convert, what) {
    if (!isObject(value) || typeof value[iterator] !== "function") {
      throw new TypeError("The provided value cannot be converted to a sequence of " + what + ".");
    }
    var out = [];
    for (var it = value[iterator](), step = it.next(); !step.done; step = it.next()) {
      out.push(convert(step.value));
    }
    return out;
  }

  function toAction(value) {
    if (value !== undefined && value !== null && !isObject(value)) {
      throw new TypeError("The provided value is not of type 'NotificationAction'.");
    }
    var source = value == null ? {} : value;
    var action = source.action, icon = source.icon, navigate = source.navigate, title = source.title;
    if (action === undefined) throw new TypeError("required member action is undefined.");
    if (title === undefined) throw new TypeError("required member title is undefined.");
    var out = { action: toDOMString(action), title: toDOMString(title) };
    if (icon !== undefined) out.icon = toUSVString(icon);
    if (navigate !== undefined) out.navigate = toUSVString(navigate);
    return out;
  }

  // A vibration pattern: a number or a list of them, at most 10 entries of at most 10 s each.
  function toVibration(value) {
    var pattern = isObject(value)
      ? toSequence(value, function (v) { return toUnsigned(v, 4294967296); }, "unsigned long")
      : [toUnsigned(value, 4294967296)];
    return pattern.slice(0, 10).map(function (ms) { return Math.min(ms, 10000); });
  }

  function toDirection(value) {
    var dir = toDOMString(value);
    if (dir !== "auto" && dir !== "ltr" && dir !== "rtl") {
      throw new TypeError("The provided value '" + dir + "' is not a valid enum value of type NotificationDirection.");
    }
    return dir;
  }

  // NotificationOptions; its members are read in the order of their names, as for every
  // dictionary.
  function toOptions(value) {
    // A string in place of the options stands for no options: pages written for this program
    // pass one.
    if (typeof value === "string") value = undefined;
    if (value !== undefined && value !== null && !isObject(value)) {
      throw new TypeError("The provided value is not of type 'NotificationOptions'.");
    }
    var o = value == null ? {} : value;
    var out = {};
    var v = o.actions;
    out.actions = v === undefined ? [] : toSequence(v, toAction, "NotificationAction");
    v = o.badge; out.badge = v === undefined ? undefined : toUSVString(v);
    v = o.body; out.body = v === undefined ? "" : toDOMString(v);
    v = o.data; out.data = v === undefined ? null : v;
    v = o.dir; out.dir = v === undefined ? "auto" : toDirection(v);
    v = o.icon; out.icon = v === undefined ? undefined : toUSVString(v);
    v = o.image; out.image = v === undefined ? undefined : toUSVString(v);
    v = o.lang; out.lang = v === undefined ? "" : toDOMString(v);
    v = o.navigate; out.navigate = v === undefined ? undefined : toUSVString(v);
    v = o.renotify; out.renotify = v === undefined ? false : !!v;
    v = o.requireInteraction; out.requireInteraction = v === undefined ? false : !!v;
    v = o.silent; out.silent = v === undefined || v === null ? null : !!v;
    v = o.tag; out.tag = v === undefined ? "" : toDOMString(v);
    v = o.timestamp; out.timestamp = v === undefined ? undefined : toUnsigned(v, 18446744073709551616);
    v = o.vibrate; out.vibrate = v === undefined ? undefined : toVibration(v);
    return out;
  }

  // An address resolved against the document, or "" when it does not parse.
  function resolve(url) {
    if (url === undefined) return "";
    try {
      return new ParsedUrl(url, document.baseURI).href;
    } catch (e) {
      return "";
    }
  }

  // ---- the page's Notification -----------------------------------------------------------------

  var permission = "default";

  function fromAnswer(answer) {
    return answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
  }

  var states = new States();

  function state(object) {
    var s = isObject(object) ? states.get(object) : undefined;
    if (!s) throw new TypeError("Illegal invocation");
    return s;
  }

  // Each notification carries an id of its own in its request, so that the facility's reports
  // (shown, clicked, closed, failed) find their object. The ids are negative and start at a
  // random place, so that they meet neither the ids a page gives its own notifications nor
  // those of an earlier document.
  var nextId = -2147483648 + Math.floor(Math.random() * 1073741824);
  // The notifications that may still hear from the desktop. A page that keeps more open than
  // this no longer hears about its oldest ones, which are closed for it.
  var live = new Live();
  var kMaxLive = 16384;
  var reports = null;

  function fire(notification, type) {
    var event = new BaseEvent(type, { cancelable: type === "click" });
    dispatch.call(notification, event);
    return !event.defaultPrevented;
  }

  function settle(notification, s) {
    s.closed = true;
    live.delete(s.id);
  }

  function onReport(message) {
    if (!message || typeof message !== "object") return;
    var notification = live.get(message.id);
    if (!notification) return;
    var s = states.get(notification);
    switch (message.event) {
      case "show":
        if (s.closed) {
          // close() came before the desktop had it: close it now that it is there.
          command("remove_active", { notifications: [{ id: s.id }] }).catch(function () {});
          live.delete(s.id);
        } else if (!s.shown) {
          s.shown = true;
          fire(notification, "show");
        }
        break;
      case "click":
        if (!s.closed && fire(notification, "click")) bringWindowForward();
        break;
      case "close":
        if (s.closed) {
          live.delete(s.id);
        } else {
          settle(notification, s);
          fire(notification, "close");
        }
        break;
      case "error":
        if (!s.closed) {
          settle(notification, s);
          fire(notification, "error");
        } else {
          live.delete(s.id);
        }
        break;
    }
  }

  // A click that the page does not cancel brings the page's window to the front, as a browser
  // brings the notification's tab forward.
  function bringWindowForward() {
    ["show", "unminimize", "set_focus"].reduce(function (previous, name) {
      return previous.then(function () {
        return invoke("plugin:window|" + name, {});
      }).catch(function () {});
    }, Promise.resolve());
  }

  function reportChannel() {
    if (!reports) reports = new bridge.core.Channel(onReport);
    return reports;
  }

  function track(notification, s) {
    live.set(s.id, notification);
    if (live.size > kMaxLive) {
      var oldest = live.values().next().value;
      var o = states.get(oldest);
      var open = !o.closed;
      settle(oldest, o);
      if (open) fire(oldest, "close");
    }
  }

  // The facility's request for a notification: what the desktop shows, with the keys of the
  // facility's own that a page may give in its options.
  function requestFor(s, options) {
    var request = { id: s.id, title: s.title, body: s.body };
    if (s.tag) request.tag = s.tag;
    if (s.icon) request.icon = s.icon;
    if (s.silent !== null) request.silent = s.silent;
    if (s.requireInteraction) request.requireInteraction = true;
    if (isObject(options)) {
      if (typeof options.sound === "string") request.sound = options.sound;
      if (typeof options.actionTypeId === "string") request.actionTypeId = options.actionTypeId;
    }
    if (s.data !== null) {
      try {
        var json = JSON.stringify(s.data);
        if (json !== undefined) request.data = JSON.parse(json);
      } catch (e) {
        // Data the page keeps for itself needs no copy on the desktop.
      }
    }
    return request;
  }

  function Notification(title) {
    if (arguments.length === 0) {
      throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
    }
    var options = arguments[1];
    var text = toDOMString(title);
    var o = toOptions(options);
    if (o.actions.length !== 0) {
      throw new TypeError("Actions are only supported for persistent notifications.");
    }
    if (o.silent === true && o.vibrate !== undefined) {
      throw new TypeError("Silent notifications must not specify vibration patterns.");
    }
    if (o.renotify && o.tag === "") {
      throw new TypeError("Notifications which set the renotify flag must specify a non-empty tag.");
    }
    var data = o.data === null ? null : clone ? clone(o.data) : o.data;
    // Called without `new`, it still shows the notification and answers its object.
    var self = construct(BaseTarget, [], new.target || Notification);
    var s = {
      id: nextId++,
      title: text,
      dir: o.dir,
      lang: o.lang,
      body: o.body,
      tag: o.tag,
      image: resolve(o.image),
      icon: resolve(o.icon),
      badge: resolve(o.badge),
      navigate: resolve(o.navigate),
      vibrate: Object.freeze(o.vibrate || []),
      timestamp: o.timestamp === undefined ? now() : o.timestamp,
      renotify: o.renotify,
      silent: o.silent,
      requireInteraction: o.requireInteraction,
      data: data,
      actions: Object.freeze([]),
      handlers: {},
      shown: false,
      closed: false
    };
    states.set(self, s);
    track(self, s);
    command("notify", { options: requestFor(s, options), events: reportChannel() }).catch(function () {
      onReport({ event: "error", id: s.id });
    });
    return self;
  }

  Object.setPrototypeOf(Notification, BaseTarget);
  Object.setPrototypeOf(Notification.prototype, BaseTarget.prototype);
  Object.defineProperty(Notification, "prototype", { writable: false });

  // The event handler attributes: the handler is called from a listener added when it is first
  // set, and a handler that answers false cancels the event.
  function handler(type) {
    return {
      get: function () { return state(this).handlers[type] || null; },
      set: function (value) {
        var s = state(this);
        var target = this;
        if (!(type in s.handlers)) {
          addListener.call(target, type, function (event) {
            var fn = s.handlers[type];
            if (typeof fn !== "function") return;
            if (fn.call(target, event) === false) event.preventDefault();
          });
        }
        s.handlers[type] = isObject(value) ? value : null;
      }
    };
  }

  var members = {
    get title() { return state(this).title; },
    get dir() { return state(this).dir; },
    get lang() { return state(this).lang; },
    get body() { return state(this).body; },
    get tag() { return state(this).tag; },
    get image() { return state(this).image; },
    get icon() { return state(this).icon; },
    get badge() { return state(this).badge; },
    get navigate() { return state(this).navigate; },
    get vibrate() { return state(this).vibrate; },
    get timestamp() { return state(this).timestamp; },
    get renotify() { return state(this).renotify; },
    get silent() { return state(this).silent; },
    get requireInteraction() { return state(this).requireInteraction; },
    get data() { return state(this).data; },
    get actions() { return state(this).actions; },
    close() {
      var s = state(this);
      if (s.closed) return;
      s.closed = true;
      var target = this;
      if (s.shown) live.delete(s.id);
      command("remove_active", { notifications: [{ id: s.id }] }).catch(function () {});
      later(function () { fire(target, "close"); }, 0);
    }
  };
  var descriptors = Object.getOwnPropertyDescriptors(members);
  ["click", "show", "error", "close"].forEach(function (type) {
    // Accessors named as the interface's own ("get onclick", "set onclick").
    var h = handler(type);
    var named = {
      get ["on" + type]() { return h.get.call(this); },
      set ["on" + type](value) { h.set.call(this, value); }
    };
    descriptors["on" + type] = Object.getOwnPropertyDescriptor(named, "on" + type);
  });
  Object.defineProperties(Notification.prototype, descriptors);
  Object.defineProperty(Notification.prototype, Symbol.toStringTag, { value: "Notification", configurable: true });

  var statics = {
    get permission() { return permission; },
    set permission(value) { throw new TypeError("Readonly property"); },
    get maxActions() { return 0; },
    requestPermission() {
      var callback = arguments[0];
      return command("request_permission").then(function (answer) {
        permission = fromAnswer(answer);
        if (typeof callback === "function") callback(answer);
        return answer;
      });
    }
  };
  Object.defineProperties(Notification, Object.getOwnPropertyDescriptors(statics));

  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });

  if (permission === "default") {
    command("is_permission_granted").then(function (granted) {
      permission = granted === true ? "granted" : granted === false ? "denied" : "default";
    }, function () {});
  }
})();
