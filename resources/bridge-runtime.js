// The page side of the page bridge, loaded by every page document from
// "ny://assets/bridge-runtime.js". It opens the session with the core ("hello"), keeps the
// page's copy of its data in step with the logic (snapshots and JSON Patch batches, each
// acknowledged), and gives page code `window.nyPage`: calls into the page logic and host
// routes, notifications, channels and handlers for calls the core makes into the page.
//
// Frames from the core arrive two ways: the downstream stream (NDJSON lines on
// "ny-apple://bridge/downstream", resumed from the last frame seen) and document messages
// (`window.__VelmoraRecvMessage`). Frames to the core go through the "Velmora" script message
// handler. Everything the core sends is applied in arrival order.
(function () {
    "use strict";
    if (window.nyPage) return;

    var cfg = window.__NY_BRIDGE_CFG || {};
    var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.Velmora;

    // A trusted document the core loaded itself (a browser tab's own page) carries a one-time
    // binding: taken here, before any other script of the page runs, and sent with every
    // frame of protocol 3. Every other document speaks protocol 2.
    var binding = null;
    if (typeof window.__VelmoraTakeControlBootstrap === "function") {
        var taken = window.__VelmoraTakeControlBootstrap();
        if (taken && taken.requiredProtocol === 3 && taken.publicSessionId && taken.secret) binding = taken;
    }
    var protocol = binding ? 3 : 2;

    // The core takes a frame of at most this many bytes of UTF-8 and drops a longer one unread,
    // so such a frame is refused here, where its caller can still hear why.
    var FRAME_LIMIT = 65536;

    // JSON.stringify writes a lone surrogate (half of a pair, as cutting text inside an emoji
    // leaves it) as an escape such as "\ud83d", which names no character: the core's reader
    // refuses the whole frame. It is written as U+FFFD instead, as a UTF-8 encoder writes it.
    // Every surrogate escape JSON.stringify writes stands alone (a pair is written as its
    // character); taking each escape whole keeps "\\ud83d" (a reverse solidus, then text) apart.
    var ESCAPE = /\\(?:u(d[89a-f][0-9a-f]{2})|[^u])/g;
    function wellFormed(text) {
        if (text.indexOf("\\ud") < 0) return text;
        return text.replace(ESCAPE, function (escape, surrogate) { return surrogate ? "\ufffd" : escape; });
    }

    function utf8Length(text) {
        var bytes = text.length;
        for (var i = 0; i < text.length; i++) {
            var unit = text.charCodeAt(i);
            if (unit < 0x80) continue;
            if (unit < 0x800) bytes += 1;
            else if (unit >= 0xd800 && unit <= 0xdbff) { bytes += 2; i++; } // a pair: four bytes
            else bytes += 2;
        }
        return bytes;
    }

    function post(frame) {
        frame.v = protocol;
        if (binding) {
            frame.sessionId = binding.publicSessionId;
            frame.secret = binding.secret;
        }
        if (!handler) throw new Error("The page bridge is not available in this document");
        var text = wellFormed(JSON.stringify(frame));
        // Three bytes a unit at most: only a text that might be past the limit is measured.
        if (text.length * 3 > FRAME_LIMIT) {
            var bytes = utf8Length(text);
            if (bytes > FRAME_LIMIT) {
                var refused = new Error("Message of " + bytes + " bytes is past the page bridge's limit of " + FRAME_LIMIT + " bytes");
                refused.code = "BRIDGE_MALFORMED_MESSAGE";
                throw refused;
            }
        }
        handler.postMessage(text);
    }

    // Mirrors the core's rule: host.* needs "host", state.* needs "state", otherwise the
    // text before the first "." ("page" for a name without one).
    function capFor(name) {
        if (name.indexOf("host.") === 0) return "host";
        if (name.indexOf("state.") === 0) return "state";
        var dot = name.indexOf(".");
        return dot < 0 ? "page" : name.slice(0, dot);
    }

    // A script error of the logic arrives in its display form, "TypeError: bad": the page's error
    // takes its name and its message apart, so that it reads "TypeError: bad" once, not
    // "Error: TypeError: bad".
    var DISPLAYED_ERROR = /^((?:[A-Z][A-Za-z]*)?Error): ([\s\S]*)$/;

    function bridgeError(error) {
        var text = (error && error.message) || String(error && error.code);
        var displayed = DISPLAYED_ERROR.exec(text);
        var e = new Error(displayed ? displayed[2] : text);
        if (displayed) e.name = displayed[1];
        e.code = error ? error.code : "BRIDGE_INTERNAL_ERROR";
        if (error && error.data !== undefined) e.data = error.data;
        return e;
    }

    // --- state --------------------------------------------------------------------------
    var state = { rev: 0, data: {} };
    var dataListeners = [];

    function unescapePointer(token) { return token.replace(/~1/g, "/").replace(/~0/g, "~"); }

    function applyOp(root, op) {
        if (op.path === "") {
            if (op.op === "remove") return {};
            return op.value;
        }
        var tokens = op.path.split("/").slice(1).map(unescapePointer);
        var parent = root;
        for (var i = 0; i < tokens.length - 1; i++) {
            var next = Array.isArray(parent) ? parent[Number(tokens[i])] : parent[tokens[i]];
            if (next === null || typeof next !== "object") throw new Error("state.patch: no parent at " + op.path);
            parent = next;
        }
        var last = tokens[tokens.length - 1];
        if (Array.isArray(parent)) {
            var index = last === "-" ? parent.length : Number(last);
            if (op.op === "add") parent.splice(index, 0, op.value);
            else if (op.op === "replace") parent[index] = op.value;
            else if (op.op === "remove") parent.splice(index, 1);
        } else if (op.op === "remove") {
            delete parent[last];
        } else {
            parent[last] = op.value;
        }
        return root;
    }

    function notifyData(ops) {
        for (var i = 0; i < dataListeners.length; i++) {
            try { dataListeners[i](state.data, ops); } catch (e) { console.error("nyPage data listener threw:", e); }
        }
    }

    function onSnapshot(frame) {
        state.rev = frame.rev;
        state.data = frame.state;
        notifyData(null);
        settleReady();
    }

    function onPatch(frame) {
        if (frame.baseRev !== state.rev) {
            // A revision went missing: take the whole state again, then acknowledge.
            call("state.getSnapshot").then(function (snapshot) {
                state.rev = Math.max(snapshot.rev, frame.rev);
                state.data = snapshot.state;
                notifyData(null);
                if (frame.ack) post({ kind: "state.ack", rev: frame.rev });
                settleReady();
            }, function (e) { console.error("nyPage could not resynchronise its state:", e); });
            return;
        }
        var data = state.data;
        for (var i = 0; i < frame.ops.length; i++) data = applyOp(data, frame.ops[i]);
        state.data = data;
        state.rev = frame.rev;
        notifyData(frame.ops);
        if (frame.ack) post({ kind: "state.ack", rev: frame.rev });
        settleReady();
    }

    // --- calls, channels and the core's own calls ------------------------------------------
    var nextId = 1;
    var pending = {};   // request id -> {resolve, reject, onEvent}
    var channels = {};  // channel id -> channel
    var viewHandlers = {
        // The toasts, dialogs and sheets the app's logic asks of this page are drawn by the host
        // over the window; a dialog's call answers with the user's choice.
        "ui.showToast": function (params) { return call("host.ui.showToast", params); },
        "ui.hideToast": function () { return call("host.ui.hideToast"); },
        "ui.showModal": function (params) { return call("host.ui.showModal", params); },
        "ui.showActionSheet": function (params) { return call("host.ui.showActionSheet", params); },
    };

    function call(method, params, options) {
        var id = "r" + nextId++;
        return new Promise(function (resolve, reject) {
            pending[id] = { resolve: resolve, reject: reject, onEvent: options && options.onEvent };
            var frame = { kind: "req", id: id, method: method, cap: capFor(method) };
            if (params !== undefined) frame.params = params;
            try { post(frame); } catch (e) { delete pending[id]; reject(e); }
            if (options && options.signal) {
                options.signal.addEventListener("abort", function () {
                    if (!pending[id]) return;
                    delete pending[id];
                    post({ kind: "cancel", id: id });
                    reject(options.signal.reason || new Error("aborted"));
                });
            }
        });
    }

    function openChannel(topic, params) {
        var id = "c" + nextId++;
        var listeners = { data: [], close: [] };
        var channel = {
            id: id,
            send: function (payload) { post({ kind: "ch.data", id: id, payload: payload === undefined ? null : payload }); },
            close: function (code, reason) {
                if (!channels[id]) return;
                delete channels[id];
                var frame = { kind: "ch.close", id: id };
                if (code !== undefined) frame.code = code;
                if (reason !== undefined) frame.reason = reason;
                post(frame);
            },
            on: function (event, listener) {
                var list = listeners[event];
                if (!list) return function () {};
                list.push(listener);
                return function () { var at = list.indexOf(listener); if (at >= 0) list.splice(at, 1); };
            },
        };
        channel._emit = function (event, value) {
            var list = listeners[event].slice();
            for (var i = 0; i < list.length; i++) {
                try { list[i](value); } catch (e) { console.error("nyPage channel listener threw:", e); }
            }
        };
        return new Promise(function (resolve, reject) {
            channels[id] = channel;
            channel._opened = { resolve: resolve, reject: reject };
            var frame = { kind: "ch.open", id: id, topic: topic, cap: capFor(topic) };
            if (params !== undefined) frame.params = params;
            try { post(frame); } catch (e) { delete channels[id]; reject(e); }
        });
    }

    function answerViewCall(frame) {
        var respond = function (ok, value) {
            var res = { kind: "res", id: frame.id, ok: ok };
            if (ok) res.result = value === undefined ? null : value;
            else res.error = { code: (value && value.code) || "E_VIEW", message: String((value && value.message) || value) };
            // An answer the bridge cannot carry (past its limit, or no JSON) still ends the call.
            try { post(res); } catch (e) {
                post({ kind: "res", id: frame.id, ok: false,
                    error: { code: e.code || "BRIDGE_INTERNAL_ERROR", message: String(e.message || e) } });
            }
        };
        var fn = viewHandlers[frame.method];
        if (!fn) return respond(false, { code: "BRIDGE_METHOD_NOT_FOUND", message: "Method not found: " + frame.method });
        Promise.resolve().then(function () { return fn(frame.params); })
            .then(function (value) { respond(true, value); }, function (e) { respond(false, e); });
    }

    // --- the session --------------------------------------------------------------------
    // Ready once the session is and the page's first data has come: the core sends that data
    // right after the session is ready, and a page that reads nyPage.data at ready must not
    // find the empty object it starts with. The browser's own pages have no page data.
    var FIRST_DATA_WAIT_MS = 2000;
    var readyResolve;
    var ready = new Promise(function (resolve) { readyResolve = resolve; });
    var session = { id: null, hostMethods: {}, hostChannels: [] };
    var sessionReady = false;
    var withoutData = typeof location !== "undefined" && location.protocol === "velmora:";
    function resolveReady() {
        if (!readyResolve) return;
        var resolve = readyResolve;
        readyResolve = null;
        resolve(session);
    }
    function settleReady() {
        if (sessionReady && (state.rev !== 0 || withoutData)) resolveReady();
    }
    // A readiness that sent no data (the core owed this document none, or could not read it)
    // is answered by asking for it; and ready waits a bounded while at most, for a document
    // whose data never comes.
    function askFirstData() {
        setTimeout(resolveReady, FIRST_DATA_WAIT_MS);
        call("state.getSnapshot").then(function (snapshot) {
            if (state.rev === 0) {
                state.rev = snapshot.rev;
                state.data = snapshot.state;
                notifyData(null);
            }
        }, function (e) {
            // A page popped before the answer came is leaving, its session ended or ending:
            // it has no data to read, and nothing went wrong.
            if (e && (e.code === "BRIDGE_CANCELED" || e.code === "BRIDGE_NOT_READY")) return;
            console.error("nyPage could not read its first data:", e);
        }).then(resolveReady);
    }

    function handleFrame(frame) {
        if (!frame || typeof frame !== "object") return;
        switch (frame.kind) {
        case "helloAck": session.id = frame.sessionId; break;
        case "ready":
            session.id = frame.sessionId;
            session.hostMethods = frame.hostMethods || {};
            session.hostChannels = frame.hostChannels || [];
            sessionReady = true;
            if (state.rev === 0 && !withoutData) askFirstData();
            settleReady();
            break;
        case "state.snapshot": onSnapshot(frame); break;
        case "state.patch": onPatch(frame); break;
        case "res": {
            var request = pending[frame.id];
            if (!request) break;
            delete pending[frame.id];
            if (frame.ok) request.resolve(frame.result === undefined ? null : frame.result);
            else request.reject(bridgeError(frame.error));
            break;
        }
        case "event": {
            var streaming = pending[frame.id];
            if (streaming && streaming.onEvent) {
                try { streaming.onEvent(frame.payload, frame.seq); } catch (e) { console.error("nyPage event listener threw:", e); }
            }
            break;
        }
        case "ch.ack": {
            var opening = channels[frame.id];
            if (!opening || !opening._opened) break;
            var opened = opening._opened;
            delete opening._opened;
            if (frame.ok) opened.resolve(opening);
            else { delete channels[frame.id]; opened.reject(bridgeError(frame.error)); }
            break;
        }
        case "ch.data": { var open = channels[frame.id]; if (open) open._emit("data", frame.payload); break; }
        case "ch.close": {
            var closing = channels[frame.id];
            if (!closing) break;
            delete channels[frame.id];
            closing._emit("close", { code: frame.code || "", reason: frame.reason || "" });
            break;
        }
        case "req": answerViewCall(frame); break;
        }
    }

    window.__VelmoraRecvMessage = function (text) {
        try { handleFrame(JSON.parse(text)); } catch (e) { console.error("nyPage could not handle a frame:", e); }
    };

    // A message of megabytes comes in pieces, each whole characters, numbered from 0 and the last
    // one marked: one script of its whole size cost the core's process that size several times
    // over. A piece out of its place drops the message it belongs to, which could not be read.
    // A piece is one value, [message id, index, text, last], as the core's script can hand over
    // only one without the engine compiling it.
    var pieces = null, piecesOf = null;
    window.__VelmoraRecvPiece = function (piece) {
        if (!Array.isArray(piece)) return;
        var id = piece[0], index = piece[1], text = piece[2], last = piece[3];
        if (index === 0) { piecesOf = id; pieces = []; }
        if (piecesOf !== id || !pieces || pieces.length !== index) { pieces = null; piecesOf = null; return; }
        pieces.push(text);
        if (!last) return;
        var whole = pieces.join("");
        pieces = null; piecesOf = null;
        window.__VelmoraRecvMessage(whole);
    };

    // The downstream stream: one open request, resumed from the last frame received; a reset
    // line starts the numbering over and a shutdown line ends it for good.
    var docId = Math.random().toString(36).slice(2) + Date.now().toString(36);
    var lastFrame = 0;
    function retry() { setTimeout(connectDownstream, 250); }
    function connectDownstream() {
        if (!cfg.appleDownstreamURL || typeof fetch !== "function") return;
        var url = cfg.appleDownstreamURL + "?from=" + lastFrame + "&doc=" + docId;
        fetch(url).then(function (response) {
            var reader = response.body.getReader();
            var decoder = new TextDecoder();
            var buffer = "";
            var stopped = false;
            function line(text) {
                if (text === "") return;
                var message = JSON.parse(text);
                if (message.nyshutdown) { stopped = true; return; }
                if (message.nyreset) { lastFrame = 0; return; }
                if (message.nyhb) return;
                if (typeof message.nyff === "number") {
                    if (message.nyff <= lastFrame) return;
                    lastFrame = message.nyff;
                    handleFrame(message.m);
                }
            }
            // One read at a time, each started by the previous one's handler rather than
            // chained to it, so that a long answer does not build a chain of pending promises.
            function pump() {
                reader.read().then(function (chunk) {
                    if (chunk.done) { if (!stopped) setTimeout(connectDownstream, 0); return; }
                    buffer += decoder.decode(chunk.value, { stream: true });
                    var end;
                    while ((end = buffer.indexOf("\n")) >= 0) {
                        var text = buffer.slice(0, end);
                        buffer = buffer.slice(end + 1);
                        try { line(text); } catch (e) { console.error("nyPage downstream line:", e); }
                    }
                    if (!stopped) pump();
                }).catch(retry);
            }
            pump();
        }).catch(retry);
    }

    window.nyPage = Object.freeze({
        get data() { return state.data; },
        get rev() { return state.rev; },
        ready: ready,
        session: session,
        onData: function (listener) {
            dataListeners.push(listener);
            return function () { var at = dataListeners.indexOf(listener); if (at >= 0) dataListeners.splice(at, 1); };
        },
        call: call,
        notify: function (method, params) {
            var frame = { kind: "notify", method: method, cap: capFor(method) };
            if (params !== undefined) frame.params = params;
            post(frame);
        },
        channel: openChannel,
        handle: function (method, fn) { viewHandlers[method] = fn; },
    });

    // A trusted document hears the core through document messages only.
    if (!binding) connectDownstream();
    post({ kind: "hello", nonce: cfg.nonce || "", role: "view", protocolsSupported: [protocol] });
})();
