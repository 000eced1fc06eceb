// The bridge's isolated world: the only script that can reach the shell's
// message handler. The page cannot see this world's variables, so the
// invoke key stays here, and the frame's address and origin are read here
// from the frame itself rather than taken from the page.
(function () {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers["@@HANDLER@@"];
  if (!handler) {
    return;
  }
  const CALL_EVENT = "@@CALL_EVENT@@";
  const ANSWER_EVENT = "@@ANSWER_EVENT@@";
  const INVOKE_KEY = "@@INVOKE_KEY@@";
  const CHANNEL_PREFIX = "__CHANNEL__:";
  const FETCH_COMMAND = "@@FETCH_COMMAND@@";

  // Names this frame's document to the shell, so that channel messages go
  // back to the frame that opened the channel.
  const frameToken = Array.from(crypto.getRandomValues(new Uint8Array(16)),
    function (byte) { return byte.toString(16).padStart(2, "0"); }).join("");

  // The calling document's address as the shell judges it: its URL when
  // that has the document's own origin, else the origin alone ("null" for
  // an opaque one, such as a sandboxed frame's).
  function callerUrl() {
    const origin = self.origin;
    if (origin === "null") {
      return "null";
    }
    return location.href.startsWith(origin + "/") || location.href === origin ? location.href : origin;
  }

  function answerPage(message) {
    window.dispatchEvent(new CustomEvent(ANSWER_EVENT, { detail: JSON.stringify(message) }));
  }

  function post(message) {
    message.key = INVOKE_KEY;
    message.frame = frameToken;
    message.url = callerUrl();
    return handler.postMessage(JSON.stringify(message)).then(function (text) {
      return JSON.parse(text);
    });
  }

  // The shell's answer to a call: {resolved, json}; the value is data, never code.
  function callShell(message) {
    return post(message).then(function (answer) {
      return { resolved: answer.resolved === true, value: JSON.parse(answer.json) };
    });
  }

  // Channel deliveries arrive in batches and are handed on in index order;
  // a delivery whose data must be fetched holds back those after it.
  const channels = new Map();

  function openChannel(id) {
    if (!channels.has(id)) {
      const state = { next: 0, waiting: new Map(), ended: false, chain: Promise.resolve() };
      channels.set(id, state);
      pullLoop(id, state);
    }
    return channels.get(id);
  }

  function handOn(id, state, delivery) {
    if (delivery.kind === "end") {
      state.ended = true;
      channels.delete(id);
      answerPage({ kind: "channel", channel: id, messages: [], end: true });
      return Promise.resolve();
    }
    const data = delivery.kind === "pull"
      ? callShell({ kind: "invoke", cmd: FETCH_COMMAND, args: JSON.stringify({ id: delivery.data }) })
        .then(function (answer) { return answer.value; })
      : Promise.resolve(JSON.parse(delivery.data));
    return data.then(function (message) {
      answerPage({ kind: "channel", channel: id, messages: [message], end: false });
    }, function () {});
  }

  function accept(id, state, deliveries) {
    deliveries.forEach(function (delivery) {
      if (delivery.index >= state.next) {
        state.waiting.set(delivery.index, delivery);
      }
    });
    while (state.waiting.has(state.next)) {
      const delivery = state.waiting.get(state.next);
      state.waiting.delete(state.next);
      state.next += 1;
      state.chain = state.chain.then(function () { return handOn(id, state, delivery); });
    }
    return state.chain;
  }

  function pullLoop(id, state) {
    post({ kind: "pull", channel: id, wait: true }).then(function (reply) {
      accept(id, state, reply.deliveries);
      if (!state.ended && !reply.closed) {
        pullLoop(id, state);
      }
    }, function () {});
  }

  // Whatever the shell had sent on the channel before it answered the call.
  function drain(id) {
    const state = channels.get(id);
    if (!state) {
      return Promise.resolve();
    }
    return post({ kind: "pull", channel: id, wait: false }).then(function (reply) {
      return accept(id, state, reply.deliveries);
    }, function () {});
  }

  // The shell's rule for a channel argument: the prefix, at most one "+",
  // then the decimal digits of an unsigned 32-bit number.
  const CHANNEL_DIGITS = /^\+?[0-9]+$/;

  function channelsIn(value, found) {
    if (typeof value === "string") {
      if (value.startsWith(CHANNEL_PREFIX)) {
        const digits = value.slice(CHANNEL_PREFIX.length);
        const id = Number(digits);
        if (CHANNEL_DIGITS.test(digits) && id <= 0xffffffff) {
          found.push(id);
        }
      }
    } else if (Array.isArray(value)) {
      value.forEach(function (item) { channelsIn(item, found); });
    } else if (value !== null && typeof value === "object") {
      Object.keys(value).forEach(function (key) { channelsIn(value[key], found); });
    }
    return found;
  }

  window.addEventListener(CALL_EVENT, function (event) {
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    if (call === null || typeof call !== "object" || !Number.isSafeInteger(call.id)) {
      return;  // nothing to answer
    }
    if (typeof call.cmd !== "string") {
      answerPage({ kind: "answer", id: call.id, ok: false, value: "command name must be a string" });
      return;
    }
    const message = { kind: "invoke", cmd: call.cmd };
    let named = [];
    if (Array.isArray(call.bytes)) {
      message.bytes = call.bytes;
    } else {
      message.args = typeof call.args === "string" ? call.args : "{}";
      try {
        named = channelsIn(JSON.parse(message.args), []);
      } catch (error) {
        named = [];
      }
    }
    const answered = callShell(message);
    // Pulls start after the call, so the shell knows the channels when they arrive.
    named.forEach(openChannel);
    answered.then(function (answer) {
      // Every message sent before the answer reaches the page before it.
      return Promise.all(named.map(drain)).then(function () {
        answerPage({ kind: "answer", id: call.id, ok: answer.resolved, value: answer.value });
      });
    }, function (error) {
      answerPage({ kind: "answer", id: call.id, ok: false, value: String(error && error.message || error) });
    });
  });
})();
