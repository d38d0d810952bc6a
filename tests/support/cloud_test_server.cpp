#include <velmora/testing/cloud_test_server.h>

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace velmora::testing {

// The route handlers hold a plain pointer to this, so it must outlive the server thread. The
// fields from the mutex down are read and written under that mutex once the server runs; port is
// written once, before the thread starts, and needs no lock.
struct CloudTestServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    bool interactive = true;
    std::string sign_in_language;
    std::optional<nlohmann::json> discovery;
    // Answers queued by request path. A queue is used up from the front, and an empty one leaves
    // the path to its own handler.
    std::map<std::string, std::deque<ScriptedAnswer>> scripted;
    std::map<std::string, std::deque<std::chrono::milliseconds>> delays;
    CloudIdentity identity;
    int device_pending = 0;
    bool accept_any_bearer = false;
    bool reject_bearers = false;
    int device_polls = 0;
    // Only the number told to the client: no token here runs out by time. Zero leaves the field
    // out of the answer.
    std::uint64_t expires_in = 3600;
    // What each live token or code was issued for.
    std::map<std::string, CloudIdentity> access_tokens;
    std::map<std::string, CloudIdentity> refresh_tokens;
    std::map<std::string, CloudIdentity> codes;
    // Collects what mint() made and is not trimmed when a token is revoked or a code is spent.
    std::vector<std::string> secrets;
    std::vector<RecordedRequest> recorded;
    std::uint64_t serial = 0;
    std::map<std::string, nlohmann::json> registry;
    std::map<std::string, nlohmann::json> updates;
    std::map<std::string, nlohmann::json> delegate_manifests;
    std::map<std::string, std::string> files;
    nlohmann::json manifest = { { "functions", nlohmann::json::array() } };
    std::optional<std::string> manifest_etag;
    bool manifest_unchanged = false;

    // The caller must hold the mutex, since this changes serial and secrets. The serial keeps
    // tokens apart even if the random parts agree: the first access token starts with "access-1-",
    // and the refresh token minted next with "refresh-2-".
    std::string mint(std::string_view kind)
    {
        std::random_device random;
        auto token = std::string(kind) + "-" + std::to_string(++serial) + "-" + std::to_string(random()) + std::to_string(random());
        secrets.push_back(token);
        return token;
    }

    // Called with the mutex held. A body set by the test replaces the whole answer, so interactive
    // then has no effect.
    nlohmann::json discovery_body() const
    {
        if (discovery)
            return *discovery;
        auto const base = "http://127.0.0.1:" + std::to_string(port);
        nlohmann::json body = { { "token_endpoint", base + "/oauth/token" }, { "revocation_endpoint", base + "/oauth/revoke" },
            { "idinfo_endpoint", base + "/api/v1/idinfo" }, { "orbane_endpoint", base + "/api/v1/functions" } };
        if (interactive)
            body["authorization_endpoint"] = base + "/authorize";
        return body;
    }

    // Called with the mutex held, as it mints and stores two tokens. Both are bound to a copy of
    // who, so a later change of the current identity does not rewrite them.
    nlohmann::json token_answer(CloudIdentity const& who)
    {
        nlohmann::json body = { { "access_token", mint("access") }, { "token_type", "Bearer" }, { "refresh_token", mint("refresh") } };
        access_tokens[body["access_token"].get<std::string>()] = who;
        refresh_tokens[body["refresh_token"].get<std::string>()] = who;
        if (expires_in)
            body["expires_in"] = expires_in;
        return body;
    }
};

