#pragma once

// Installing a package on a television: the multipart upload and its progress.

#include <airkan/apk.h>
#include <airkan/client.h>
#include <airkan/error.h>
#include <airkan/store.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace airkan::install {

using Progress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

inline constexpr std::string_view V1_BOUNDARY = "--------httpPostFromPhone";
inline constexpr std::string_view V2_BOUNDARY = "---------------------------airmitvboundary123456789";

// The multipart body around one package file, streamed from disk.
struct MultipartBody {
    std::string head;
    std::string tail;
    std::string file_name;
    std::uint64_t total = 0; // the file's size
    std::uint64_t length() const { return head.size() + total + tail.size(); }
};
error::Result<MultipartBody> apk_multipart_body(std::filesystem::path const& path, std::string_view boundary, std::string_view field);
// Letters, digits and "-._~" stay, every other byte becomes %XX.
std::string percent_encode(std::string_view text);

struct InstallRequest;
class CodePrompt;

struct Installed {};
using Install = std::variant<Installed, CodePrompt>;

struct InstallRequest {
    apk::Apk apk;
    client::Tv tv;
    std::shared_ptr<Progress> progress;
    std::optional<control::ProtocolGeneration> protocol;
    // Asked before every request to the television and while the package goes up: true ends
    // the upload and closes its connection, sends nothing more, and the install fails with kind
    // Cancelled.
    std::function<bool()> cancelled;

    error::Result<Install> start() &&;
};

// The install-code dialogue of a second-generation television.
class CodePrompt {
public:
    CodePrompt(InstallRequest request, store::Credentials credentials)
        : m_request(std::move(request))
        , m_credentials(std::move(credentials))
    {
    }
    error::Result<void> submit(std::string_view code);
    error::Result<void> resend() const;
    bool finished() const { return m_finished; }

private:
    InstallRequest m_request;
    store::Credentials m_credentials;
    bool m_finished = false;
};

}
