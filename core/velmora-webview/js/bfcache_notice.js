window.addEventListener('pageshow', function(e){ if (e.persisted) { try { window.webkit.messageHandlers.VelmoraLifecycle.postMessage('bfcache-restored'); } catch (err) {} } }, true);
