// Evaluated in a page's view: answers once the page shows its logic's first data. The page
// runtime has then taken the first state snapshot (revisions start at one) and put it in the
// document through its listeners, and the page has begun two animation frames since, so the
// frame drawn with that data has been composited. A page with no logic gets no snapshot, so the
// wait for it ends after two seconds. A hidden view starts no frame, so a frame is taken as
// passed once the document is hidden; a view that is drawn is waited for however long its frames
// take: on a loaded machine they take seconds, and a timer in their place told the work that
// waits for the first page to begin while that page's data was still being painted.
(async () => {
  const within = (promise) => Promise.race([promise, new Promise((resolve) => setTimeout(resolve, 2000))]);
  const page = window.nyPage;
  if (page && !(page.rev > 0))
    await within(new Promise((resolve) => { const stop = page.onData(() => { stop(); resolve(); }); }));
  const frame = () => new Promise((resolve) => {
    if (document.visibilityState === "hidden") return resolve();
    const hidden = () => { if (document.visibilityState === "hidden") passed(); };
    function passed() { document.removeEventListener("visibilitychange", hidden); resolve(); }
    document.addEventListener("visibilitychange", hidden);
    requestAnimationFrame(passed);
  });
  await frame();
  await frame();
  return true;
})()
