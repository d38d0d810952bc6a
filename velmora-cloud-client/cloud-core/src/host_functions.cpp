/*
 * Serves cloud function calls that the host app makes for a target app id: reading one entry of
 * the delegate manifest, invoking a function and uploading a file. The entry points at the end
 * check their arguments, take the cloud state and run the work under the signed-in identity.
 * Inside that run the app id becomes a CloudAppContext, a tenant session is ensured, and the
 * tenant's token goes with the call. The manifest path sends the validator of the last stored
 * binding, tries once more after a 401, and stores the result in the state, where a mutex guards
 * it.
 */
#include <velmora/cloud/host_functions.h>

#include "http.h"
#include "state_inner.h"

#include <velmora/app_context/access.h>
#include <velmora/base/net/curl_easy.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/cloud/runtime.h>
#include <velmora/cloud/session.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/runtime_registry.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <variant>

namespace velmora::cloud {

namespace {

constexpr auto HOST_FUNCTIONS_TARGET = "velmora_cloud_client::functions";
constexpr std::string_view MANIFEST_LABEL = "Orbane manifest";

// An empty status means that the exchange did not complete, and transport_error then says why. An
// oversized answer also leaves the status empty, so too_large has to be tested first to tell the
// two apart.
struct ManifestHttpAnswer {
    std::optional<std::uint16_t> status;
    std::string body;
    std::optional<std::string> etag;
    std::string transport_error;
    bool too_large = false;
};

bool visible_ascii(std::string_view text)
{
    // The parameter is unsigned char so that bytes from 0x80 up compare as large numbers and are
    // rejected, not as negative ones. Tab passes; CR, LF and 0x7f do not, so a stored validator
    // can later be placed in a request header line.
    return std::ranges::all_of(text, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// libcurl calls this once per header line. The data is not null-terminated and still carries its
// line ending, hence the view built from the explicit length.
std::size_t on_manifest_header(char* data, std::size_t size, std::size_t count, void* user)
{
    std::string_view line(data, size * count);
    auto const colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        name = base::to_ascii_lower(name);
        if (name == "etag") {
            auto value = line.substr(colon + 1);
            auto const first = value.find_first_not_of(" \t");
            // The line ending is trimmed only at the back. For a value of ` "v7"` followed by CR
            // LF, first is 1 and last is 4, so the four characters `"v7"` remain, quotes included.
            // A value with nothing but the line ending gives no last position and is skipped.
            auto const last = value.find_last_not_of(" \t\r\n");
            auto* answer = static_cast<ManifestHttpAnswer*>(user);
            if (first != std::string_view::npos && last != std::string_view::npos && last >= first) {
                auto text = value.substr(first, last + 1 - first);
                answer->etag = visible_ascii(text) ? std::optional<std::string>(text) : std::nullopt;
            }
        }
    }
    // Returning anything other than the full byte count would make libcurl end the transfer with a
    // write error, so lines that are of no interest are reported as consumed too.
    return size * count;
}

ManifestHttpAnswer get_manifest(std::string const& url, std::vector<std::string> const& header_lines)
{
    ManifestHttpAnswer answer;
    base::curl::Easy curl;
    if (!curl) {
        answer.transport_error = "cannot create an HTTP transfer";
        return answer;
    }
    for (auto const& line : header_lines)
        curl.add_header(line);
    curl.keep_error_detail();
    auto* h = curl.get();
    detail::set_request_basics(h, url);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    detail::BoundedBody body;
    detail::collect_bounded(h, body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_manifest_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
    // Both callbacks write through pointers to the locals answer and body while this call runs, so
    // the two must stay in place until it returns.
    auto const code = curl.perform();
    answer.body = std::move(body.body);
    // Tested before the general error check, because a transfer stopped by the size limit also
    // ends with a code other than CURLE_OK and would otherwise read as a connection failure.
    if (detail::too_large(code, body)) {
        answer.too_large = true;
        answer.transport_error = detail::too_large_text(body.limit);
        answer.etag.reset();
        return answer;
    }
    if (code != CURLE_OK) {
        answer.transport_error = curl.error_text(code);
        // The headers may have arrived before the transfer broke off, so a validator could already
        // be set. It is dropped because there is no complete body that it would describe.
        answer.etag.reset();
        return answer;
    }
    answer.status = static_cast<std::uint16_t>(curl.response_code());
    return answer;
}

// A 401 has its own type because it is the one outcome that leads to a token refresh. The body is
// kept for the error that is returned if the refresh is suppressed or does not help.
struct ManifestUnauthorized {
    std::string body;
};
// A value or a 403 refusal: either way the token was accepted.
struct ManifestAnswered {
    Result<FetchedManifest> value;
};
// Covers outcomes that do not settle whether the token was accepted, such as transport failures, a
// bad manifest or a 500. The caller returns the error at once and leaves the recorded auth
// rejections as they are.
struct ManifestFailed {
    Error error;
};
using ManifestAttempt = std::variant<ManifestAnswered, ManifestUnauthorized, ManifestFailed>;

// Lets the manifest path be appended with exactly one slash: "base//" becomes "base", and the
// request goes to "base/_orbane/well_known". Text made only of slashes becomes empty.
std::string strip_slashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return std::string(text);
}

ManifestAttempt fetch_manifest_over_http(CloudAppContext const& ctx, std::string_view endpoint, std::string_view access_token,
    std::optional<FunctionsBinding> const& cached)
{
    std::vector<std::string> headers {
        "Content-Type: application/json",
        "Accept: application/json",
        fmt::format("authorization: Bearer {}", access_token),
        "x-velmora-id: " + ctx.velmora_id,
        "x-orbane-worker-id: " + ctx.app_id,
    };
    // The request is conditional only when a validator is at hand. Without one the full manifest
    // is requested, even if a cached copy exists.
    if (cached && cached->validator)
        headers.push_back("if-none-match: " + *cached->validator);
    auto answer = get_manifest(strip_slashes(endpoint) + "/_orbane/well_known", headers);
    if (answer.too_large)
        return ManifestFailed { answer_too_large_error(fmt::format("Cloud service {}.", answer.transport_error)) };
    if (!answer.status) {
        std::string lower = answer.transport_error;
        lower = base::to_ascii_lower(lower);
        // Only the error text is carried this far, not the curl code, so a time-out is recognised
        // by its wording. Lower-casing first lets "Timeout was reached" match as well.
        bool const timed_out = lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos;
        return ManifestFailed { cloud_error("E_NETWORK", timed_out ? "Cloud service did not respond." : "Cannot reach the cloud service.") };
    }
    auto const status = *answer.status;
    if (status == 401)
        return ManifestUnauthorized { std::move(answer.body) };
    // A refusal counts as answered, not failed: the token was recognised but lacks the permission,
    // so refreshing it is not tried.
    if (status == 403)
        return ManifestAnswered { std::unexpected(functions::permission_denied_error(answer.body, MANIFEST_LABEL)) };
    if (status == 304) {
        // A 304 has no manifest of its own and makes sense only as a reply to a validator that was
        // sent. Without this check the next line would read an empty optional.
        if (!cached || !cached->validator)
            return ManifestFailed { cloud_error("E_NETWORK", "Cloud service returned 304 without a cached manifest validator.") };
        // A 304 may omit the etag; the old validator is then kept so that the next request can be
        // conditional again.
        return ManifestAnswered { FetchedManifest { cached->manifest, answer.etag ? answer.etag : cached->validator } };
    }
    if (status >= 200 && status <= 299) {
        auto manifest = functions::validate_delegate_manifest(answer.body);
        if (!manifest)
            return ManifestFailed {
                cloud_error("E_NETWORK", fmt::format("Cloud service returned an invalid Orbane manifest. ({})", manifest.error()))
            };
        // Entries that validation left out do not fail the manifest. They are only logged, and the
        // remaining manifest is returned.
        for (auto const& left_out : manifest->left_out)
            VELMORA_LOG_WARN(HOST_FUNCTIONS_TARGET, "[velmora-cloud] delegate manifest entry left out: {}", left_out);
        return ManifestAnswered { FetchedManifest { std::move(*manifest), std::move(answer.etag) } };
    }
    auto detail = trim_unicode(answer.body);
    // The body is quoted in the error only if it is valid UTF-8 and not blank. A 500 with an empty
    // body therefore ends in "(request failed)".
    if (detail.empty() || !base::is_valid_utf8(answer.body))
        detail = "request failed";
    return ManifestFailed { cloud_error("E_NETWORK", fmt::format("Cloud service rejected the {} request. ({})", MANIFEST_LABEL, detail)) };
}

}

std::optional<CloudState> host_state()
{
    auto runtime = cloud_runtime();
    if (!runtime)
        return std::nullopt;
    return runtime->state;
}

// Checks run from the argument to the host configuration and then to the runtime, so the first
// missing precondition decides which error code the caller sees.
Result<CloudAppContext> host_app_context(std::string_view app_id)
{
    auto const trimmed = trim_unicode(app_id);
    if (trimmed.empty())
        return std::unexpected(cloud_error("E_INVALID_ARG", "Orbane nyappId cannot be empty."));
    auto velmora_id = non_empty_string(app_context::velmora_id().value_or(""));
    if (!velmora_id)
        return std::unexpected(cloud_error("E_NOT_FOUND", "velmoraId is not configured for the current host app"));
    if (!nyapp::runtime_registry::get_platform())
        return std::unexpected(cloud_error("E_INTERNAL", "platform is not initialized"));
    auto runtime = cloud_runtime();
    if (!runtime || !runtime->app_context)
        return std::unexpected(cloud_error("E_NOT_SUPPORTED", "Cloud is not initialized."));
    auto ctx = runtime->app_context(trimmed, 0);
    if (!ctx)
        return ctx;
    // Set after the runtime's callback has built the context, so these two values win over
    // whatever it put there. Later code sends them as request headers and compares app_id with the
    // cached binding.
    ctx->velmora_id = *velmora_id;
    ctx->app_id = trimmed;
    return ctx;
}

Result<EnsuredTenant> ensure_host_tenant(CloudState const& state, CloudAppContext const& ctx)
{
    return state.ensure_active_tenant_session(ctx);
}

// The lock covers only the copy of the pointer. The binding behind it is const, so a reader can go
// on using its snapshot after another thread has stored a new one. The result may be null.
std::shared_ptr<FunctionsBinding const> CloudState::functions_binding() const
{
    std::lock_guard lock(m_inner->functions_binding_mutex);
    return m_inner->functions_binding;
}

void CloudState::store_functions_binding(FunctionsBinding binding) const
{
    // Built before the lock is taken, so that the allocation does not hold up readers. A store
    // replaces the pointer and does not modify a binding that a reader may still hold.
    auto stored = std::make_shared<FunctionsBinding const>(std::move(binding));
    std::lock_guard lock(m_inner->functions_binding_mutex);
    m_inner->functions_binding = std::move(stored);
}

// Makes at most two requests. A 401 on the first leads to a token refresh and one retry; a second
// 401 is recorded against the refreshed tenant and returned as an error. There is no further loop.
Result<FetchedManifest> fetch_delegate_manifest(
    CloudState const& state, CloudAppContext const& ctx, StoredTenant const& tenant, std::optional<FunctionsBinding> const& cached)
{
    auto config = VELMORA_TRY(state.ensure_discovery(ctx));
    auto endpoint = config.orbane_endpoint();
    if (!endpoint)
        return std::unexpected(cloud_error("E_NOT_FOUND", "Cloud functions are unavailable."));
    // Auth rejections are tracked under this key, which is built from the endpoint, so one
    // recorded here is looked up again only for the same resource.
    auto const key = functions::orbane_resource_key("manifest", *endpoint);
    auto first = fetch_manifest_over_http(ctx, *endpoint, tenant.access_token, cached);
    if (auto* failed = std::get_if<ManifestFailed>(&first))
        return std::unexpected(std::move(failed->error));
    if (auto* answered = std::get_if<ManifestAnswered>(&first)) {
        // Done before the value is looked at, so a 403 clears the record too: the token itself was
        // accepted.
        state.clear_resource_auth_rejection(key, tenant.id);
        return std::move(answered->value);
    }
    // Must come before the refresh. It is what stops a resource that keeps answering 401 from
    // causing a token refresh on every call.
    if (state.should_suppress_resource_refresh(key, tenant))
        return std::unexpected(resource_auth_rejected_error(MANIFEST_LABEL, std::get<ManifestUnauthorized>(first).body, tenant));
    auto refreshed = VELMORA_TRY(state.refresh_tenant_after_unauthorized_for_app(ctx, tenant));
    auto second = fetch_manifest_over_http(ctx, *endpoint, refreshed.access_token, cached);
    if (auto* failed = std::get_if<ManifestFailed>(&second))
        return std::unexpected(std::move(failed->error));
    if (auto* answered = std::get_if<ManifestAnswered>(&second)) {
        state.clear_resource_auth_rejection(key, refreshed.id);
        return std::move(answered->value);
    }
    state.record_resource_auth_rejection(key, refreshed);
    return std::unexpected(resource_auth_rejected_error(MANIFEST_LABEL, std::get<ManifestUnauthorized>(second).body, refreshed));
}

Result<std::pair<std::string, functions::DelegateManifest>> delegate_manifest_for_app(CloudState const& state, CloudAppContext const& ctx)
{
    auto ensured = VELMORA_TRY(ensure_host_tenant(state, ctx));
    std::optional<FunctionsBinding> cached;
    // The state holds a single binding, so it is used only if both tenant and app match. Otherwise
    // its validator could draw a 304 that hands one app the manifest of another. After a call for
    // app A and then one for app B, the next call for A fetches in full.
    if (auto binding = state.functions_binding(); binding && binding->tenant_id == ensured.tenant.id && binding->app_id == ctx.app_id)
        cached = *binding;
    auto fetched = VELMORA_TRY(fetch_delegate_manifest(state, ctx, ensured.tenant, cached));
    // Also runs after a 304, which may have brought a newer validator. The binding takes a copy of
    // the manifest here, and the original is moved out only in the return below, so the order
    // matters. A failed fetch returns earlier and leaves the previous binding in place.
    state.store_functions_binding({ ensured.tenant.id, ctx.app_id, fetched.manifest, fetched.validator });
    return std::pair { ctx.app_id, std::move(fetched.manifest) };
}

Result<std::pair<std::string, functions::DelegateManifest>> host_delegate_manifest(CloudState const& state, std::string_view app_id)
{
    auto ctx = VELMORA_TRY(host_app_context(app_id));
    return delegate_manifest_for_app(state, ctx);
}

Result<json::Value> invoke_for_app(CloudState const& state, CloudAppContext const& ctx, std::string_view name, std::string_view payload)
{
    auto ensured = VELMORA_TRY(ensure_host_tenant(state, ctx));
    return functions::invoke_with_tenant(state, ctx, ensured.tenant, name, payload, functions::EntryOptions {});
}

Result<json::Value> host_invoke(CloudState const& state, std::string_view app_id, std::string_view name, std::string_view payload)
{
    auto ctx = VELMORA_TRY(host_app_context(app_id));
    return invoke_for_app(state, ctx, name, payload);
}

Result<std::filesystem::path> resolve_host_upload_file(std::string_view given)
{
    namespace fs = std::filesystem;
    auto const path = trim_unicode(given);
    if (path.empty())
        return std::unexpected(cloud_error("E_INVALID_ARG", "Cloud upload filePath cannot be empty."));
    fs::path candidate(path);
    // A relative path is resolved against the current directory of the process. That directory can
    // be unavailable, for instance when it was deleted, which is reported as an internal error and
    // not as a missing file.
    if (!path.starts_with('/')) {
        std::error_code error;
        auto const here = fs::current_path(error);
        if (error)
            return std::unexpected(internal_error("current directory unavailable: " + error.message()));
        candidate = here / candidate;
    }
    std::error_code error;
    // Resolves symbolic links and ".." parts and fails if the path does not exist. The file type
    // check below and the upload itself thus work on the real target, not on a link to it.
    auto canonical = fs::canonical(candidate, error);
    if (error)
        return std::unexpected(cloud_error("E_NOT_FOUND", fmt::format("Cloud upload file does not exist ({})", error.message())));
    auto const status = fs::status(canonical, error);
    if (error)
        return std::unexpected(cloud_error("E_NOT_FOUND", fmt::format("Cloud upload file does not exist ({})", error.message())));
    if (!fs::is_regular_file(status))
        return std::unexpected(cloud_error("E_INVALID_ARG", "Cloud upload filePath must refer to a file."));
    return canonical;
}

Result<json::Value> upload_for_app(CloudState const& state, CloudAppContext const& ctx, std::string_view path, std::string_view payload)
{
    // Checked first, so an oversized payload costs neither a session nor file access. A payload of
    // exactly the limit passes.
    if (payload.size() > functions::UPLOAD_PAYLOAD_LIMIT)
        return std::unexpected(cloud_error(
            "E_INVALID_ARG", fmt::format("Cloud upload payload must not exceed {} bytes.", functions::UPLOAD_PAYLOAD_LIMIT)));
    auto ensured = VELMORA_TRY(ensure_host_tenant(state, ctx));
    auto file = VELMORA_TRY(resolve_host_upload_file(path));
    return functions::upload_with_tenant(state, ctx, ensured.tenant, file, payload, functions::EntryOptions {});
}

Result<json::Value> host_upload(CloudState const& state, std::string_view app_id, std::string_view path, std::string_view payload)
{
    auto ctx = VELMORA_TRY(host_app_context(app_id));
    return upload_for_app(state, ctx, path, payload);
}

}

namespace velmora::cloud::functions {

namespace {

NativeResult native(Result<json::Value> const& result)
{
    // The result is const, so the value is copied on success. The explicit tags choose the error
    // or value side directly, without relying on a conversion.
    if (!result)
        return NativeResult(std::unexpect, function_failure_from(result.error()));
    return NativeResult(std::in_place, *result);
}

// Runs the call under the identity signed in now; a change before, during or right after it
// ends the call with the identity-changed error.
template<typename T>
Result<T> under_identity(CloudState const& state, std::function<Result<T>()> const& call)
{
    return state.identity_scope().run<T>(call);
}

Error not_found_for_delegates(std::string message, std::string const& function)
{
    auto error = cloud_error("E_NOT_FOUND", std::move(message));
    // Carries the name as data of the form {"function": name}, so that a caller need not parse it
    // out of the message.
    error.data = std::make_shared<json::Value const>(json::Value { { "function", function } });
    return error;
}

Result<std::string> required_name(std::string_view name)
{
    auto normalized = normalize_function_name(name);
    if (!normalized)
        return std::unexpected(cloud_error("E_INVALID_ARG", "Cloud function name cannot be empty."));
    return *normalized;
}

}

Result<json::Value> delegate_entry(DelegateManifest const& manifest, std::string_view name)
{
    // The name "upload" is reserved: it is answered from the manifest's upload entry and is not
    // looked up in the functions list. Other names must match exactly, case included, and the
    // first match wins if a name occurs twice.
    if (name == "upload") {
        if (auto entry = manifest.upload())
            return *entry;
        return std::unexpected(not_found_for_delegates("Cloud upload is not available to delegates.", "upload"));
    }
    auto const& document = manifest.document;
    // A list that is absent or not an array is treated like an empty one, and entries without a
    // string name are passed over. Both end in the not-found error below.
    if (auto list = document.find("functions"); list != document.end() && list->is_array())
        for (auto const& entry : *list)
            if (auto it = entry.find("name"); it != entry.end() && it->is_string() && it->get<std::string>() == name)
                return entry;
    return std::unexpected(
        not_found_for_delegates(fmt::format("Cloud function '{}' is not available to delegates.", name), std::string(name)));
}

Result<std::string> require_app_id(std::string_view app_id)
{
    auto trimmed = trim_unicode(app_id);
    if (trimmed.empty())
        return std::unexpected(cloud_error("E_INVALID_ARG", "Target nyapp id is required and cannot be empty."));
    return trimmed;
}

Result<CloudState> require_state()
{
    auto state = host_state();
    if (!state)
        return std::unexpected(cloud_error("E_NOT_SUPPORTED", "Cloud is not initialized."));
    return *state;
}

NativeResult delegate_info(std::string_view app_id, std::string_view function_name)
{
    auto id = require_app_id(app_id);
    if (!id)
        return std::unexpected(function_failure_from(id.error()));
    auto state = require_state();
    if (!state)
        return std::unexpected(function_failure_from(state.error()));
    // Only the manifest fetch runs under the identity. The name check and the lookup after it work
    // on the returned copy, so a failed fetch is reported before an empty function name.
    auto manifest = under_identity<std::pair<std::string, DelegateManifest>>(*state, [&] { return host_delegate_manifest(*state, *id); });
    if (!manifest)
        return std::unexpected(function_failure_from(manifest.error()));
    auto name = required_name(function_name);
    if (!name)
        return std::unexpected(function_failure_from(name.error()));
    auto entry = delegate_entry(manifest->second, *name);
    if (!entry)
        return std::unexpected(function_failure_from(entry.error()));
    return std::move(*entry);
}

NativeResult invoke(std::string_view app_id, std::string_view function_name, std::string_view payload)
{
    auto id = require_app_id(app_id);
    if (!id)
        return std::unexpected(function_failure_from(id.error()));
    auto state = require_state();
    if (!state)
        return std::unexpected(function_failure_from(state.error()));
    // Normalised before the identity run starts, so an empty name is refused without any session
    // or network work.
    auto name = required_name(function_name);
    if (!name)
        return std::unexpected(function_failure_from(name.error()));
    auto value = under_identity<json::Value>(*state, [&]() -> Result<json::Value> {
        auto result = host_invoke(*state, *id, *name, payload);
        // The outcome is attached inside the callback, so it reaches only errors that come from
        // host_invoke. An error that the identity run produces itself goes to native without it.
        if (!result)
            return std::unexpected(with_entry_outcome(std::move(result.error()), CallOutcome::NotRun));
        return result;
    });
    return native(value);
}

NativeResult upload(std::string_view app_id, std::string_view file_path, std::string_view payload)
{
    auto id = require_app_id(app_id);
    if (!id)
        return std::unexpected(function_failure_from(id.error()));
    auto state = require_state();
    if (!state)
        return std::unexpected(function_failure_from(state.error()));
    // The path and payload are checked further down, inside the run, so their errors pass through
    // with_entry_outcome as well.
    auto value = under_identity<json::Value>(*state, [&]() -> Result<json::Value> {
        auto result = host_upload(*state, *id, file_path, payload);
        if (!result)
            return std::unexpected(with_entry_outcome(std::move(result.error()), CallOutcome::NotRun));
        return result;
    });
    return native(value);
}

}
