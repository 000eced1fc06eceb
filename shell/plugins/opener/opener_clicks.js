// The opener plugin's own page script: left clicks (no Meta, no Alt) on
// outside links that would open a new browsing context, and such links
// clicked with Ctrl or Shift, go to the system's handler instead of the page.
(function () {
  "use strict";
  document.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    const link = event.target && event.target.closest ? event.target.closest("a[href]") : null;
    if (!link) {
      return;
    }
    let url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) {
      return;
    }
    const base = document.querySelector("base[target]");
    const target = link.target || (base ? base.target : "");
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    const bridge = window.__VELQUIST__;
    if (!bridge || !bridge.core) {
      return;
    }
    event.preventDefault();
    bridge.core.invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
})();
