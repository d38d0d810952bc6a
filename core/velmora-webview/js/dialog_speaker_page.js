// In the page's own world of every frame: before a document's alert, confirm or prompt reaches
// the engine, its frame's own world is told, so that the browser names the document that asks.
// The engine names no frame with its dialogs, and a frame's script cannot tell another frame's
// world anything: a frame can only ever name itself this way.
(() => {
  "use strict";
  const dispatch = EventTarget.prototype.dispatchEvent;
  const NamedEvent = Event;
  const self = window;
  for (const name of ["alert", "confirm", "prompt"]) {
    const native = self[name];
    if (typeof native !== "function")
      continue;
    self[name] = { [name](...args) {
      try { Reflect.apply(dispatch, self, [new NamedEvent("velmora-dialog-speaker")]); } catch (e) {}
      return Reflect.apply(native, self, args);
    } }[name];
  }
})();
