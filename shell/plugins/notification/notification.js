// Desktop notifications: window.__VELQUIST__.notification.
(function () {
  "use strict";
  const bridge = window.__VELQUIST__;
  if (!bridge) {
    return;
  }
  const invoke = bridge.core.invoke;
  function call(name, args) {
    return invoke("plugin:notification|" + name, args || {});
  }
  bridge.notification = {
    // A text is the title; an object holds title, body, icon and the rest.
    sendNotification: function (options) {
      const normalised = typeof options === "string" ? { title: options } : options;
      return call("notify", { options: normalised });
    },
    isPermissionGranted: function () { return call("is_permission_granted"); },
    requestPermission: function () { return call("request_permission"); },
    permissionState: function () { return call("permission_state"); },
    checkPermissions: function () { return call("check_permissions"); },
    registerActionTypes: function (types) { return call("register_action_types", { types: types }); },
    pending: function () { return call("get_pending"); },
    active: function () { return call("get_active"); },
    cancel: function (notifications) { return call("cancel", { notifications: notifications }); },
    cancelAll: function () { return call("cancel"); },
    removeActive: function (notifications) { return call("remove_active", { notifications: notifications }); },
    removeAllActive: function () { return call("remove_active"); },
    createChannel: function (channel) { return call("create_channel", channel); },
    removeChannel: function (id) { return call("delete_channel", { id: id }); },
    channels: function () { return call("list_channels"); },
    batch: function (notifications) { return call("batch", { notifications: notifications }); },
    show: function (options) { return call("show", { options: options }); },
  };
})();
