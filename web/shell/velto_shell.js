// The page side of the desktop shell. Both hosts serve this one file, followed
// by "(<config JSON>);", so it runs as a function of its configuration:
//   { transport: "webkit" | "ws", label, secret?, app: {name, version, identifier} }
// The window host injects it at document start into the top frame of its own
// pages only; the per-launch secret stays inside this closure. The browser host
// serves it at /__velto/shell.js; there the secret comes in the address's
// fragment ("#secret=…", never sent to a server), moves to this origin's
// sessionStorage (kept across reloads of the tab) and leaves the address bar,
// and the WebSocket offers it as the subprotocol "velto-secret.<secret>".
//
// Bytes never travel inside JSON: a Uint8Array, any other view or an
// ArrayBuffer in a call's arguments is sent ahead of the call as an upload in
// pieces (each the body of a POST to /__velto/transfer/<id>) and named as
// {"__bytes": id}; a byte answer is
// fetched once from /__velto/transfer/<id> into one Uint8Array of its
// announced size. Both carry the secret in the header "X-Velto-Secret".
//
// It defines two globals: __VELTO_SHELL__ (invoke, channels, events, window
// operations, openUrl, spawned processes, app information) and __VELTO_SHELL_INTERNALS__ (the label,
// the transport and the delivery hook the window host pushes messages through).
(function (config) {
  "use strict";
  if (window.__VELTO_SHELL__) return;

  var nextId = 1;
  var pending = new Map();     // call id -> {resolve, reject}
  var channels = new Map();    // channel id -> Channel
  var listeners = new Map();   // listener id -> {event, handler}
  var processes = new Map();   // pid -> ShellProcess of this page
  var early = new Map();       // pid -> messages that came before the spawn's answer

  // The largest piece of bytes one message carries to the backend.
  var PIECE = 4 * 1024 * 1024;

  // Call arguments as JSON: channels and bytes already sent (`sent` maps each
  // byte value to its transfer id) become references.
  function toWire(value, sent) {
    return JSON.stringify(value === undefined ? {} : value, function (key, v) {
      if (v && typeof v === "object") {
        if (v instanceof Channel) return { __channel: v.id };
        if (sent && sent.has(v)) return { __bytes: sent.get(v) };
      }
      return v;
    });
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function bytesView(value) {
    return value instanceof ArrayBuffer ? new Uint8Array(value)
                                        : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }

  // The byte values (ArrayBuffer, Uint8Array or any other view) inside call
  // arguments, each once.
  function findBytes(value, found, depth) {
    if (!value || typeof value !== "object" || depth > 64 || value instanceof Channel) return;
    if (isBytes(value)) {
      if (found.indexOf(value) < 0) found.push(value);
      return;
    }
    var keys = Object.keys(value);
    for (var i = 0; i < keys.length; i++) findBytes(value[keys[i]], found, depth + 1);
  }

  // Sends bytes to the backend ahead of the call that names them: the size
  // first, then the pieces one after the other, each answered before the
  // next leaves, so the page never queues a second copy. Answers the id.
  function sendBytes(value) {
    var view = bytesView(value);
    return transport.call("upload", { size: view.byteLength }).then(function (answer) {
      var id = answer.transfer;
      var offset = 0;
      function next() {
        if (offset >= view.byteLength) return id;
        var end = Math.min(offset + PIECE, view.byteLength);
        var piece = view.subarray(offset, end);
        offset = end;
        return sendPiece(id, piece).then(next);
      }
      return next();
    });
  }

  // One piece of an upload, the body of a POST (the window host's message
  // handler would get a typed array as a plain object, and a WebSocket
  // carries large messages slowly in Chromium). In the browser the piece goes
  // as a Blob, which Chromium posts about eight times faster than a typed
  // array; WebKit hands a custom scheme no body for a Blob.
  function sendPiece(transfer, bytes) {
    return fetch("/__velto/transfer/" + transfer, {
      method: "POST", body: piecesAsBlobs ? new Blob([bytes]) : bytes, cache: "no-store",
      headers: { "X-Velto-Secret": secretOfPage },
    }).then(function (response) {
      return response.json().then(function (answer) {
        if (!response.ok) throw answer && typeof answer.error === "string" ? answer.error : "HTTP " + response.status;
        return null;
      }, function () {
        throw "The piece of bytes was not taken (HTTP " + response.status + ").";
      });
    });
  }

  // Fetches the bytes of an answer the backend keeps for this page, into one
  // buffer of the announced size. The browser host sends them whole; the
  // window host a piece per request, so the page asks again until all came.
  function fetchBytes(id, size) {
    var headers = { "X-Velto-Secret": secretOfPage };
    var out = new Uint8Array(size);
    var at = 0;
    function fetchMore() {
      return fetch("/__velto/transfer/" + id, { headers: headers, cache: "no-store" }).then(function (response) {
        if (!response.ok) {
          return response.json().then(function (body) {
            throw body && typeof body.error === "string" ? body.error : "HTTP " + response.status;
          }, function () {
            throw "The bytes of the answer could not be fetched (HTTP " + response.status + ").";
          });
        }
        var before = at;
        return readInto(response).then(function () {
          if (at === size) return out;
          if (at === before) throw "The bytes of the answer ended after " + at + " of " + size + ".";
          return fetchMore();
        });
      });
    }
    function take(chunk) {
      if (chunk.byteLength > size - at) throw "The bytes of the answer were more than announced.";
      out.set(chunk, at);
      at += chunk.byteLength;
    }
    function readInto(response) {
      if (!response.body || typeof response.body.getReader !== "function") {
        return response.arrayBuffer().then(function (buffer) { take(new Uint8Array(buffer)); });
      }
      var reader = response.body.getReader();
      function read() {
        return reader.read().then(function (step) {
          if (step.done) return null;
          try {
            take(step.value);
          } catch (error) {
            reader.cancel();
            throw error;
          }
          return read();
        });
      }
      return read();
    }
    return fetchMore();
  }

  function fromBase64(text) {
    var raw = atob(text);
    var out = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }

  // ---- delivery of pushed messages (both transports) ----------------------
  function deliver(message) {
    if (!message || typeof message !== "object") return;
    if (message.t === "event") {
      listeners.forEach(function (entry, id) {
        if (entry.event === message.event) {
          try {
            entry.handler({ event: message.event, id: id, payload: message.payload });
          } catch (e) {
            console.error(e);
          }
        }
      });
    } else if (message.t === "chan") {
      var data = "b64" in message ? fromBase64(message.b64) : message.data;
      deliverChannel(message.ch, data);
    } else if (message.t === "proc") {
      var process = processes.get(message.pid);
      if (process) process._take(message);
      else {
        if (!early.has(message.pid)) early.set(message.pid, []);
        early.get(message.pid).push(message);
      }
    } else if (message.t === "reply") {
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if ("err" in message) call.reject(message.err);
      else if (typeof message.transfer === "string") fetchBytes(message.transfer, message.size).then(call.resolve, call.reject);
      else call.resolve(message.ok);
    }
  }

  function deliverChannel(id, data) {
    var channel = channels.get(id);
    if (!channel) return;
    if (data instanceof Uint8Array && data.length === 0) channels.delete(id);
    if (typeof channel.onmessage === "function") {
      try {
        channel.onmessage(data);
      } catch (e) {
        console.error(e);
      }
    }
  }

  // ---- transports ----------------------------------------------------------
  function webkitTransport() {
    var handler = window.webkit.messageHandlers.bridge;
    secretOfPage = config.secret;
    function post(message) {
      message.secret = config.secret;
      return handler.postMessage(message).then(function (reply) {
        var parsed = typeof reply === "string" ? JSON.parse(reply) : reply;
        if (parsed && "err" in parsed) throw parsed.err;
        if (parsed && typeof parsed.transfer === "string") return fetchBytes(parsed.transfer, parsed.size);
        return parsed ? parsed.ok : null;
      });
    }
    return {
      call: function (kind, fields) {
        var message = { kind: kind };
        for (var k in fields) message[k] = fields[k];
        return post(message);
      },
    };
  }

  // The browser host's secret: taken out of the address's fragment into
  // sessionStorage, which only this scheme, host and port can read.
  var SECRET_KEY = "kh-browser-secret";
  var secretOfPage = "";
  var piecesAsBlobs = false;
  function browserSecret() {
    var hash = typeof location.hash === "string" ? location.hash.replace(/^#/, "") : "";
    if (hash) {
      var params = new URLSearchParams(hash);
      var given = params.get("secret");
      if (given) {
        try {
          sessionStorage.setItem(SECRET_KEY, given);
        } catch (e) {}
        params.delete("secret");
        var rest = params.toString();
        history.replaceState(history.state, "", location.pathname + location.search + (rest ? "#" + rest : ""));
        return given;
      }
    }
    try {
      return sessionStorage.getItem(SECRET_KEY) || "";
    } catch (e) {
      return "";
    }
  }

  function wsTransport() {
    var secret = browserSecret();
    secretOfPage = secret;
    piecesAsBlobs = true;
    var socket = null;
    var queue = [];
    var open = false;
    // "connecting", "open", "closed", or "refused": the host closed the
    // connection before it ever opened (no secret, or one of an earlier start).
    var state = "connecting";
    function connect() {
      var scheme = location.protocol === "https:" ? "wss:" : "ws:";
      socket = new WebSocket(scheme + "//" + location.host + "/__velto/ws?window=" +
                             encodeURIComponent(config.label), ["velto-secret." + secret]);
      socket.binaryType = "arraybuffer";
      socket.onopen = function () {
        open = true;
        state = "open";
        queue.forEach(function (data) { socket.send(data); });
        queue = [];
      };
      socket.onmessage = function (event) {
        if (typeof event.data === "string") {
          var message;
          try {
            message = JSON.parse(event.data);
          } catch (e) {
            return;
          }
          deliver(message);
          return;
        }
        var view = new DataView(event.data);
        if (view.byteLength < 4) return;
        deliverChannel(view.getUint32(0), new Uint8Array(event.data, 4));
      };
      socket.onclose = function () {
        var refused = state === "connecting";
        open = false;
        state = refused ? "refused" : "closed";
        var why = refused ? "Velto AI refused this page's connection; open the address the program printed."
                          : "The connection to Velto AI was closed.";
        pending.forEach(function (call) { call.reject(why); });
        pending.clear();
      };
    }
    connect();
    function send(id, data) {
      return new Promise(function (resolve, reject) {
        if (state === "refused") {
          reject("Velto AI refused this page's connection; open the address the program printed.");
          return;
        }
        pending.set(id, { resolve: resolve, reject: reject });
        if (open) socket.send(data);
        else queue.push(data);
      });
    }
    return {
      state: function () { return state; },
      call: function (kind, fields) {
        var id = nextId++;
        var message = { t: kind, id: id };
        for (var k in fields) message[k] = fields[k];
        return send(id, JSON.stringify(message));
      },
    };
  }

  var transport = config.transport === "webkit" ? webkitTransport() : wsTransport();

  // ---- public API ----------------------------------------------------------
  function Channel() {
    this.id = nextId++;
    this.onmessage = null;
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __channel: this.id }; };

  // Bytes inside the arguments cross first, each as a transfer of its own;
  // the call then names them.
  function invoke(cmd, args) {
    var found = [];
    findBytes(args, found, 0);
    if (!found.length) return transport.call("invoke", { cmd: cmd, args: JSON.parse(toWire(args, null)) });
    var sent = new Map();
    var chain = Promise.resolve();
    found.forEach(function (value) {
      chain = chain.then(function () {
        return sendBytes(value).then(function (id) { sent.set(value, id); });
      });
    });
    return chain.then(function () {
      return transport.call("invoke", { cmd: cmd, args: JSON.parse(toWire(args, sent)) });
    });
  }

  function windowOp(op) {
    return function () { return transport.call("window", { op: op }); };
  }

  function listen(event, handler) {
    var id = nextId++;
    listeners.set(id, { event: event, handler: handler });
    return transport.call("listen", { event: event }).then(function () {
      return function unlisten() { listeners.delete(id); };
    });
  }

  // A process this page spawned. Output and the close are kept until the
  // first subscriber of their kind, so nothing is lost between the start and
  // the subscriptions.
  function ShellProcess(pid) {
    this.pid = pid;
    this._handlers = { stdout: [], stderr: [], close: [] };
    this._kept = [];
  }
  ShellProcess.prototype._kindOf = function (message) {
    return message.close ? "close" : message.stream === "stderr" ? "stderr" : "stdout";
  };
  ShellProcess.prototype._take = function (message) {
    var kind = this._kindOf(message);
    if (kind === "close") processes.delete(this.pid);
    var handlers = this._handlers[kind];
    if (!handlers.length) {
      this._kept.push(message);
      return;
    }
    var value = kind === "close" ? message.close : message.data;
    handlers.slice().forEach(function (handler) {
      try {
        handler(value);
      } catch (e) {
        console.error(e);
      }
    });
  };
  ShellProcess.prototype._on = function (kind, handler) {
    var self = this;
    var handlers = this._handlers[kind];
    handlers.push(handler);
    if (handlers.length === 1) {
      var kept = this._kept.filter(function (m) { return self._kindOf(m) === kind; });
      this._kept = this._kept.filter(function (m) { return self._kindOf(m) !== kind; });
      kept.forEach(function (m) { self._take(m); });
    }
    return function unsubscribe() {
      var at = handlers.indexOf(handler);
      if (at >= 0) handlers.splice(at, 1);
    };
  };
  ShellProcess.prototype.onStdout = function (handler) { return this._on("stdout", handler); };
  ShellProcess.prototype.onStderr = function (handler) { return this._on("stderr", handler); };
  ShellProcess.prototype.onClose = function (handler) { return this._on("close", handler); };
  ShellProcess.prototype.write = function (data) {
    return transport.call("write", { pid: this.pid, data: String(data) });
  };
  ShellProcess.prototype.kill = function () {
    return transport.call("kill", { pid: this.pid });
  };

  // Starts a program (the shell allows only npx, npx.cmd and uvx) with
  // {args?, env?, cwd?}; answers its ShellProcess.
  function spawn(program, options) {
    var fields = { program: String(program), args: (options && options.args) || [] };
    if (options && options.env) fields.env = options.env;
    if (options && options.cwd) fields.cwd = options.cwd;
    return transport.call("spawn", fields).then(function (answer) {
      var process = new ShellProcess(answer.pid);
      processes.set(answer.pid, process);
      var before = early.get(answer.pid) || [];
      early.delete(answer.pid);
      before.forEach(function (m) { process._take(m); });
      return process;
    });
  }

  // The updater of the main window: check → {version, notes, date} or null;
  // download (progress as "update-migration" events) and install (the
  // program then ends and the new version starts).
  var updater = Object.freeze({
    check: function () { return transport.call("updater", { op: "check" }); },
    download: function () { return transport.call("updater", { op: "download" }); },
    install: function () { return transport.call("updater", { op: "install" }); },
  });

  function openUrl(url) {
    return transport.call("openUrl", { url: String(url) });
  }

  var shell = {
    invoke: invoke,
    Channel: Channel,
    listen: listen,
    emit: function (event, payload) {
      return transport.call("emit", { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo: function (target, event, payload) {
      return transport.call("emit", { target: target, event: event,
                                      payload: payload === undefined ? null : payload });
    },
    label: config.label,
    isVisible: windowOp("isVisible"),
    isMaximized: windowOp("isMaximized"),
    isMinimized: windowOp("isMinimized"),
    isFocused: windowOp("isFocused"),
    minimize: windowOp("minimize"),
    maximize: windowOp("maximize"),
    unmaximize: windowOp("unmaximize"),
    toggleMaximize: windowOp("toggleMaximize"),
    close: windowOp("close"),
    startDragging: windowOp("startDragging"),
    openUrl: openUrl,
    spawn: spawn,
    updater: updater,
    app: Object.freeze({ name: config.app.name, version: config.app.version,
                         identifier: config.app.identifier }),
  };

  Object.defineProperty(window, "__VELTO_SHELL__", { value: Object.freeze(shell), enumerable: true });
  Object.defineProperty(window, "__VELTO_SHELL_INTERNALS__", {
    value: Object.freeze({
      label: config.label,
      transport: config.transport,
      deliver: deliver,
      // The browser host's connection state (see wsTransport); always "open" in a window.
      connection: function () { return transport.state ? transport.state() : "open"; },
    }),
    enumerable: true,
  });

  // A primary-button press on a drag region moves the window; controls inside
  // the region keep their own behaviour.
  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0) return;
    var target = event.target;
    if (!(target instanceof Element)) return;
    if (!target.closest("[data-kh-drag-region]")) return;
    if (target.closest("button, a, input, select, textarea, [role=button]")) return;
    event.preventDefault();
    shell.startDragging().catch(function () {});
  }, true);
})