namespace {

void answer_json(httplib::Response& res, int status, nlohmann::json const& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

}

CloudTestServer::CloudTestServer()
    : m_state(std::make_shared<State>())
{
    auto* s = m_state.get();
    // Every route records its request and serves a scripted answer when one is queued for it.
    using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;
    // Wraps a route's handler. The order is: record the request, take a scripted answer if one
    // waits, otherwise take a delay if one waits and run the handler. A request that matches no
    // route does not pass through here and is not recorded.
    auto scripted = [s](Handler handler) {
        return [s, handler = std::move(handler)](httplib::Request const& req, httplib::Response& res) {
            std::optional<ScriptedAnswer> answer;
            std::chrono::milliseconds delay { 0 };
            {
                // The lock ends with this block, before any sleep or handler. The handlers lock
                // the same mutex, which is not recursive, so holding it longer would deadlock; a
                // sleep under it would also stall the other routes.
                std::lock_guard lock(s->mutex);
                RecordedRequest record { req.method, req.path, req.body, {}, req.get_header_value("Authorization") };
                for (auto const& [key, value] : req.params)
                    record.form[key] = value;
                // Names are lowered so that a test can look a header up in one spelling. When a
                // header is repeated, the last value read replaces the earlier ones.
                for (auto const& [key, value] : req.headers) {
                    std::string lower(key);
                    for (auto& c : lower)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    record.headers[lower] = value;
                }
                s->recorded.push_back(std::move(record));
                // The path is compared as a whole and without its query, so a file's answer is
                // scripted under "/files/name", not under the route's pattern.
                auto it = s->scripted.find(req.path);
                if (it != s->scripted.end() && !it->second.empty()) {
                    answer = it->second.front();
                    it->second.pop_front();
                }
                // A scripted answer leaves the queued delays alone. With one answer and one delay
                // queued for a path, the first request gets the answer and the second gets the
                // delay and then the handler.
                if (auto late = s->delays.find(req.path); !answer && late != s->delays.end() && !late->second.empty()) {
                    delay = late->second.front();
                    late->second.pop_front();
                }
            }
            if (!answer) {
                if (delay.count() > 0)
                    std::this_thread::sleep_for(delay);
                return handler(req, res);
            }
            if (answer->delay.count() > 0)
                std::this_thread::sleep_for(answer->delay);
            res.status = answer->status;
            res.set_content(answer->body, answer->content_type);
        };
    };
    s->server.Post("/api/v1/discovery", scripted([s](httplib::Request const&, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        answer_json(res, 200, s->discovery_body());
    }));
    s->server.Post("/oauth/token", scripted([s](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        auto const grant = req.get_param_value("grant_type");
        if (grant == "refresh_token") {
            auto it = s->refresh_tokens.find(req.get_param_value("refresh_token"));
            if (it == s->refresh_tokens.end())
                return answer_json(res, 400, { { "error", "invalid_grant" }, { "error_description", "refresh token is not valid" } });
            // The presented refresh token is not erased, so it stays usable beside the new one
            // issued here.
            auto const who = it->second;
            return answer_json(res, 200, s->token_answer(who));
        }
        if (grant == "authorization_code") {
            auto it = s->codes.find(req.get_param_value("code"));
            if (it == s->codes.end())
                return answer_json(res, 400, { { "error", "invalid_grant" }, { "error_description", "code is not valid" } });
            // Copied before the erase, which destroys the entry that the iterator points to. The
            // erase makes a code good for one exchange; a second try gets invalid_grant.
            auto const who = it->second;
            s->codes.erase(it);
            return answer_json(res, 200, s->token_answer(who));
        }
        if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
            // The count goes up with each poll. With device_pending at 2, the polls numbered 0 and
            // 1 are told to wait and the third gets tokens for the identity current at that
            // moment. The device code itself is not looked at.
            if (s->device_polls++ < s->device_pending)
                return answer_json(res, 400, { { "error", "authorization_pending" } });
            return answer_json(res, 200, s->token_answer(s->identity));
        }
        answer_json(res, 400, { { "error", "unsupported_grant_type" } });
    }));
    s->server.Post("/oauth/revoke", scripted([s](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        auto const token = req.get_param_value("token");
        // Erasing an unknown token does nothing, and the answer is 200 all the same. Only the
        // presented token goes; the one issued together with it stays live.
        s->refresh_tokens.erase(token);
        s->access_tokens.erase(token);
        res.status = 200;
    }));
    s->server.Get("/api/v1/idinfo", scripted([s](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        auto const auth = req.get_header_value("Authorization");
        // rfind at position 0 tests for the prefix alone, and 7 is the length of "Bearer " with
        // its space.
        auto token = auth.rfind("Bearer ", 0) == 0 ? s->access_tokens.find(auth.substr(7)) : s->access_tokens.end();
        // An unknown token is entered as live for the current identity, so the function routes,
        // which look only at access_tokens, accept it from then on too. The size check leaves out
        // a header with nothing after the prefix.
        if (token == s->access_tokens.end() && s->accept_any_bearer && auth.size() > 7)
            token = s->access_tokens.emplace(auth.substr(7), s->identity).first;
        // Rejection is tested last and so wins over both a live token and accept_any_bearer. The
        // refused header is sent back in the answer.
        if (token == s->access_tokens.end() || s->reject_bearers)
            return answer_json(res, 401, { { "error", "unauthorized" }, { "presented", auth } });
        // The binding of a token can move on the service's side: the current identity wins for
        // the tenant the token was issued for.
        auto const& id = token->second.tenant_id == s->identity.tenant_id ? s->identity : token->second;
        nlohmann::json body = { { "tenant",
            { { "id", id.tenant_id }, { "name", id.tenant_name }, { "short_name", id.short_name }, { "logo_url", id.logo_url } } } };
        // An identity without a user id gives an answer with no user at all, rather than one with
        // empty fields.
        if (id.user_id)
            body["user"] = { { "id", *id.user_id }, { "name", id.user_name }, { "avatar", id.avatar } };
        body["extra"] = { { "plan", "test" } };
        answer_json(res, 200, body);
    }));
    // The sign-in page: a person would sign in here; this one goes straight back to the app.
    s->server.Get("/authorize", scripted([s](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        auto const code = s->mint("code");
        // The code is bound to the identity of this moment; a set_identity() between sign-in and
        // exchange does not change whom the tokens are for.
        s->codes[code] = s->identity;
        auto target = req.get_param_value("velmora_redirect_url") + "?code=" + code + "&client_id=brevon-test-client"
            + "&velmora_nonce=" + req.get_param_value("velmora_nonce");
        if (!s->sign_in_language.empty())
            target += "&language=" + s->sign_in_language;
        res.status = 200;
        // dump() gives the address as a quoted string with quotes and backslashes escaped, which
        // the script can take as a literal.
        res.set_content("<!doctype html><title>Sign in</title><p>Signing in...</p><script>setTimeout(function(){location.href="
                + nlohmann::json(target).dump() + ";},50);</script>",
            "text/html");
    }));
    // The slow function sleeps before the lock is taken, so other requests are answered during its
    // 1500 ms. It then gives the same answer as echo.
    s->server.Post("/api/v1/functions/_orbane/invoke", scripted([s](httplib::Request const& req, httplib::Response& res) {
        if (req.get_header_value("x-function-name") == "slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::lock_guard lock(s->mutex);
        auto const auth = req.get_header_value("Authorization");
        // Only tokens in access_tokens pass. The accept-any and reject switches are not asked
        // here; they act in the idinfo route.
        if (auth.rfind("Bearer ", 0) != 0 || !s->access_tokens.contains(auth.substr(7)))
            return answer_json(res, 401, { { "error", "unauthorized" } });
        auto const name = req.get_header_value("x-function-name");
        if (name == "echo" || name == "slow") {
            // With exceptions turned off, a body that is not JSON gives a discarded value instead
            // of throwing out of the handler.
            auto const payload = nlohmann::json::parse(req.body, nullptr, false);
            // The call's headers are echoed beside its payload, so a test can see what was sent. A
            // missing deadline header is read as empty text, which atoll turns into 0.
            return answer_json(res, 200,
                { { "ok", true },
                    { "result",
                        { { "function", name }, { "payload", payload }, { "worker", req.get_header_value("x-orbane-worker-id") },
                            { "deadlineMs", std::atoll(req.get_header_value("x-deadline-ms").c_str()) } } } });
        }
        // A business failure travels with status 200 and ok set to false, unlike the unknown
        // function below, which is a platform error with status 404.
        if (name == "fail")
            return answer_json(res, 200,
                { { "ok", false },
                    { "error", { { "kind", "business" }, { "message", "Not enough credit." }, { "code", "NO_CREDIT" } } } });
        answer_json(res, 404, { { "ok", false }, { "error", { { "kind", "platform" }, { "code", "NOT_FOUND" } } } });
    }));
    s->server.Post("/api/v1/functions/_orbane/upload", scripted([s](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        auto const auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) != 0 || !s->access_tokens.contains(auth.substr(7)))
            return answer_json(res, 401, { { "error", "unauthorized" } });
        // Only the size of the body goes back, with the payload header as plain text, not parsed.
        answer_json(res, 200,
            { { "ok", true },
                { "result", { { "bytes", req.body.size() }, { "payload", req.get_header_value("x-orbane-upload-payload") } } } });
    }));
    s->server.Get("/api/v1/functions/_orbane/well_known", scripted([s](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        auto const auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) != 0 || !s->access_tokens.contains(auth.substr(7)))
            return answer_json(res, 401, { { "error", "unauthorized" } });
        // Once a test names the manifests app by app, an app it did not name has none.
        if (!s->delegate_manifests.empty()) {
            // Manifests named by app are answered without an ETag and without a look at the
            // request's validator, so they are sent in full each time.
            auto const found = s->delegate_manifests.find(req.get_header_value("x-orbane-worker-id"));
            if (found == s->delegate_manifests.end())
                return answer_json(res, 404, { { "ok", false }, { "error", { { "kind", "platform" }, { "code", "NOT_FOUND" } } } });
            return answer_json(res, 200, found->second);
        }
        // Set before the validator is compared, so the 304 answer carries the tag as well.
        if (s->manifest_etag)
            res.set_header("ETag", *s->manifest_etag);
        auto const validator = req.get_header_value("if-none-match");
        // An absent header reads as empty text, hence the separate has_header test. The tag must
        // match as exact text, and with no tag set the comparison is false, so a 304 then needs
        // manifest_unchanged, which accepts any validator.
        if (req.has_header("if-none-match") && (s->manifest_unchanged || validator == s->manifest_etag)) {
            res.status = 304;
            return;
        }
        answer_json(res, 200, s->manifest);
    }));
    // Log ingestion takes every export whole: an empty answer is an export with nothing rejected.
    s->server.Post("/v1/logs", scripted([](httplib::Request const&, httplib::Response& res) {
        res.status = 200;
        res.set_content("", "application/x-protobuf");
    }));
    // The pattern must match the whole path and its group stops at a slash, so this route and the
    // shorter one below cannot take each other's requests.
    s->server.Get(R"(/api/v2/nyapp/([^/]+)/update)", scripted([s](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        auto it = s->updates.find(req.matches[1]);
        // An app with no answer set gets status 200 and a null updateInfo, not an error.
        answer_json(res, 200, it == s->updates.end() ? nlohmann::json { { "updateInfo", nullptr } } : it->second);
    }));
    s->server.Get(R"(/api/v2/nyapp/([^/]+))", scripted([s](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        auto it = s->registry.find(req.matches[1]);
        if (it == s->registry.end())
            return answer_json(res, 404, { { "message", "no such nyapp" } });
        answer_json(res, 200, it->second);
    }));
    // The group takes slashes too, so a file may be served under a name such as "a/b.bin".
    s->server.Get(R"(/files/(.+))", scripted([s](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        auto it = s->files.find(req.matches[1]);
        if (it == s->files.end())
            return answer_json(res, 404, { { "message", "no such file" } });
        res.set_content(it->second, "application/octet-stream");
    }));
    s->server.Get("/avatar.png", scripted([](httplib::Request const&, httplib::Response& res) {
        static unsigned char const PNG[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        res.set_content(std::string(reinterpret_cast<char const*>(PNG), sizeof PNG), "image/png");
    }));
    // An answer's head and body are written apart; on a connection kept between calls, Nagle's
    // wait for the client's delayed acknowledgement would hold the body back some 40 ms, which a
    // production server does not do.
    s->server.set_tcp_nodelay(true);
    // A connection the client keeps between calls is waited on for its next request until this
    // runs out, and the server's stop waits for that wait: at the library's five seconds, every
    // test that called through a kept connection ended five seconds after its last call.
    s->server.set_keep_alive_timeout(1);
    // The library closes a kept connection after five requests by default, which a production
    // server does not: a run of calls then paid a new connection every fifth call on both sides
    // of a comparison of kept connections.
    s->server.set_keep_alive_max_count(100000);
    // Bound on the caller's thread before the server thread starts, so the port is known to the
    // handlers and to base_url() from the start.
    s->port = s->server.bind_to_any_port("127.0.0.1");
    s->thread = std::thread([s] { s->server.listen_after_bind(); });
    // The constructor waits until the server reports that it runs, for at most ten seconds, so a
    // test's first request does not race the start. A steady clock keeps the limit free of changes
    // to the system time.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s->server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

CloudTestServer::~CloudTestServer()
{
    // The order matters: stop() makes listen_after_bind() return, which lets the join finish, and
    // only then may the State that the handlers point to be released. Destroying a thread that is
    // still joinable would end the process.
    m_state->server.stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

std::string CloudTestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m_state->port); }

