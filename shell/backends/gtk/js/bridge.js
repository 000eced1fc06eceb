// The page's side of the bridge to the shell: window.__VELQUIST__ with the
// modules "core" (command calls and channels) and "window" (the page's own
// window). It runs in the page's world and holds no secret: every call goes
// as a DOM event to the bridge's isolated world, which adds what the page
// must not be able to forge (the invoke key, the frame's address and origin)
// and talks to the shell.
(function () {
  "use strict";
  if (window.__VELQUIST__) {
    return;
  }
  const CALL_EVENT = "@@CALL_EVENT@@";
  const ANSWER_EVENT = "@@ANSWER_EVENT@@";

  const pendingCalls = new Map();
  const openChannels = new Map();
  let lastCallId = 0;

  // Random, so channels of different frames of one page do not share ids.
  function newChannelId() {
    for (;;) {
      const id = crypto.getRandomValues(new Uint32Array(1))[0];
      if (!openChannels.has(id)) {
        return id;
      }
    }
  }

  // A channel the shell can send messages to while a call runs. It goes
  // into a call's arguments as "__CHANNEL__:<id>".
  class Channel {
    constructor(onmessage) {
      this.id = newChannelId();
      this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
      this.onend = function () {};
      openChannels.set(this.id, this);
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }

  function send(message) {
    window.dispatchEvent(new CustomEvent(CALL_EVENT, { detail: JSON.stringify(message) }));
  }

  window.addEventListener(ANSWER_EVENT, function (event) {
    let answer;
    try {
      answer = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    if (answer.kind === "answer") {
      const call = pendingCalls.get(answer.id);
      if (call) {
        pendingCalls.delete(answer.id);
        if (answer.ok) {
          call.resolve(answer.value);
        } else {
          call.reject(answer.value);
        }
      }
    } else if (answer.kind === "channel") {
      const channel = openChannels.get(answer.channel);
      if (channel) {
        for (const message of answer.messages) {
          try {
            channel.onmessage(message);
          } catch (error) {
            console.error(error);
          }
        }
        if (answer.end) {
          openChannels.delete(answer.channel);
          channel.onend();
        }
      }
    }
  });

  // Arguments are JSON, or raw bytes (an ArrayBuffer or a typed array).
  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== "string") {
        reject("command name must be a string");
        return;
      }
      const message = { kind: "invoke", cmd: cmd };
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          const view = args instanceof ArrayBuffer ? new Uint8Array(args)
            : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
          message.bytes = Array.from(view);
        } else {
          message.args = JSON.stringify(args === undefined ? {} : args);
        }
      } catch (error) {
        reject(String(error));
        return;
      }
      void options;
      lastCallId += 1;
      message.id = lastCallId;
      pendingCalls.set(message.id, { resolve: resolve, reject: reject });
      send(message);
    });
  }

  function windowCommand(name) {
    return function () {
      return invoke("plugin:window|" + name, {});
    };
  }

  const bridge = {
    core: {
      invoke: invoke,
      Channel: Channel,
    },
    window: {
      minimize: windowCommand("minimize"),
      toggleMaximize: windowCommand("toggle_maximize"),
      close: windowCommand("close"),
      startDragging: windowCommand("start_dragging"),
    },
  };
  Object.defineProperty(window, "__VELQUIST__", { value: bridge, writable: false, configurable: false });
})();
