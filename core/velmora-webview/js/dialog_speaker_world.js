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
  // made it and an address with no host at all.
  const host = () => {
    const origin = self.origin;
    if (origin && origin !== "null")
      return origin.replace(/^[^:]*:\/\//, "");
    return location.host || "";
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
