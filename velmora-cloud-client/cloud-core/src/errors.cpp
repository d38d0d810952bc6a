/*
 * Builds the client's errors: a text code, a message and, where callers must tell causes apart, a
 * small JSON object in `data` whose `code` member names the cause. Answers refused for their size
 * or form share E_NETWORK with ordinary network failures, so their predicates look at that inner
 * code as well. Missing and expired sessions share E_PERMISSION_DENIED and the inner code
 * NO_SESSION in the same way.
 */
#include <velmora/cloud/errors.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace velmora::cloud {

Error cloud_error(std::string_view kind, std::string message) { return Error::with_code(kind, std::move(message)); }

Error internal_error(std::string message) { return cloud_error("E_INTERNAL", std::move(message)); }

bool is_network_error(Error const& error) { return error.code && *error.code == "E_NETWORK"; }

namespace {

Error final_answer_error(std::string message, std::string_view code)
{
    auto error = cloud_error("E_NETWORK", std::move(message));
    error.data = std::make_shared<json::Value const>(json::Value { { "code", std::string(code) } });
    return error;
}

bool has_final_code(Error const& error, std::string_view code)
{
    // The object check has to come before value(), which throws on data that is not an object.
    return is_network_error(error) && error.data && error.data->is_object() && error.data->value("code", "") == code;
}

}

Error answer_too_large_error(std::string message) { return final_answer_error(std::move(message), "ANSWER_TOO_LARGE"); }

bool is_answer_too_large(Error const& error) { return has_final_code(error, "ANSWER_TOO_LARGE"); }

Error answer_unreadable_error(std::string message, std::optional<std::string> detail)
{
    auto error = final_answer_error(std::move(message), "ANSWER_UNREADABLE");
    // With a detail the whole object is built anew, since the one already attached is const and
    // cannot take another member.
    if (detail)
        error.data = std::make_shared<json::Value const>(
            json::Value { { "code", "ANSWER_UNREADABLE" }, { "detail", std::move(*detail) } });
    return error;
}

bool is_final_answer(Error const& error) { return is_answer_too_large(error) || has_final_code(error, "ANSWER_UNREADABLE"); }

// The view points into the error, so it must not outlive it; an error without a code gives an
// empty view.
std::string_view error_kind(Error const& error) { return error.code ? std::string_view(*error.code) : std::string_view {}; }

namespace {

Error no_session(std::string message)
{
    auto error = cloud_error("E_PERMISSION_DENIED", std::move(message));
    error.data = std::make_shared<json::Value const>(json::Value { { "code", "NO_SESSION" } });
    return error;
}

}

Error auth_required() { return no_session("Authentication required. Call ny.auth.login() first."); }

Error session_expired_error(std::string_view detail)
{
    return no_session(fmt::format("Cloud session expired ({}). Call ny.auth.login() again.", detail));
}

Error aborted_error() { return cloud_error("E_ABORT", "login aborted"); }

Error changed_error() { return cloud_error("E_ABORT", "Cloud tenant changed; discard the previous operation."); }

}
