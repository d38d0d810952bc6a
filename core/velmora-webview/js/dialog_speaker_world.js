// In a script world of the browser's own in every frame, which no page script can reach: tells
// the browser which document is about to ask, with what the engine knows of it, when the page's
// world of the same frame says so (an alert, a confirm or a prompt) and when the engine asks the
// frame whether it may be left. The engine names no frame with its dialogs.
(() => {
  "use strict";
  const top = window === window.top;
  // "host:port" of the document's origin; a sandboxed document's origin is opaque, and its
  // address's host is what the person knows it by. The document's own origin, not its
  // address's: an empty child a frame made (about:blank) has the origin of the document that
  // made it and an address with no host at all. A sandboxed child written by the document
  // that holds it (about:srcdoc, about:blank) has neither: that document made all it says, and
  // is named; none where its own origin is opaque too.
  const hostOf = (origin) => (origin && origin !== "null" ? origin.replace(/^[^:]*:\/\//, "") : "");
  const host = () => {
    const own = hostOf(self.origin);
    if (own)
      return own;
    if (location.host)
      return location.host;
    if (location.protocol !== "about:")
      return "";
    const makers = location.ancestorOrigins;
    return makers && makers.length ? hostOf(makers[0]) : "";
  };
  const tell = (kind) => {
    try {
      // Three lines: what is asked, whether this is the top document, and its host.
      window.webkit.messageHandlers.velmoraDialogSpeaker.postMessage(kind + "\n" + (top ? "1" : "0") + "\n" + host());
    } catch (e) {}
  };
  addEventListener("velmora-dialog-speaker", () => tell("ask"), true);
  addEventListener("beforeunload", (event) => { if (event.isTrusted) tell("leave"); }, true);
})();
