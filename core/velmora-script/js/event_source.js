// EventSource over the private transport host (the one fetch uses) and the native event-stream
// parser. A function expression, called once per context with the host object.

(function (host) {
"use strict";
const startTransfer = host.start, readTransfer = host.read, cancelTransfer = host.cancel;
const makeParser = host.parser, feedParser = host.feed, nativeParseUrl = host.parseUrl;
const defineProperty = Object.defineProperty, ReflectApply = Reflect.apply;
const URLCtor = typeof globalThis.URL === "function" ? globalThis.URL : null;
const EventCtor = globalThis.Event, EventTargetCtor = globalThis.EventTarget, DOMExceptionCtor = globalThis.DOMException;
const dispatchEvent = EventTargetCtor.prototype.dispatchEvent;
const defineEventHandler = host.events.defineEventHandler;
const hostSetTimeout = globalThis.setTimeout, hostClearTimeout = globalThis.clearTimeout;
const PromiseResolve = Promise.resolve.bind(Promise);

function parseURL(input, base) {
    if (URLCtor) {
        try {
            const url = base === undefined ? new URLCtor(input) : new URLCtor(input, base);
            return { href: url.href, origin: url.origin, protocol: url.protocol };
        } catch {
            return null;
        }
    }
    return nativeParseUrl(String(input), base === undefined ? null : String(base));
}

let MessageEventCtor = globalThis.MessageEvent;
if (typeof MessageEventCtor !== "function") {
    MessageEventCtor = class MessageEvent extends EventCtor {
        #data; #origin; #lastEventId; #source; #ports;
        constructor(type, eventInitDict = undefined) {
            if (arguments.length < 1)
                throw new TypeError("Failed to construct 'MessageEvent': 1 argument required, but only 0 present.");
            super(type, eventInitDict);
            const init = eventInitDict === undefined || eventInitDict === null ? {} : eventInitDict;
            this.#data = init.data === undefined ? null : init.data;
            this.#origin = init.origin === undefined ? "" : String(init.origin);
            this.#lastEventId = init.lastEventId === undefined ? "" : String(init.lastEventId);
            this.#source = init.source === undefined ? null : init.source;
            this.#ports = init.ports === undefined ? [] : Object.freeze([...init.ports]);
        }
        get data() { return this.#data; }
        get origin() { return this.#origin; }
        get lastEventId() { return this.#lastEventId; }
        get source() { return this.#source; }
        get ports() { return this.#ports; }
    };
    defineProperty(MessageEventCtor.prototype, Symbol.toStringTag, { value: "MessageEvent", configurable: true });
    defineProperty(globalThis, "MessageEvent", { value: MessageEventCtor, writable: true, enumerable: false, configurable: true });
}

const CONNECTING = 0, OPEN = 1, CLOSED = 2;
const DEFAULT_RETRY = 3000;
const MAX_REDIRECTS = 20;

function essence(value) { return value === null ? "" : value.split(";")[0].trim().toLowerCase(); }
function firstHeader(pairs, wanted) {
    for (const [name, value] of pairs) if (name.toLowerCase() === wanted) return value.trim();
    return null;
}

class EventSource extends EventTargetCtor {
    #url;
    #origin;
    #withCredentials;
    #readyState = CONNECTING;
    #transfer = null;
    #timer = null;
    #lastEventId = "";
    #retry = DEFAULT_RETRY;

    constructor(url, eventSourceInitDict = undefined) {
        if (arguments.length < 1)
            throw new TypeError("Failed to construct 'EventSource': 1 argument required, but only 0 present.");
        super();
        const parsed = parseURL(String(url));
        if (parsed === null)
            throw new DOMExceptionCtor("Failed to construct 'EventSource': The URL '" + String(url) + "' is invalid.", "SyntaxError");
        this.#url = parsed.href;
        this.#origin = parsed.origin;
        const init = eventSourceInitDict === undefined || eventSourceInitDict === null ? {} : eventSourceInitDict;
        this.#withCredentials = !!init.withCredentials;
        // The connection starts once the constructing script has run, so that the listeners it
        // adds see every event, the failures of the first attempt included.
        PromiseResolve().then(() => this.#connect());
    }
    get url() { return this.#url; }
    get withCredentials() { return this.#withCredentials; }
    get readyState() { return this.#readyState; }
    close() {
        this.#readyState = CLOSED;
        if (this.#timer !== null) { hostClearTimeout(this.#timer); this.#timer = null; }
        if (this.#transfer !== null) { cancelTransfer(this.#transfer); this.#transfer = null; }
    }

    #fire(event) { ReflectApply(dispatchEvent, this, [event]); }

    // The server refused the stream, or the network guard refused the host: no retry.
    #fail() {
        if (this.#readyState === CLOSED) return;
        this.#readyState = CLOSED;
        this.#transfer = null;
        this.#fire(new EventCtor("error"));
    }

    #reestablish() {
        if (this.#readyState === CLOSED) return;
        this.#transfer = null;
        this.#readyState = CONNECTING;
        this.#fire(new EventCtor("error"));
        if (this.#readyState !== CONNECTING) return;
        this.#timer = hostSetTimeout(() => {
            this.#timer = null;
            if (this.#readyState === CONNECTING) this.#connect();
        }, Math.min(this.#retry, 2147483647));
    }

    async #connect() {
        if (this.#readyState === CLOSED) return;
        let url = this.#url;
        try {
            for (let hops = 0; ; hops++) {
                const headers = [["accept", "text/event-stream"], ["cache-control", "no-cache"]];
                if (this.#lastEventId !== "") headers.push(["last-event-id", this.#lastEventId]);
                let started;
                try {
                    started = startTransfer("GET", url, headers, null);
                } catch (error) {
                    this.#fail();
                    return;
                }
                const [transfer, headPromise] = started;
                this.#transfer = transfer;
                const head = await headPromise;
                if (this.#readyState === CLOSED) { cancelTransfer(transfer); return; }
                const status = head.status;
                const location = [301, 302, 303, 307, 308].includes(status) ? firstHeader(head.headers, "location") : null;
                if (location !== null) {
                    cancelTransfer(transfer);
                    const next = parseURL(location, url);
                    if (next === null || (next.protocol !== "http:" && next.protocol !== "https:") || hops >= MAX_REDIRECTS)
                        throw new TypeError("bad redirect");
                    url = next.href;
                    continue;
                }
                if (status !== 200 || essence(firstHeader(head.headers, "content-type")) !== "text/event-stream") {
                    cancelTransfer(transfer);
                    this.#fail();
                    return;
                }
                this.#readyState = OPEN;
                this.#fire(new EventCtor("open"));
                await this.#readEvents(transfer);
                break;
            }
        } catch (error) {
            if (this.#readyState === CLOSED) return;
        }
        this.#reestablish();
    }

    async #readEvents(transfer) {
        const parser = makeParser(this.#lastEventId);
        for (;;) {
            const chunk = await readTransfer(transfer);
            if (this.#readyState === CLOSED || chunk === null) return;
            for (const item of feedParser(parser, chunk)) {
                if (item.retry !== undefined) { this.#retry = item.retry; continue; }
                this.#lastEventId = item.lastEventId;
                if (!item.fire) continue;
                this.#fire(new MessageEventCtor(item.type, { data: item.data, origin: this.#origin, lastEventId: item.lastEventId }));
                if (this.#readyState === CLOSED) return;
            }
        }
    }
}
for (const [name, value] of [["CONNECTING", CONNECTING], ["OPEN", OPEN], ["CLOSED", CLOSED]]) {
    defineProperty(EventSource, name, { value, enumerable: true });
    defineProperty(EventSource.prototype, name, { value, enumerable: true });
}
for (const type of ["open", "message", "error"]) defineEventHandler(EventSource.prototype, type);
defineProperty(EventSource.prototype, Symbol.toStringTag, { value: "EventSource", configurable: true });
defineProperty(globalThis, "EventSource", { value: EventSource, writable: true, enumerable: false, configurable: true });
})