// False drops authorization_endpoint from later discovery answers. The /authorize route itself
// keeps answering.
void CloudTestServer::set_interactive(bool interactive)
{
    std::lock_guard lock(m_state->mutex);
    m_state->interactive = interactive;
}

// Empty text leaves the language parameter out of the address that the sign-in page returns to.
void CloudTestServer::set_sign_in_language(std::string language)
{
    std::lock_guard lock(m_state->mutex);
    m_state->sign_in_language = std::move(language);
}

void CloudTestServer::set_discovery(nlohmann::json body)
{
    std::lock_guard lock(m_state->mutex);
    m_state->discovery = std::move(body);
}

// Appends, so calls add up: two of answer A and then one of B are served as A, A, B, after which
// the route's own handler answers again. A times of zero or less queues nothing.
void CloudTestServer::script(std::string const& path, ScriptedAnswer answer, int times)
{
    std::lock_guard lock(m_state->mutex);
    for (int i = 0; i < times; ++i)
        m_state->scripted[path].push_back(answer);
}

// These delays are used up only by requests that reach the route's handler. A scripted answer
// brings a delay of its own.
void CloudTestServer::delay(std::string const& path, std::chrono::milliseconds delay, int times)
{
    std::lock_guard lock(m_state->mutex);
    for (int i = 0; i < times; ++i)
        m_state->delays[path].push_back(delay);
}

