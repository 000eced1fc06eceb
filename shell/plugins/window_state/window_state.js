// The remembered window state: window.__VELQUIST__.windowState.
(function () {
  "use strict";
  const bridge = window.__VELQUIST__;
  if (!bridge) {
    return;
  }
  const invoke = bridge.core.invoke;
  bridge.windowState = {
    filename: function () { return invoke("plugin:window-state|filename"); },
    restoreState: function (label, flags) {
      return invoke("plugin:window-state|restore_state", { label: label, flags: flags });
    },
    saveWindowState: function (flags) { return invoke("plugin:window-state|save_window_state", { flags: flags }); },
  };
})();
