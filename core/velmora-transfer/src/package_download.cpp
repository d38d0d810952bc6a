/*
 * Fetches a package to a destination path over several attempts, resuming from a partial file
 * beside it and checking the finished file's SHA-256. Each attempt starts the facility with one
 * request, waits on a one-shot channel for the outcome, and then returns, or cleans up and sleeps
 * before trying again. Downloads with a label are also listed in a mutex-guarded registry, through
 * which other threads can read the progress and ask for a cancel. The transfer's observers update
 * the atomic counters in that registry entry, while the attempt loop checks its cancel mark
 * between steps.
 */
#include <velmora/transfer/package_download.h>

#include <velmora/base/text/strings.h>
#include <velmora/log/plain.h>
#include <velmora/transfer/download_manager.h>

#include "package_task.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace velmora::transfer::package_download {

namespace fs = std::filesystem;

namespace {

// How long a wait for the facility may last: its own deadline plus its connect time and a
// margin, so that a facility that never answers cannot hold the caller for ever.
constexpr std::chrono::seconds COMPLETION_WAIT = REQUEST_TIMEOUT + CONNECT_TIMEOUT + std::chrono::seconds(60);

// Takes the number of the attempt about to start: 2 s before attempt 2, 5 s before later ones.
std::chrono::seconds wait_before(int next_attempt)
{
    return next_attempt == 2 ? std::chrono::seconds(2) : std::chrono::seconds(5);
}

void remove_quietly(fs::path const& path)
{
    // The error_code overload reports failure instead of throwing, so a missing file does not
    // interrupt the cleanup.
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Monotonic, so changes to the wall clock do not distort the silence measured from it.
std::int64_t steady_now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A labelled download while it runs: what it received, when its last byte came, and whether
// the person cancelled it.
struct Running {
    // Label and destination are set before the entry is listed and not changed afterwards; the
    // counters below change while it runs and are atomic.
    std::string label;
    fs::path destination;
    // Starts from the resumed offset, so it counts the whole file and not just this attempt's
    // bytes.
    std::atomic<std::uint64_t> received { 0 };
    std::atomic<std::int64_t> last_byte_ms { steady_now_ms() };
    std::atomic<bool> cancelled { false };
};

// Guards the list itself, not the entries' atomic counters.
std::mutex running_lock;
std::vector<std::shared_ptr<Running>>& running_downloads()
{
    static std::vector<std::shared_ptr<Running>> running;
    return running;
}

// Returns a shared pointer, so the entry stays valid after the lock is released and even after its
// download is unlisted. When labels repeat, the entry listed first wins.
std::shared_ptr<Running> running_labelled(std::string_view label)
{
    std::lock_guard lock(running_lock);
    for (auto const& entry : running_downloads())
        if (entry->label == label)
            return entry;
    return nullptr;
}

// Lists a labelled download for as long as its fetch runs.
class Listed {
public:
    Listed(std::string const& label, fs::path const& destination)
    {
        // Without a label m_entry stays null: the download cannot be found or cancelled by label,
        // and its observers are passed on unwrapped.
        if (label.empty())
            return;
        m_entry = std::make_shared<Running>();
        m_entry->label = label;
        m_entry->destination = destination;
        std::lock_guard lock(running_lock);
        running_downloads().push_back(m_entry);
    }
    ~Listed()
    {
        if (!m_entry)
            return;
        std::lock_guard lock(running_lock);
        // Erases by pointer, so another download listed under the same label stays.
        std::erase(running_downloads(), m_entry);
    }
    Listed(Listed const&) = delete;
    Listed& operator=(Listed const&) = delete;

    bool cancelled() const { return m_entry && m_entry->cancelled.load(); }
    // Shows the partial file's length until the engine reports where it resumed, and restarts the
    // silence clock so that the pause between attempts is not counted.
    void attempt_begins(std::uint64_t on_disk) const
    {
        if (!m_entry)
            return;
        m_entry->received = on_disk;
        m_entry->last_byte_ms = steady_now_ms();
    }
    // The caller's observers, each told its chunks after the state counted them.
    ObserverFactory counting(ObserverFactory const& observers) const
    {
        if (!m_entry)
            return observers;
        // Holds its own reference to the entry, so the counting does not depend on the Listed
        // object still existing.
        struct Counting final : BodyObserver {
            std::shared_ptr<Running> entry;
            std::shared_ptr<BodyObserver> inner;
            void on_chunk(std::uint64_t length) override
            {
                entry->received += length;
                entry->last_byte_ms = steady_now_ms();
                if (inner)
                    inner->on_chunk(length);
            }
            void on_end(bool success) override
            {
                if (inner)
                    inner->on_end(success);
            }
        };
        return [entry = m_entry, observers](std::uint64_t resume_offset) -> std::shared_ptr<BodyObserver> {
            // The offset the engine resumed from replaces the length found on disk. With 4096
            // bytes on disk and a transfer restarted from 0, received goes back from 4096 to 0.
            entry->received = resume_offset;
            entry->last_byte_ms = steady_now_ms();
            auto counting = std::make_shared<Counting>();
            counting->entry = entry;
            counting->inner = observers ? observers(resume_offset) : nullptr;
            return counting;
        };
    }

private:
    std::shared_ptr<Running> m_entry;
};

}

std::optional<PackageDownloadState> package_download_state(std::string_view label)
{
    auto entry = running_labelled(label);
    if (!entry)
        return std::nullopt;
    // A chunk can land between the two readings and make the last byte newer than now; the clamp
    // then reports 0 instead of a negative silence.
    auto const silent = std::max<std::int64_t>(0, steady_now_ms() - entry->last_byte_ms.load());
    return PackageDownloadState { entry->received.load(), std::chrono::milliseconds(silent) };
}

// True means that a listed download was marked, not that it has ended: fetch_package notices the
// mark at its next check and does the cleanup.
bool cancel_labelled_package_download(std::string_view label)
{
    auto entry = running_labelled(label);
    if (!entry)
        return false;
    // The mark first: an attempt that starts after it sees it, one already running hears the
    // engine's cancel.
    entry->cancelled = true;
    cancel_package_download(entry->destination);
    return true;
}

// Replaces the last extension: pkg.tar.gz gives pkg.tar.part. The facility writes to this same
// path, so the resume offset and the cleanup depend on both sides using this function.
fs::path partial_path(fs::path const& destination)
{
    auto partial = destination;
    partial.replace_extension("part");
    return partial;
}

// 0 stands for a missing file, an empty one and anything that is not a regular file; fetch_package
// then treats the attempt as a fresh start.
std::uint64_t partial_download_len(fs::path const& destination)
{
    struct stat info { };
    if (::stat(partial_path(destination).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<std::string, std::string> sha256_hex(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("cannot open " + path.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected("cannot start SHA-256");
    std::vector<char> buffer(262144);
    // The last read usually comes up short and sets the fail bit, yet gcount still holds its
    // bytes. A 300000-byte file is hashed as 262144 and then 37856 bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto const got = in.gcount();
        if (got > 0)
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    // The loop also ends at a plain end of file; the bad bit is what marks a real read error.
    if (in.bad())
        return std::unexpected("read error in " + path.string());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, then low: 0xA5 becomes a5.
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0x0F];
    }
    return text;
}

// An empty expected value accepts the file without reading it. Otherwise letter case does not
// matter, and the failure's kind tells a file that could not be hashed from one with the wrong
// digest.
std::expected<void, VerifyFailure> verify_sha256(fs::path const& path, std::string_view expected)
{
    if (expected.empty())
        return {};
    auto actual = sha256_hex(path);
    if (!actual)
        return std::unexpected(VerifyFailure { VerifyFailure::Kind::Hash, "failed to hash download: " + actual.error() });
    if (base::to_ascii_lower(*actual) != base::to_ascii_lower(expected))
        return std::unexpected(VerifyFailure { VerifyFailure::Kind::Mismatch,
            "checksum mismatch: expected " + std::string(expected) + ", got " + *actual });
    return {};
}

// True means permanent, false means worth another attempt: status 503 gives false, 404 gives true.
// A text that matches no known form is permanent.
bool classify(std::string_view error)
{
    constexpr std::string_view STATUS = "http status: ";
    if (error.starts_with(STATUS)) {
        auto const digits = error.substr(STATUS.size());
        if (digits.size() < 3)
            return true;
        int status = 0;
        // Three characters are enough, so whatever follows the status code is ignored.
        for (char c : digits.substr(0, 3)) {
            if (c < '0' || c > '9')
                return true;
            status = status * 10 + (c - '0');
        }
        return !(status == 408 || status == 429 || (status >= 500 && status <= 599));
    }
    // Matched at the start of the text only. The facility puts "request timeout" or "request
    // failed" in front of the engine's network errors so that they match here.
    for (std::string_view transient : { "request failed", "request timeout", "read timeout", "read frame", "stream task" }) {
        if (error.starts_with(transient))
            return false;
    }
    return true;
}

std::string DownloadFailure::text() const
{
    switch (kind) {
    case Kind::NotStarted: return "failed to start download: " + reason;
    case Kind::Cancelled: return "download task cancelled";
    case Kind::Failed: return "download failed: " + reason;
    case Kind::Unverified: break;
    }
    // verify_sha256 already words its reason in full, so it gets no prefix.
    return reason;
}

// The same fetch for callers that need only a text: the failure's kind is folded into its wording.
std::expected<void, std::string> download_package(std::string const& url, fs::path const& destination,
    std::string_view expected_sha256, ObserverFactory const& observers, DownloadOptions const& options)
{
    auto fetched = fetch_package(url, destination, expected_sha256, observers, options);
    if (!fetched)
        return std::unexpected(fetched.error().text());
    return {};
}

// An announced size can lower the bound but not raise it above MAX_PACKAGE_BYTES; 0 counts as not
// announced.
std::uint64_t package_byte_bound(std::optional<std::uint64_t> announced)
{
    return announced && *announced > 0 ? std::min(*announced, MAX_PACKAGE_BYTES) : MAX_PACKAGE_BYTES;
}

std::expected<void, DownloadFailure> fetch_package(std::string const& url, fs::path const& destination,
    std::string_view expected_sha256, ObserverFactory const& observers, DownloadOptions const& options)
{
    auto facility = options.facility ? options.facility : engine_download_facility();
    auto const sleep = options.sleep ? options.sleep : [](std::chrono::seconds delay) { std::this_thread::sleep_for(delay); };
    // Lives for the whole loop, sleeps between attempts included, so the label can be found
    // throughout.
    Listed const listed(options.label, destination);
    // The person's cancel leaves nothing behind to resume: no partial file, no validators.
    auto const cancelled_by_person = [&] {
        remove_quietly(destination);
        remove_quietly(partial_path(destination));
        forget_package_resume(options.resume_root, destination);
        return std::unexpected(DownloadFailure { DownloadFailure::Kind::Cancelled, {} });
    };

    for (int attempt = 1;; ++attempt) {
        // Catches a cancel made during the sleep before this attempt.
        if (listed.cancelled())
            return cancelled_by_person();
        // Read again for each attempt, since a failed transfer may have left a longer partial file
        // to continue.
        auto const offset = partial_download_len(destination);
        bool const can_retry = attempt < MAX_ATTEMPTS;
        listed.attempt_begins(offset);

        auto [sender, receiver] = base::make_oneshot<std::expected<void, std::string>>();
        TransferRequest request { url, destination, REQUEST_TIMEOUT, CONNECT_TIMEOUT, options.stall_timeout,
            package_byte_bound(options.announced_size), listed.counting(observers), options.resume_root };
        // A transfer that cannot start ends the fetch without another attempt and leaves the
        // partial file in place.
        if (auto started = facility->start(std::move(request), std::move(sender)); !started)
            return std::unexpected(DownloadFailure { DownloadFailure::Kind::NotStarted, started.error() });
        // A cancel that came while the attempt was being started found no transfer to stop.
        if (listed.cancelled())
            cancel_package_download(destination);

        auto const status = receiver.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(COMPLETION_WAIT));
        if (status == base::OneShotStatus::Pending)
            return std::unexpected(DownloadFailure { DownloadFailure::Kind::Failed, "request timeout" });
        auto result = receiver.take();
        // Checked before the result, so a cancel wins even over a transfer that has just finished,
        // and the finished file is removed too.
        if (listed.cancelled())
            return cancelled_by_person();
        // The sender went away without sending, as the engine's facility does on a cancel or on a
        // pause at exit. Nothing is removed here, unlike after a cancel by label.
        if (!result)
            return std::unexpected(DownloadFailure { DownloadFailure::Kind::Cancelled, {} });

        std::string retry_reason;
        if (!*result) {
            auto const& error = result->error();
            remove_quietly(destination);
            // What came of a body past its bound is no package to resume.
            if (error.starts_with(download::EXCEEDED_TEXT))
                remove_quietly(partial_path(destination));
            if (classify(error)) {
                // The offset is the length before this attempt, so it tells whether a resume was
                // tried. A 404 with offset 0 ends the fetch at once; a 416 with offset 4096
                // deletes the partial file and retries from 0.
                if (!(offset > 0 && can_retry))
                    return std::unexpected(DownloadFailure { DownloadFailure::Kind::Failed, error });
                // A permanent answer to a resumed request (416, for one) says the partial
                // file is unusable: start over from nothing.
                remove_quietly(partial_path(destination));
            } else if (!can_retry) {
                return std::unexpected(DownloadFailure { DownloadFailure::Kind::Failed, error });
            }
            // Unless it was removed above, the partial file remains for the next attempt to
            // resume.
            retry_reason = error;
        } else {
            auto verified = verify_sha256(destination, expected_sha256);
            if (verified)
                return {};
            remove_quietly(destination);
            // After a resume the wrong bytes may come from the older partial file, so a retry can
            // help; a mismatch in a file fetched from nothing ends the fetch.
            if (!(offset > 0 && can_retry))
                return std::unexpected(DownloadFailure { DownloadFailure::Kind::Unverified, verified.error().text });
            retry_reason = verified.error().text;
        }

        VELMORA_LOG_WARN(LOG_TARGET, "Update package download attempt {}/{} failed: {}", attempt, MAX_ATTEMPTS, retry_reason);
        // Reached only with an attempt left: the branches above have returned when can_retry is
        // false.
        sleep(wait_before(attempt + 1));
    }
}

}