// Replaces all three values together, so leaving out the tag also clears an earlier one. It has no
// visible effect once a manifest was set for a single app.
void CloudTestServer::set_delegate_manifest(nlohmann::json manifest, std::optional<std::string> etag, bool unchanged)
{
    std::lock_guard lock(m_state->mutex);
    m_state->manifest = std::move(manifest);
    m_state->manifest_etag = std::move(etag);
    m_state->manifest_unchanged = unchanged;
}

// The name goes into the address as it is given, with no escaping. Serving the same name again
// replaces the bytes.
std::string CloudTestServer::serve_file(std::string const& name, std::string bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->files[name] = std::move(bytes);
    return "http://127.0.0.1:" + std::to_string(m_state->port) + "/files/" + name;
}

void CloudTestServer::set_registry_record(std::string const& app_id, nlohmann::json record)
{
    std::lock_guard lock(m_state->mutex);
    m_state->registry[app_id] = std::move(record);
}

// The first call switches the well_known route to answers by app: from then on an app not named
// here gets 404, and the shared manifest is no longer used.
void CloudTestServer::set_app_delegate_manifest(std::string const& app_id, nlohmann::json manifest)
{
    std::lock_guard lock(m_state->mutex);
    m_state->delegate_manifests[app_id] = std::move(manifest);
}

