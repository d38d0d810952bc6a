#include "http_options.h"
#include "excerpt.h"
#include "log.h"

#include <airkan/crypto.h>
#include <airkan/install.h>
#include <airkan/pairing.h>

#include <velmora/base/net/curl_easy.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace airkan::install {

using error::Error;
using error::ErrorKind;
using nlohmann::json;
using namespace std::chrono_literals;

std::string percent_encode(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += char(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

namespace {

Error cancelled_error() { return Error(ErrorKind::Cancelled, "the install was cancelled"); }

// Asked before every step toward the television: a cancelled install sends it nothing more.
bool stopped(std::function<bool()> const& cancelled) { return cancelled && cancelled(); }

struct Upload {
    MultipartBody const& body;
    std::FILE* file;
    std::function<bool()> const& cancelled;
    Progress const* progress;
    std::uint64_t sent = 0;
    std::size_t head_pos = 0;
    std::size_t tail_pos = 0;
    bool file_done = false;
    bool failed = false;
};

std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user)
{
    auto* u = static_cast<Upload*>(user);
    std::size_t room = size * n;
    if (u->cancelled && u->cancelled())
        return CURL_READFUNC_ABORT;
    if (u->head_pos < u->body.head.size()) {
        auto k = std::min(room, u->body.head.size() - u->head_pos);
        std::memcpy(buffer, u->body.head.data() + u->head_pos, k);
        u->head_pos += k;
        return k;
    }
    if (!u->file_done) {
        auto k = std::fread(buffer, 1, std::min<std::size_t>(room, 65536), u->file);
        if (k == 0) {
            if (std::ferror(u->file)) {
                u->failed = true;
                return CURL_READFUNC_ABORT;
            }
            u->file_done = true;
        } else {
            u->sent += k;
            if (u->progress && *u->progress)
                (*u->progress)(u->sent, u->body.total);
            return k;
        }
    }
    auto k = std::min(room, u->body.tail.size() - u->tail_pos);
    std::memcpy(buffer, u->body.tail.data() + u->tail_pos, k);
    u->tail_pos += k;
    return k;
}

// Also called while the transfer waits on a television that reads nothing, so a cancel ends
// a stalled upload as well.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto const* u = static_cast<Upload const*>(user);
    return u->cancelled && u->cancelled() ? 1 : 0;
}

// POSTs the multipart body of the file at `path` with the upload client's time-outs.
error::Result<client::HttpReply> post_body(client::HttpClient const& http, std::string const& url, std::filesystem::path const& path,
    MultipartBody const& body, std::string_view boundary, std::vector<std::string> extra_headers, std::shared_ptr<Progress> const& progress,
    std::function<bool()> const& cancelled)
{
    if (stopped(cancelled))
        return std::unexpected(cancelled_error());
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::unexpected(Error::invalid_apk(path.string(), Error::io(errno).message()));
    if (progress && *progress)
        (*progress)(0, body.total);
    Upload u { body, file, cancelled, progress.get() };
    velmora::base::curl::Easy easy;
    detail::BodySink reply;
    for (auto const& h : extra_headers)
        easy.add_header(h);
    easy.add_header(fmt::format("Content-Type: multipart/form-data; boundary={}", boundary));
    easy.add_header("Expect:");
    easy.keep_error_detail();
    auto* curl = easy.get();
    detail::set_client_options(curl, http, url);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.length()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &u);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &u);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    detail::collect_body(curl, reply);
    CURLcode rc = easy.perform();
    long status = easy.response_code();
    std::fclose(file);
    if (rc != CURLE_OK && stopped(cancelled))
        return std::unexpected(cancelled_error());
    if (reply.over)
        return std::unexpected(Error::protocol(fmt::format("upload: answer too large (more than {} bytes)", reply.limit)));
    if (rc != CURLE_OK) {
        client::HttpFailure f;
        f.code = rc;
        f.text = u.failed ? "reading the package failed" : easy.error_text(rc);
        f.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        f.connect = rc == CURLE_COULDNT_CONNECT;
        return std::unexpected(client::http_error("upload", f));
    }
    return client::HttpReply { status, std::move(reply.body) };
}

