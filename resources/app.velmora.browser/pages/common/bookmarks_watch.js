// The bookmark store as the browser's pages show it, kept current by the store's watch. The
// watch sends the whole view first, and then each change as what it changed: the bookmarks gone
// ("removed", their ids), those changed in place ("updated") and those added after all others
// ("added"), with the groups and the pins whole when they changed. A store of long addresses
// near its bound was megabytes of view at every add, which the page took whole each time. A
// change that cannot be told so comes as the whole view again.
//
// watchBookmarks(onView, onError): onView(view) hears the view ({ version, groups, entries,
// pinnedIds }) as the store holds it after each item; the view is new each time and is not to
// be changed. An item the page did not get in its turn (the stream's count skips one) starts the
// watch over, and the view comes whole again; a watch that ends with an error tells onError.
(function () {
  "use strict";

  function applied(view, change) {
    var removed = new Set(change.removed);
    var updated = new Map(change.updated.map(function (e) { return [e.id, e]; }));
    var entries = [];
    view.entries.forEach(function (e) {
      if (removed.has(e.id)) return;
      entries.push(updated.get(e.id) || e);
    });
    change.added.forEach(function (e) { entries.push(e); });
    return {
      version: change.version,
      groups: change.groups || view.groups,
      entries: entries,
      pinnedIds: change.pinnedIds || view.pinnedIds,
    };
  }

  window.watchBookmarks = function (onView, onError) {
    var current = null;
    function start() {
      var watch = { view: null, next: 0, aborter: new AbortController() };
      current = watch;
      function again() {
        if (current !== watch) return;
        watch.aborter.abort();
        start();
      }
      nyPage.call("host.bookmarks.watch", undefined, {
        signal: watch.aborter.signal,
        onEvent: function (item, seq) {
          if (current !== watch) return;
          if (typeof seq === "number" && seq !== watch.next) { again(); return; }
          watch.next++;
          if (item && item.kind === "change") {
            // A change to a view this watch never had cannot be applied.
            if (!watch.view) { again(); return; }
            watch.view = applied(watch.view, item);
          } else {
            watch.view = item;
          }
          onView(watch.view);
        },
      }).catch(function (e) {
        if (current === watch && onError) onError(e);
      });
    }
    start();
  };
})();
