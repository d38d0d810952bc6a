(() => {
  // An icon is declared in the document's head, as the engine reads it; a link in the body
  // declares none. The policies of the head's meta tags come with it: the icon is fetched only
  // where they, and the page's own headers, let the page load the picture.
  const head = document.head;
  const link = head && (head.querySelector('link[rel~="icon" i]')
    || head.querySelector('link[rel="shortcut icon" i]')
    || head.querySelector('link[rel="apple-touch-icon" i]'));
  const policies = head
    ? Array.from(head.querySelectorAll('meta[http-equiv]'))
        .filter((meta) => meta.httpEquiv.toLowerCase() === 'content-security-policy')
        .map((meta) => meta.content || '')
    : [];
  return { icon: link && link.href ? link.href : null, policies };
})()
