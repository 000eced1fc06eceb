// Opening addresses and files with the system: window.__VELQUIST__.opener.
// (The opener plugin's own page script takes over clicks on outside links.)
(function () {
  "use strict";
  const bridge = window.__VELQUIST__;
  if (!bridge) {
    return;
  }
  const invoke = bridge.core.invoke;
  bridge.opener = {
    openUrl: function (url, openWith) { return invoke("plugin:opener|open_url", { url: url, with: openWith }); },
    openPath: function (path, openWith) { return invoke("plugin:opener|open_path", { path: path, with: openWith }); },
    revealItemInDir: function (paths) {
      return invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] });
    },
  };

})();
