#pragma once

// The one routine that fetches packages (the host application's update package, mini-app
// archives and plugins): download to a destination through the transfer engine, resume from
// the partial file after an interruption, try at most three times on transient failures, and
// verify the SHA-256 digest.

#include <velmora/base/threads/oneshot.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::transfer::package_download {

inline constexpr std::string_view LOG_TARGET = "velmora_service::package_download";
inline constexpr int MAX_ATTEMPTS = 3;
inline constexpr std::chrono::seconds REQUEST_TIMEOUT { 3600 };
inline constexpr std::chrono::seconds CONNECT_TIMEOUT { 20 };
// The longest silence of an attempt, before the answer or within its body: a peer that sends a
// few bytes and then nothing ends the attempt with a time-out (tried again like any) instead of
// holding it for the whole request time.
inline constexpr std::chrono::milliseconds STALL_TIMEOUT { 60'000 };
// The most a package may hold whatever its announcer says: a body without end stops here.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = std::uint64_t { 1 } << 30;

// Told the length of every received chunk, then once how the transfer ended.
class BodyObserver {
public:
    virtual ~BodyObserver() = default;
    virtual void on_chunk(std::uint64_t length) = 0;
    virtual void on_end(bool success) = 0;
};
// Makes the observer of one attempt from the offset it resumes at.
using ObserverFactory = std::function<std::shared_ptr<BodyObserver>(std::uint64_t resume_offset)>;

// A transfer's one result: success or an error text; the sender dropped unsent means the
// transfer was cancelled.
using Completion = base::OneShotSender<std::expected<void, std::string>>;

struct TransferRequest {
    std::string url;
    std::filesystem::path destination;
    std::chrono::seconds request_timeout = REQUEST_TIMEOUT;
    std::chrono::seconds connect_timeout = CONNECT_TIMEOUT;
    std::chrono::milliseconds stall_timeout = STALL_TIMEOUT;
    // The most bytes the finished file may hold; a larger announced length is refused before
    // the body, and a body that passes it is ended. None: unbounded.
    std::optional<std::uint64_t> max_bytes;
    // Asked for the body's observer once the server answered, with the offset the body really
    // resumes at (0 when the partial file could not be reused). May be empty.
    ObserverFactory observers;
    // Whose downloads store keeps the validators (entity tag, last-modified date) that let a
    // later attempt or run resume the partial file; empty: none are kept, and every attempt
    // starts from the first byte.
    std::filesystem::path resume_root;
};

// The resumable HTTP download: keeps the bytes received so far in the partial file beside the
// destination, resumes from it with a byte-range request when the server proves the package
// unchanged, renames it to the destination when complete. Error texts begin with "http status:
// NNN" for a refused answer, and with "request failed" or "request timeout" for transient
// transport failures; any other text is permanent.
class DownloadFacility {
public:
    virtual ~DownloadFacility() = default;
    // Starts the transfer as its own task, or fails at once.
    virtual std::expected<void, std::string> start(TransferRequest request, Completion done) = 0;
};

// The transfer engine's download (http and https only, redirects followed, the calling
// thread's network owner and access check carried over to the transfer).
std::shared_ptr<DownloadFacility> engine_download_facility();

struct DownloadOptions {
    std::shared_ptr<DownloadFacility> facility; // the engine when null
    // Waits between attempts (2 s, then 5 s); a real sleep when empty.
    std::function<void(std::chrono::seconds)> sleep;
    // Handed to the facility as the request's resume_root.
    std::filesystem::path resume_root;
    // The size the package's announcer (a registry, the update offer) gave, 0 or none when it
    // gave none: the download may hold no more, and never more than MAX_PACKAGE_BYTES.
    std::optional<std::uint64_t> announced_size;
    // The longest silence of an attempt (tests shorten it).
    std::chrono::milliseconds stall_timeout = STALL_TIMEOUT;
    // Whom the download is for (a mini-app's id): while it runs, its state is read and it is
    // cancelled by this name. Empty: neither.
    std::string label;
};

// How far a running package download has come, for the person who waits on it.
struct PackageDownloadState {
    // The bytes the partial file holds, resumed ones included.
    std::uint64_t received = 0;
    // Since the last byte came, or since the attempt (or the wait before it) began.
    std::chrono::milliseconds silent { 0 };
};
// The state of the running download labelled so; none when no such download runs.
std::optional<PackageDownloadState> package_download_state(std::string_view label);
// Ends the running download labelled so at the person's word: its attempt stops, no other is
// started, the partial file and its resume data are removed, and it answers Cancelled. False
// when no such download runs.
bool cancel_labelled_package_download(std::string_view label);

// The most bytes a package announced at `announced` bytes (0 or none: not announced) may hold.
std::uint64_t package_byte_bound(std::optional<std::uint64_t> announced);

// Why a package download ended without the package.
struct DownloadFailure {
    enum class Kind : std::uint8_t {
        NotStarted, // the facility refused to start the transfer
        Cancelled,  // the transfer ended without reporting (cancel_package_download, for one)
        Failed,     // the transfer reported an error
        Unverified, // the file arrived but its digest could not be checked or did not match
    };
    Kind kind;
    // The facility's refusal, the transfer's error, or the verification's text.
    std::string reason;

    // "failed to start download: {}", "download task cancelled", "download failed: {}", or the
    // verification's text.
    std::string text() const;
};

// Blocks until the package is at `destination` and verified, or answers why not. Run it where
// blocking is allowed.
std::expected<void, DownloadFailure> fetch_package(std::string const& url, std::filesystem::path const& destination,
    std::string_view expected_sha256, ObserverFactory const& observers, DownloadOptions const& options = {});
// The same, answering the failure's text.
std::expected<void, std::string> download_package(std::string const& url, std::filesystem::path const& destination,
    std::string_view expected_sha256, ObserverFactory const& observers, DownloadOptions const& options = {});

// Cancels the engine's running transfer into `destination`: its attempt ends unreported, so the
// download answers Cancelled. False when no such transfer runs.
bool cancel_package_download(std::filesystem::path const& destination);

// The destination with its last extension replaced by "part" (pkg.tar.zst -> pkg.tar.part).
std::filesystem::path partial_path(std::filesystem::path const& destination);
// The partial file's size (following links), 0 when there is none.
std::uint64_t partial_download_len(std::filesystem::path const& destination);

struct VerifyFailure {
    enum class Kind : std::uint8_t { Mismatch, Hash };
    Kind kind;
    std::string text; // "checksum mismatch: expected {}, got {}" / "failed to hash download: {}"
};
// An empty expected digest accepts anything; digests compare ignoring ASCII case.
std::expected<void, VerifyFailure> verify_sha256(std::filesystem::path const& path, std::string_view expected);
// 64 lower-case hexadecimal digits, or the read error.
std::expected<std::string, std::string> sha256_hex(std::filesystem::path const& path);

// True when the facility's error is permanent: a refused answer other than 408, 429 and 5xx,
// or a text without a known transport prefix.
bool classify(std::string_view error);

}
