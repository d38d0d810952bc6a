// "macos" is the platform value pages and their style sheets key on: fixed, the same on every
// desktop this runs on.
(function(){ try {
  var root = document.documentElement; root.classList.add('ny-desktop'); root.setAttribute('data-ny-platform', 'macos');
  var style = document.createElement('style'); style.setAttribute('data-velmora-base', '');
  style.textContent = 'html.ny-desktop,html.ny-desktop body{-webkit-user-select:text;user-select:text;}html.ny-desktop .no-select,html.ny-desktop [data-ny-no-select]{-webkit-user-select:none;user-select:none;}';
  (document.head || root).appendChild(style);
} catch (e) {} })();
