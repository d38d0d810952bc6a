// Evaluated in a page's view: answers once the page shows its logic's first data. The page
// runtime has then taken the first state snapshot (revisions start at one) and put it in the
// document through its listeners, and the page has begun two animation frames since, so the
// frame drawn with that data has been composited. A page with no logic gets no snapshot and a
// view that is not drawn (hidden, or its window held down) starts no frame, so each wait also
// ends after two seconds.
(async () => {
  const within = (promise) => Promise.race([promise, new Promise((resolve) => setTimeout(resolve, 2000))]);
  const page = window.nyPage;
  if (page && !(page.rev > 0))
    await within(new Promise((resolve) => { const stop = page.onData(() => { stop(); resolve(); }); }));
  const frame = () => within(new Promise((resolve) => requestAnimationFrame(resolve)));
  await frame();
  await frame();
  return true;
})()
