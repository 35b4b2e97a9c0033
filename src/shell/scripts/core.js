// The page-side core interface of the shell: window.__PARVELL__.
// Injected into the top frame of every page before the page's own scripts run. It holds no key
// and no message handler: calls go as events on the document to the bridge, which runs in an
// isolated script world of the same frame (bridge.js) and judges nothing of what it is told
// here beyond the call itself.
(function () {
  "use strict";
  if (window.__PARVELL__) return;

  var INVOKE = "__parvell_invoke__";
  var REPLY = "__parvell_reply__";
  var CALLBACK = "__parvell_callback__";
  var HELLO = "__parvell_hello__";
  var READY = "__parvell_ready__";
  var doc = document;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var Event_ = CustomEvent;

  // ---- transport to the bridge world -------------------------------------------------------

  // The two worlds' scripts start in either order; calls made before the bridge has said it is
  // there wait for it.
  var ready = false;
  var waiting = [];
  var pending = new Map();
  var nextCall = 1;

  function send(detail) {
    doc.dispatchEvent(new Event_(INVOKE, { detail: detail }));
  }

  doc.addEventListener(READY, function () {
    if (ready) return;
    ready = true;
    var queued = waiting;
    waiting = [];
    queued.forEach(send);
  }, true);

  // A reply is the call's number, a line feed and the native side's answer.
  doc.addEventListener(REPLY, function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var newline = detail.indexOf("\n");
    var id = Number(detail.slice(0, newline));
    var call = newline > 0 && pending.get(id);
    if (!call) return;
    pending.delete(id);
    var answer;
    try {
      answer = parse(detail.slice(newline + 1));
    } catch (e) {
      answer = null;
    }
    if (answer === null || typeof answer !== "object") call.reject("invalid answer from the native side");
    else if (Object.prototype.hasOwnProperty.call(answer, "err")) call.reject(answer.err);
    else call.resolve(answer.ok);
  }, true);

  doc.addEventListener(CALLBACK, function (event) {
    if (typeof event.detail !== "string") return;
    var message;
    try {
      message = parse(event.detail);
    } catch (e) {
      return;
    }
    if (message) runCallback(message.id, message.payload);
  }, true);

  // Sends one call; its reply settles `resolve` or `reject`.
  function post(message, resolve, reject) {
    var id = nextCall++;
    pending.set(id, { resolve: resolve, reject: reject });
    var detail = id + "\n" + message;
    if (ready) send(detail);
    else waiting.push(detail);
  }

  // ---- callbacks and channels ----------------------------------------------------------------

  var callbacks = new Map();
  var nextCallback = 1;

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Native code sends messages to a callback or channel by its id.
  function runCallback(id, payload) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(payload);
    } catch (e) {
      setTimeout(function () { throw e; });
    }
  }

  function Channel(onmessage) {
    var self = this;
    this.onmessage = onmessage || function () {};
    this.id = transformCallback(function (message) { self.onmessage(message); });
  }
  Channel.prototype.toJSON = function () { return { __channel__: this.id }; };
  Channel.prototype.close = function () { unregisterCallback(this.id); };

  // ---- invoke ----------------------------------------------------------------------------------

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var message;
      try {
        message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject("invalid args: " + (e && e.message ? e.message : String(e)));
        return;
      }
      post(message, resolve, reject);
    });
  }

  function Resource(rid) { this.rid = rid; }
  Resource.prototype.close = function () { return invoke("plugin:resources|close", { rid: this.rid }); };

  // ---- events ----------------------------------------------------------------------------------

  var currentLabel = "main";

  function listen(event, handler, options) {
    var target = options && options.target !== undefined ? options.target : null;
    var id = transformCallback(function (message) { handler(message); });
    return invoke("plugin:event|listen", { event: event, target: target, handler: id }).then(function (eventId) {
      return function unlisten() {
        unregisterCallback(id);
        return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
      };
    }, function (error) {
      unregisterCallback(id);
      throw error;
    });
  }

  function once(event, handler, options) {
    var unlistenPromise = listen(event, function (message) {
      unlistenPromise.then(function (unlisten) { unlisten(); });
      handler(message);
    }, options);
    return unlistenPromise;
  }

  function unlisten(event, eventId) {
    return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload === undefined ? null : payload });
  }

  // ---- window, webview, app, path, image, menu, tray --------------------------------------------

  function commandsOf(plugin, names, extra) {
    var api = {};
    names.forEach(function (name) {
      var method = name.replace(/_([a-z])/g, function (_, c) { return c.toUpperCase(); });
      api[method] = function (args) {
        var all = Object.assign({}, extra ? extra() : {}, args || {});
        return invoke("plugin:" + plugin + "|" + name, all);
      };
    });
    return api;
  }

  var windowCommands = [
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
    "scene_identifier", "set_focus", "set_fullscreen", "set_title", "show", "theme", "title",
    "toggle_maximize", "unminimize", "hide", "close", "maximize", "unmaximize", "set_size",
    "set_position", "set_decorations", "set_always_on_top"
  ];

  // A handle without an explicit label addresses the calling page's own window or web view,
  // which the native side knows from the call itself.
  function labelArgs(label, explicit) {
    return function () { return explicit ? { label: label } : {}; };
  }

  function windowHandle(label, explicit) {
    var api = commandsOf("window", windowCommands, labelArgs(label, explicit !== false));
    api.label = label;
    return api;
  }

  function webviewHandle(label, explicit) {
    var args = labelArgs(label, explicit !== false);
    var api = commandsOf("webview", ["get_all_webviews", "internal_toggle_devtools", "webview_position",
      "webview_size", "set_webview_zoom"], args);
    api.label = label;
    api.setZoom = function (value) {
      return invoke("plugin:webview|set_webview_zoom", Object.assign(args(), { value: value }));
    };
    return api;
  }

  function TrayIcon(id) { this.id = id; }
  ["set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"].forEach(function (name) {
    var method = name.replace(/_([a-z])/g, function (_, c) { return c.toUpperCase(); });
    TrayIcon.prototype[method] = function (value) {
      var args = { rid: this.id };
      if (value !== undefined) args.value = value;
      return invoke("plugin:tray|" + name, args);
    };
  });
  TrayIcon.getById = function (id) {
    return invoke("plugin:tray|get_by_id", { id: id }).then(function (found) { return found === null ? null : new TrayIcon(id); });
  };
  TrayIcon.removeById = function (id) { return invoke("plugin:tray|remove_by_id", { id: id }); };
  TrayIcon.new = function (options) {
    return invoke("plugin:tray|new", { options: options || {} }).then(function (created) { return new TrayIcon(created.id); });
  };

  var core = Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    Channel: Channel,
    Resource: Resource
  });

  var event = Object.freeze({ listen: listen, once: once, unlisten: unlisten, emit: emit, emitTo: emitTo });

  var global = {
    core: core,
    event: event,
    window: {
      getCurrent: function () { return windowHandle(currentLabel, false); },
      getByLabel: function (label) { return windowHandle(label); },
      getAll: function () {
        return invoke("plugin:window|get_all_windows", {}).then(function (labels) { return labels.map(windowHandle); });
      }
    },
    webview: {
      getCurrent: function () { return webviewHandle(currentLabel, false); },
      getAll: function () {
        return invoke("plugin:webview|get_all_webviews", {}).then(function (list) {
          return list.map(function (w) { return webviewHandle(w.label); });
        });
      }
    },
    app: commandsOf("app", ["bundle_type", "identifier", "name", "version", "shell_version",
      "toolkit_version", "supports_multiple_windows", "register_listener", "remove_listener"]),
    path: commandsOf("path", ["basename", "dirname", "extname", "is_absolute", "join", "normalize",
      "resolve", "resolve_directory"]),
    image: commandsOf("image", ["from_bytes", "from_path", "new", "rgba", "size"]),
    menu: commandsOf("menu", ["new", "append", "prepend", "insert", "remove", "remove_at", "items",
      "get", "popup", "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked",
      "set_accelerator", "set_icon", "create_default", "set_as_app_menu", "set_as_window_menu"]),
    tray: { TrayIcon: TrayIcon }
  };

  Object.defineProperty(window, "__PARVELL__", { value: global, writable: false, configurable: false, enumerable: false });
  doc.dispatchEvent(new Event_(HELLO, { detail: "" }));
})();
