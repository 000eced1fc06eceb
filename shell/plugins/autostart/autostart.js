// Start at sign-in: window.__VELQUIST__.autostart.
(function () {
  "use strict";
  const bridge = window.__VELQUIST__;
  if (!bridge) {
    return;
  }
  const invoke = bridge.core.invoke;
  bridge.autostart = {
    enable: function () { return invoke("plugin:autostart|enable"); },
    disable: function () { return invoke("plugin:autostart|disable"); },
    isEnabled: function () { return invoke("plugin:autostart|is_enabled"); },
  };
})();
