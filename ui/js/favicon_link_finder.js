(() => {
  const link = document.querySelector('link[rel~="icon"]')
    || document.querySelector('link[rel="shortcut icon"]')
    || document.querySelector('link[rel="apple-touch-icon"]');
  return link && link.href ? link.href : null;
})()