void CloudTestServer::set_update_answer(std::string const& app_id, nlohmann::json answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->updates[app_id] = std::move(answer);
}

// Tokens already issued keep their own copy, but idinfo prefers this identity when the tenant is
// the same. A token for tenant A thus shows a new name set for A, and still shows A's old data
// after a switch to tenant B.
void CloudTestServer::set_identity(CloudIdentity identity)
{
    std::lock_guard lock(m_state->mutex);
    m_state->identity = std::move(identity);
}

// The polls counted so far are reset, so the number applies from this call and not from the
// server's start.
void CloudTestServer::set_device_pending(int polls)
{
    std::lock_guard lock(m_state->mutex);
    m_state->device_pending = polls;
    m_state->device_polls = 0;
}

void CloudTestServer::set_expires_in(std::uint64_t seconds)
{
    std::lock_guard lock(m_state->mutex);
    m_state->expires_in = seconds;
}

// Refresh tokens stay, so a client that gets a 401 can still obtain a new access token.
void CloudTestServer::invalidate_access_tokens()
{
    std::lock_guard lock(m_state->mutex);
    m_state->access_tokens.clear();
}

void CloudTestServer::set_accept_any_bearer(bool accept)
{
    std::lock_guard lock(m_state->mutex);
    m_state->accept_any_bearer = accept;
}

