// Zoom hotkeys: Control with "-", "=" or "+", "0", and Control with the mouse wheel. The level is
// kept here and sent to the native side; whether the request succeeds is not awaited. It starts
// from the view's level when the page loads (the native side writes it in), so that a reload or
// a navigation goes on from the zoom the user chose.
(function () {
  "use strict";
  var bridge = window.__PARVELL__;
  if (!bridge) return;
  var MIN = 0.2;
  var MAX = 10;
  var STEP = 0.2;
  var level = Number("__PARVELL_ZOOM_LEVEL__");
  if (!(level >= MIN && level <= MAX)) level = 1;

  function apply(next) {
    level = Math.min(Math.max(next, MIN), MAX);
    bridge.core.invoke("plugin:webview|set_webview_zoom", { value: level }).catch(function () {});
  }

  window.addEventListener("keydown", function (e) {
    if (!e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === "-") apply(level - STEP);
    else if (e.key === "=" || e.key === "+") apply(level + STEP);
    else if (e.key === "0") apply(1);
    else return;
    e.preventDefault();
  }, true);

  window.addEventListener("wheel", function (e) {
    if (!e.ctrlKey) return;
    e.preventDefault();
    apply(e.deltaY < 0 ? level + STEP : level - STEP);
  }, { capture: true, passive: false });
})();