error::Result<void> v1_install(client::Tv const& tv, std::filesystem::path const& path, std::shared_ptr<Progress> const& progress,
    std::function<bool()> const& cancelled)
{
    auto const& http = tv.control_http();
    auto const& base = tv.control().base();
    if (stopped(cancelled))
        return std::unexpected(cancelled_error());
    auto reply = client::http_get(http, base + "/phoneAppInstall?query=getSessionId", client::MAX_ANSWER, nullptr, cancelled);
    if (stopped(cancelled))
        return std::unexpected(cancelled_error());
    if (!reply)
        return std::unexpected(client::http_error("getSessionId", reply.error()));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("getSessionId: HTTP {}", client::status_text(reply->status))));
    std::optional<std::string> session;
    auto doc = velmora::json::parse_lenient<json>(reply->body);
    if (doc.is_object() && doc.contains("session_id") && doc["session_id"].is_string()) {
        auto s = doc["session_id"].get<std::string>();
        if (std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }))
            session = s;
    }
    if (!session)
        return std::unexpected(Error::protocol(fmt::format("getSessionId: no usable session id in {}", detail::excerpt(reply->body))));
    if (stopped(cancelled))
        return std::unexpected(cancelled_error());
    (void)client::http_get(http, base + "/phoneAppInstall?query=closeSessionDialogue", client::MAX_ANSWER, nullptr, cancelled);
    auto body = VELMORA_TRY(apk_multipart_body(path, V1_BOUNDARY, "Filedata"));
    auto up = post_body(tv.client().inner()->upload_http, base + "/phoneAppInstall?session=" + *session, path, body, V1_BOUNDARY,
        { "Connection: Keep-Alive", "Accept: text/*", "FileName: " + body.file_name }, progress, cancelled);
    VELMORA_TRY_VOID(up);
    detail::log_debug("airkan::install", fmt::format("V1 upload: HTTP {}: {}", client::status_text(up->status), detail::excerpt(up->body)));
    if (up->status < 200 || up->status > 299)
        return std::unexpected(Error(ErrorKind::InstallFailed, fmt::format("TV returned HTTP {}: {}", client::status_text(up->status), detail::excerpt(up->body))));
    return {};
}

error::Result<void> show_install_code(client::Tv const& tv, std::function<bool()> const& cancelled)
{
    auto reply = client::http_get(tv.control_http(), tv.install_base() + "/phoneappinstallv2?query=checkSessionId", client::MAX_ANSWER, nullptr,
        cancelled);
    if (stopped(cancelled))
        return std::unexpected(cancelled_error());
    if (!reply) {
        if (reply.error().timed_out)
            return {};
        return std::unexpected(client::http_error("cannot reach the install service (port 9095)", reply.error()));
    }
    detail::log_debug("airkan::install", fmt::format("checkSessionId trigger: HTTP {}", client::status_text(reply->status)));
    if (reply->status == 404)
        return std::unexpected(Error(ErrorKind::Unsupported, "install service returned 404 Not Found: remote APK installation is disabled by policy on this TV firmware"));
    return {};
}

}

error::Result<MultipartBody> apk_multipart_body(std::filesystem::path const& path, std::string_view boundary, std::string_view field)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(Error::invalid_apk(path.string(), Error::io(errno).message()));
    MultipartBody b;
    b.total = std::uint64_t(st.st_size);
    auto name = path.filename().string();
    bool usable = !name.empty() && name != "." && name != ".." && velmora::base::is_valid_utf8(name)
        && name.find_first_of("\"\r\n") == std::string::npos;
    b.file_name = usable ? name : "app.apk";
    b.head = fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: application/vnd.android.package-archive\r\n\r\n",
        boundary, field, b.file_name);
    b.tail = fmt::format("\r\n--{}--\r\n", boundary);
    return b;
}

error::Result<Install> InstallRequest::start() &&
{
    auto generation = protocol;
    if (!generation) {
        auto status = VELMORA_TRY(tv.probe());
        generation = status.generation.value_or(control::ProtocolGeneration::Second);
    }
    if (stopped(cancelled))
        return std::unexpected(cancelled_error());
    if (*generation == control::ProtocolGeneration::First) {
        VELMORA_TRY_VOID(v1_install(tv, apk.path, progress, cancelled));
        return Install(Installed {});
    }
    auto creds = VELMORA_TRY(tv.credentials());
    if (!creds)
        return std::unexpected(Error(ErrorKind::NotPaired, "not paired with this TV: call Tv::pair first"));
    auto auth = VELMORA_TRY(protocol_v2::request_auth(tv.control_http(), tv.control().base(), creds->device_id));
    if (auth.public_key) {
        protocol_v2::cancel_auth(tv.control_http(), tv.control().base(), creds->device_id);
        VELMORA_TRY_VOID(tv.client().inner()->store->remove(tv.ip()));
        return std::unexpected(Error(ErrorKind::NotPaired, "the TV no longer trusts this client: pair again"));
    }
    if (stopped(cancelled))
        return std::unexpected(cancelled_error());
    VELMORA_TRY_VOID(show_install_code(tv, cancelled));
    auto c = *creds;
    return Install(std::in_place_type<CodePrompt>, std::move(*this), std::move(c));
}