void CloudTestServer::set_reject_bearers(bool reject)
{
    std::lock_guard lock(m_state->mutex);
    m_state->reject_bearers = reject;
}

// The next refresh gets invalid_grant, while access tokens already issued go on working.
void CloudTestServer::revoke_refresh_tokens()
{
    std::lock_guard lock(m_state->mutex);
    m_state->refresh_tokens.clear();
}

// Returns copies in the order of arrival, made under the lock, so the caller can read them while
// the server records more.
std::vector<RecordedRequest> CloudTestServer::requests(std::string const& path) const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<RecordedRequest> out;
    for (auto const& request : m_state->recorded)
        if (request.path == path)
            out.push_back(request);
    return out;
}

// Takes no lock of its own: requests() does, and locking the same mutex twice on one thread would
// deadlock.
int CloudTestServer::count(std::string const& path) const { return static_cast<int>(requests(path).size()); }

std::vector<std::string> CloudTestServer::secrets() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->secrets;
}

}

namespace velmora::testing {

// The server is held by pointer because it can be built only after the certificate and key exist;
// it stays null when making them failed.
struct TlsAssetServer::State {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    mutable std::mutex mutex;
    // serve() and redirect() fill this by position, so the order of the fields must change
    // together with them.
    struct Answer {
        int status = 200;
        std::string body;
        std::string type;
        std::string location;
    };
    std::map<std::string, Answer> answers;
    std::map<std::string, int> counts;
};

TlsAssetServer::TlsAssetServer(std::filesystem::path const& dir)
    : m_state(std::make_shared<State>())
{
    m_cert = dir / "asset-server.crt";
    auto const key = dir / "asset-server.key";
    // -nodes leaves the key without a passphrase, so the server can load it unattended. The
    // address is given as an IP subjectAltName because clients that check the host look for an IP
    // address there.
    auto const command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '"
        + key.string() + "' -out '" + m_cert.string() + "' >/dev/null 2>&1";
    // On failure the object stays without server and thread, and nothing is thrown; the destructor
    // allows for both being absent.
    if (std::system(command.c_str()) != 0)
        return;
    m_state->server = std::make_unique<httplib::SSLServer>(m_cert.c_str(), key.c_str());
    auto* s = m_state.get();
    s->server->Get(".*", [s](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        // Counted before the lookup, so requests answered with 404 count too.
        ++s->counts[req.path];
        auto it = s->answers.find(req.path);
        if (it == s->answers.end()) {
            res.status = 404;
            return;
        }
        res.status = it->second.status;
        if (!it->second.location.empty())
            res.set_header("Location", it->second.location);
        // Without a type the body is assigned directly, since set_content() would set a
        // Content-Type from the empty text.
        if (!it->second.type.empty())
            res.set_content(it->second.body, it->second.type);
        else
            res.body = it->second.body;
    });
    m_port = s->server->bind_to_any_port("127.0.0.1");
    s->thread = std::thread([s] { s->server->listen_after_bind(); });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s->server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TlsAssetServer::~TlsAssetServer()
{
    // Both checks are needed for the case where the constructor returned early: the pointer is
    // then null and the thread was not started.
    if (m_state->server)
        m_state->server->stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

std::string TlsAssetServer::base_url() const { return "https://127.0.0.1:" + std::to_string(m_port); }

// Replaces the whole answer for the path; the empty last field also removes a redirect set
// earlier.
void TlsAssetServer::serve(std::string const& path, std::string body, std::string content_type, int status)
{
    std::lock_guard lock(m_state->mutex);
    m_state->answers[path] = { status, std::move(body), std::move(content_type), {} };
}

// The location is sent as given. Any body served at this path before is dropped.
void TlsAssetServer::redirect(std::string const& path, std::string const& location)
{
    std::lock_guard lock(m_state->mutex);
    m_state->answers[path] = { 302, "", "", location };
}

int TlsAssetServer::count(std::string const& path) const
{
    std::lock_guard lock(m_state->mutex);
    // find() is used because operator[] would insert an entry and cannot be called on a const map;
    // a path not yet requested counts as 0.
    auto it = m_state->counts.find(path);
    return it == m_state->counts.end() ? 0 : it->second;
}

}
