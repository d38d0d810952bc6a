// An OAuth 2 authorization server written by others, for the cloud client's tests: it prints
// one JSON line per event on its output (its port once it listens, each token request and each
// revocation) and ends by itself after two minutes. A refresh with the token "revoked-refresh"
// is refused as RFC 6749 refuses an invalid grant.
const http = require("http");
const { OAuth2Server } = require("oauth2-mock-server");

(async () => {
  const server = new OAuth2Server();
  await server.issuer.keys.generate("RS256");
  server.service.on("beforeResponse", (response, req) => {
    if (req.body.grant_type === "refresh_token" && req.body.refresh_token === "revoked-refresh") {
      response.statusCode = 400;
      response.body = { error: "invalid_grant", error_description: "refresh token revoked" };
    }
    console.log(JSON.stringify({ event: "token", grant_type: req.body.grant_type, client_id: req.body.client_id }));
  });
  const handler = server.service.requestHandler;
  // The package answers revocations without reading their form (RFC 7009); the form is read here
  // so that the test sees what was revoked, and the package answers as it does.
  const front = http.createServer((req, res) => {
    if (req.method !== "POST" || req.url !== "/revoke")
      return handler(req, res);
    let body = "";
    req.on("data", (chunk) => { body += chunk; });
    req.on("end", () => {
      const form = new URLSearchParams(body);
      console.log(JSON.stringify({ event: "revoke", hint: form.get("token_type_hint"), client_id: form.get("client_id"),
        token: form.get("token"), type: req.headers["content-type"] }));
      handler(req, res);
    });
  });
  front.listen(0, "127.0.0.1", () => {
    const port = front.address().port;
    server.issuer.url = `http://127.0.0.1:${port}`;
    console.log(JSON.stringify({ event: "listening", port }));
  });
  setTimeout(() => front.close(() => process.exit(0)), 120000).unref();
  setTimeout(() => process.exit(0), 125000);
})();
