// Page binding of the opener facility: window.__PARVELL__.opener, and the link script that hands
// links asking for a new window to the desktop's default applications.
(function () {
  "use strict";
  var bridge = window.__PARVELL__;
  if (!bridge) return;
  var invoke = bridge.core.invoke;

  bridge.opener = Object.freeze({
    openUrl: function (url, openWith) {
      var args = { url: url };
      if (openWith !== undefined) args["with"] = openWith;
      return invoke("plugin:opener|open_url", args);
    },
    openPath: function (path, openWith) {
      var args = { path: path };
      if (openWith !== undefined) args["with"] = openWith;
      return invoke("plugin:opener|open_path", args);
    },
    revealItemInDir: function (paths) {
      return invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] });
    }
  });

  var EXTERNAL = ["http:", "https:", "mailto:", "tel:"];

  function linkOf(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      var name = node && node.tagName ? String(node.tagName).toLowerCase() : "";
      if (name === "a" || name === "area") return node;
    }
    return null;
  }

  // The bubbling phase on the window comes after the page's own handlers, so a click the page
  // has cancelled is seen as cancelled. Control (for the Command key of other desktops) and Alt
  // leave the click to the web view, as does every link that does not ask for a new window.
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.altKey) return;
    var link = linkOf(event);
    if (!link) return;
    var href = link.getAttribute("href");
    if (!href) return;
    if (link.target !== "_blank" && !event.shiftKey && !event.metaKey) return;
    var url;
    try {
      url = new URL(href, document.baseURI);
    } catch (e) {
      return;
    }
    if (EXTERNAL.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
})();
