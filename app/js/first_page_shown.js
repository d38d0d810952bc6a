// Null while the view holds no page document yet (an earlier document's wait could end with it);
// then waits up to two seconds for the page's logic to fill the greeting in (null if it has not
// by then), and for the frame that shows it to be on screen; answers the page's texts and when
// that frame was on screen ("shownAt", milliseconds since the epoch), which start-up timings use,
// with when the document's navigation began ("navigationAt") and when the greeting was seen in
// it ("greetingAt"), which tell where a start's time went, and the size of the page's area in CSS
// pixels ("viewWidth", "viewHeight"), which a timing gives the window it compares with.
// The frame that shows the greeting is on screen once the frame after it begins: the engine
// starts a frame only when the one before has been composited, which the first frames of a
// view on a software renderer take hundreds of milliseconds to be (its shaders are built).
// A hidden view starts no frame, so a frame is also taken as passed once the document is hidden;
// "framePainted" says whether both frames came, so that a timing can tell a painted frame from
// that fallback. A drawn view's frame is waited for however long it takes: on a loaded machine
// the first frames take seconds, and a timer in their place gave up on frames still to come.
// The greeting is watched through the document's changes, not looked for once a frame: a
// view's first frames can each take hundreds of milliseconds, so looking per frame would see
// the greeting up to a frame after it was put in.
(async () => {
  const text = (id) => { const node = document.getElementById(id); return node ? node.textContent : ""; };
  const frame = () => new Promise((resolve) => {
    if (document.visibilityState === "hidden") return resolve(false);
    const hidden = () => { if (document.visibilityState === "hidden") passed(false); };
    function passed(painted) { document.removeEventListener("visibilitychange", hidden); resolve(painted); }
    document.addEventListener("visibilitychange", hidden);
    requestAnimationFrame(() => passed(true));
  });
  const filled = () => window.nyPage && text("greeting");
  if (!window.nyPage) return null;
  if (!filled())
    await new Promise((resolve) => {
      const observer = new MutationObserver(() => { if (filled()) done(); });
      const timer = setTimeout(done, 2000);
      function done() { observer.disconnect(); clearTimeout(timer); resolve(); }
      observer.observe(document, { childList: true, subtree: true, characterData: true });
    });
  if (!filled()) return null;
  const greetingAt = performance.timeOrigin + performance.now();
  const framePainted = (await frame()) && (await frame());
  return { title: text("title"), greeting: text("greeting"), documentTitle: document.title,
           shownAt: performance.timeOrigin + performance.now(), framePainted,
           navigationAt: performance.timeOrigin, greetingAt, viewWidth: window.innerWidth, viewHeight: window.innerHeight };
})()
