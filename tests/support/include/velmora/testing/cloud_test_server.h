#pragma once

// A cloud service on 127.0.0.1 for tests. It answers discovery, the OAuth token endpoint
// (refresh, authorization code and device code grants), revocation, identity information, a
// sign-in page that redirects to the app's callback, avatars, and the cloud function endpoint
// with three functions: "echo" answers what it was sent ("slow" the same after 1.5 s), "fail"
// raises a business error, and any other name is unknown; uploads, answered with their size and
// payload header; the delegate manifest; the mini-app registry and update checks; files such
// as packages; and log ingestion ("/v1/logs").
// Each path can be scripted to answer differently a given number of times (a 401 once, a 5xx,
// a slow or a broken answer); every request is recorded.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct CloudIdentity {
    std::string tenant_id = "tenant-a";
    std::string tenant_name = "Tenant A";
    std::string short_name = "A";
    std::string logo_url;
    std::optional<std::string> user_id = "user-1";
    std::string user_name = "Ada";
    std::string avatar;
};

struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay { 0 };
    std::string content_type = "application/json";
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::map<std::string, std::string> form;
    std::string authorization;
    // Every header, by its lower-case name.
    std::map<std::string, std::string> headers;
};

// An HTTPS server on 127.0.0.1 with a certificate of its own (made with the openssl command)
// that serves pictures: each path answers with a body, a content type and a status set by the
// test, or a redirect.
class TlsAssetServer {
public:
    explicit TlsAssetServer(std::filesystem::path const& dir);
    ~TlsAssetServer();
    TlsAssetServer(TlsAssetServer const&) = delete;
    TlsAssetServer& operator=(TlsAssetServer const&) = delete;

    bool ok() const { return m_port != 0; }
    std::string base_url() const;
    // The certificate to trust for this server.
    std::filesystem::path const& certificate() const { return m_cert; }
    void serve(std::string const& path, std::string body, std::string content_type, int status = 200);
    void redirect(std::string const& path, std::string const& location);
    int count(std::string const& path) const;

    struct State;

private:
    std::filesystem::path m_cert;
    int m_port = 0;
    std::shared_ptr<State> m_state;
};

class CloudTestServer {
public:
    CloudTestServer();
    ~CloudTestServer();
    CloudTestServer(CloudTestServer const&) = delete;
    CloudTestServer& operator=(CloudTestServer const&) = delete;

    std::string base_url() const;
    // Discovery names every endpoint of this server; without the authorization endpoint the
    // app signs in by device code.
    void set_interactive(bool interactive);
    void set_discovery(nlohmann::json body);
    // The display language the sign-in page hands back with its redirect; none when empty.
    void set_sign_in_language(std::string language);
    // The next `times` requests to `path` get this answer instead of the normal one.
    void script(std::string const& path, ScriptedAnswer answer, int times = 1);
    // The next `times` requests to `path` that no scripted answer takes are answered as usual,
    // after `delay`.
    void delay(std::string const& path, std::chrono::milliseconds delay, int times = 1);
    void set_identity(CloudIdentity identity);
    // The delegate manifest of every app, sent with `etag` when given. A request whose
    // "if-none-match" names the current etag is answered 304; with `unchanged` every request
    // that carries one is.
    void set_delegate_manifest(nlohmann::json manifest, std::optional<std::string> etag, bool unchanged = false);
    // The registry record of a mini-app (404 without one) and the answer of its update check
    // (no update without one).
    void set_registry_record(std::string const& app_id, nlohmann::json record);
    void set_update_answer(std::string const& app_id, nlohmann::json answer);
    // The delegate manifest the function endpoint serves for one mini-app; once any is named so,
    // an app without one is answered 404.
    void set_app_delegate_manifest(std::string const& app_id, nlohmann::json manifest);

    // Serves the bytes at "/files/{name}" and answers that address.
    std::string serve_file(std::string const& name, std::string bytes);
    // Device-code polls answered "authorization_pending" before the grant.
    void set_device_pending(int polls);
    // Lifetime of issued access tokens, in seconds (0: no expires_in).
    void set_expires_in(std::uint64_t seconds);
    // Access tokens issued so far stop being accepted.
    void invalidate_access_tokens();
    // Identity requests accept bearer tokens another server issued (an OAuth peer of the test).
    void set_accept_any_bearer(bool accept);
    // Identity requests are refused, the refusal echoing the bearer token it was given (as a
    // careless service might).
    void set_reject_bearers(bool reject);
    void revoke_refresh_tokens();

    std::vector<RecordedRequest> requests(std::string const& path) const;
    int count(std::string const& path) const;
    // Every token, refresh token and code this server has handed out.
    std::vector<std::string> secrets() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}