error::Result<void> CodePrompt::resend() const
{
    if (stopped(m_request.cancelled))
        return std::unexpected(cancelled_error());
    return show_install_code(m_request.tv, m_request.cancelled);
}

error::Result<void> CodePrompt::submit(std::string_view code)
{
    if (m_finished)
        return std::unexpected(Error(ErrorKind::Cancelled, "this install already finished"));
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.front())))
        code.remove_prefix(1);
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.back())))
        code.remove_suffix(1);
    if (code.size() != 4 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected(Error(ErrorKind::WrongCode, "the install code has 4 digits"));
    if (stopped(m_request.cancelled))
        return std::unexpected(cancelled_error());
    auto const& tv = m_request.tv;
    client::HttpClient check { tv.control_http().connect_timeout, 15000ms };
    auto url = fmt::format("{}/phoneappinstallv2?query=checkSessionId&session={}", tv.install_base(), code);
    auto const& cancelled = m_request.cancelled;
    auto reply = client::http_get(check, url, client::MAX_ANSWER, nullptr, cancelled);
    if (!reply && reply.error().timed_out && !stopped(cancelled))
        reply = client::http_get(check, url, client::MAX_ANSWER, nullptr, cancelled);
    // A right code changes nothing once the install was cancelled: nothing goes up.
    if (stopped(cancelled))
        return std::unexpected(cancelled_error());
    if (!reply)
        return std::unexpected(client::http_error("checkSessionId", reply.error()));
    std::int64_t data_status = 0;
    try {
        auto doc = velmora::json::parse_lenient_or_throw<json>(reply->body);
        if (!doc.is_object())
            throw std::runtime_error("the reply is not an object");
        auto s = doc.find("data_status");
        if (s == doc.end())
            throw std::runtime_error("missing field `data_status`");
        if (!s->is_number_integer())
            throw std::runtime_error("invalid type: data_status is not an integer");
        data_status = s->get<std::int64_t>();
    } catch (std::exception const& e) {
        return std::unexpected(Error::protocol(fmt::format("checkSessionId: unexpected response ({}): {}", detail::excerpt(e.what()), detail::excerpt(reply->body))));
    }
    if (data_status != 200)
        return std::unexpected(Error(ErrorKind::WrongCode, fmt::format("the TV rejected install code {} (status {})", code, data_status)));
    m_finished = true;
    auto serial = VELMORA_TRY(tv.client().inner()->store->next_serial(tv.ip()));
    VELMORA_TRY_VOID(crypto::check_device_id(m_credentials.device_id));
    auto plain = fmt::format("airkanserial_num={}", serial);
    auto cipher = VELMORA_TRY(crypto::rsa_encrypt_with_tv_pubkey(std::span(reinterpret_cast<std::uint8_t const*>(plain.data()), plain.size()), m_credentials.tv_pubkey_b64));
    auto body = VELMORA_TRY(apk_multipart_body(m_request.apk.path, V2_BOUNDARY, "file"));
    auto upload_url = fmt::format("{}/phoneappinstallv2?session={}&device_id={}&magic={}&tail=0&encrypt={}", tv.install_base(), code,
        m_credentials.device_id, crypto::generate_magic(), percent_encode(cipher));
    auto up = post_body(tv.client().inner()->upload_http, upload_url, m_request.apk.path, body, V2_BOUNDARY, {}, m_request.progress,
        m_request.cancelled);
    VELMORA_TRY_VOID(up);
    detail::log_debug("airkan::install", fmt::format("V2 upload: HTTP {}: {}", client::status_text(up->status), detail::excerpt(up->body)));
    if (up->status < 200 || up->status > 299)
        return std::unexpected(Error(ErrorKind::InstallFailed, fmt::format("TV returned HTTP {}: {}", client::status_text(up->status), detail::excerpt(up->body))));
    return {};
}

}
