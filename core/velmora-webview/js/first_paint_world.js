// In a script world of the browser's own, in a tab's top document, which no page script can
// reach: tells the browser once the document can have been painted for the first time. The
// engine draws nothing of a new document until its answer is parsed and the stylesheets it
// waits on are in, and it goes on showing the page before until then; the browser covers that
// picture until this word comes.
(() => {
  "use strict";
  if (window !== window.top)
    return;
  let told = false;
  const tell = () => {
    if (told)
      return;
    told = true;
    try {
      window.webkit.messageHandlers.velmoraFirstPaint.postMessage("");
    } catch (e) {}
  };
  // The second frame after the stylesheets are in comes once the first with them was drawn.
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(tell));
  // A stylesheet the engine holds the painting for: one linked for this screen, not yet in.
  const awaited = () =>
    Array.from(document.querySelectorAll('link[rel~="stylesheet" i]')).filter(
      (link) => !link.sheet && !link.disabled && (!link.media || matchMedia(link.media).matches));
  const whenStyled = () => {
    const waiting = awaited();
    if (!waiting.length)
      return painted();
    for (const link of waiting) {
      link.addEventListener("load", whenStyled, { once: true });
      link.addEventListener("error", whenStyled, { once: true });
    }
  };
  if (document.readyState === "loading")
    document.addEventListener("DOMContentLoaded", whenStyled, { once: true });
  else
    whenStyled();
})();
