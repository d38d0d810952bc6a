// The package download's facility: one attempt of the transfer engine, on a thread of its own.

#include <velmora/transfer/download_manager.h>
#include <velmora/transfer/downloads_store.h>
#include <velmora/transfer/network_scope.h>
#include <velmora/transfer/package_download.h>

#include "package_task.h"

#include <velmora/base/net/curl_easy.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/host_threads.h>

#include <optional>
#include <thread>

namespace velmora::transfer::package_download {

namespace fs = std::filesystem;
namespace dl = download;

namespace {

// The engine's failure in the texts the attempt loop classifies: refused answers as "http
// status: NNN", failures of the network as transient, everything else (a file that cannot be
// written, a refused address, a scheme that is not http) as permanent.
std::string facility_text(dl::DownloadFailure const& failure)
{
    constexpr std::string_view STATUS = "http status ";
    switch (failure.kind) {
    case 4:
        if (std::string_view(failure.message).starts_with(STATUS))
            return "http status: " + failure.message.substr(STATUS.size());
        return failure.message;
    case 2:
        return failure.message.starts_with("request timeout") ? failure.message : "request timeout: " + failure.message;
    case 3:
    case 5:
        return failure.message.starts_with("request failed") ? failure.message : "request failed: " + failure.message;
    default:
        return failure.message;
    }
}

std::string task_id_of(fs::path const& destination) { return "package:" + base::utf8_lossy(destination.native()); }

// None when the transfer was cancelled: the completion is dropped unsent.
std::optional<std::expected<void, std::string>> run_attempt(TransferRequest const& request, dl::CommandReceiver commands)
{
    auto const& root = request.resume_root;
    auto const task_id = task_id_of(request.destination);
    auto task = dl::DownloadTask::create(request.url, request.destination.parent_path())
                    .with_target_path(request.destination);
    // The package's partial file is its own, beside it in brevon's folder: a later run and the
    // retries look at it by that name.
    task.part_path = partial_path(request.destination);
    // Unmanaged: the engine keeps only the resume validators, so a package never shows in the
    // download history.
    if (!root.empty())
        task = std::move(task).with_persistence({ root, task_id, {}, false });
    task.behavior = { std::chrono::duration_cast<dl::Millis>(request.request_timeout),
        std::chrono::duration_cast<dl::Millis>(request.connect_timeout), 0, dl::Millis(0) };
    task.behavior.max_bytes = request.max_bytes;
    task.behavior.stall_timeout = request.stall_timeout;
    task.reuse_existing = false;
    task.replace_existing = true;

    std::shared_ptr<BodyObserver> observer;
    std::uint64_t seen = 0;
    dl::EventSink sink = [&](dl::DownloadEvent const& event) {
        if (auto const* started = std::get_if<dl::event::Started>(&event)) {
            seen = started->resumed_bytes;
            if (request.observers)
                observer = request.observers(seen);
        } else if (auto const* progress = std::get_if<dl::event::Progress>(&event)) {
            if (observer && progress->downloaded > seen)
                observer->on_chunk(progress->downloaded - seen);
            seen = progress->downloaded;
        }
    };
    auto outcome = dl::run_download_task(std::move(task), std::move(commands), sink);
    if (observer)
        observer->on_end(outcome.has_value());
    if (outcome) {
        // The validators were for the partial file, which is now the package.
        if (!root.empty())
            if (auto store = dl::downloads_store(root))
                (void)(*store)->remove_download(task_id);
        return std::expected<void, std::string> {};
    }
    // A cancel, and the exit's stop (which the engine reads as a pause), end the transfer
    // unreported: nobody asked for the package to fail.
    if (outcome.error().kind == 7 || outcome.error().message == dl::CANCELED_TEXT || outcome.error().message == dl::PAUSED_TEXT)
        return std::nullopt;
    return std::unexpected(facility_text(outcome.error()));
}

class EngineDownloadFacility final : public DownloadFacility {
public:
    std::expected<void, std::string> start(TransferRequest request, Completion done) override
    {
        // The transfer runs for whoever started it: its owner label and its access check go
        // along to the transfer's thread.
        auto owner = current_network_owner();
        std::optional<NetworkAccessCheck> check;
        if (auto const* current = current_network_access_check())
            check = *current;
        // Registered before the transfer's thread runs, so that a cancel right after the start
        // is not lost.
        auto const task_id = task_id_of(request.destination);
        auto commands = dl::register_active_download(task_id);
        // The transfer pauses at a quit, and the exit waits for its thread; libcurl is set up
        // first, so that the exit handlers it registers run after that wait.
        base::curl::global_init();
        bool const started = base::spawn_host_thread({ .name = "velmora-download" },
            [request = std::move(request), done = std::move(done), owner = std::move(owner), check = std::move(check),
                commands = std::move(commands), task_id]() mutable {
                std::optional<NetworkOwnerScope> owner_scope;
                if (owner)
                    owner_scope.emplace(*owner);
                std::optional<NetworkAccessScope> access_scope;
                if (check)
                    access_scope.emplace(std::move(*check));
                auto result = run_attempt(request, std::move(commands));
                dl::unregister_active_download(task_id);
                if (result)
                    done.send(std::move(*result));
            });
        if (!started) {
            dl::unregister_active_download(task_id);
            return std::unexpected(std::string("the download thread could not be started"));
        }
        return {};
    }
};

}

void forget_package_resume(fs::path const& root, fs::path const& destination)
{
    if (root.empty())
        return;
    if (auto store = dl::downloads_store(root))
        (void)(*store)->remove_download(task_id_of(destination));
}

bool cancel_package_download(fs::path const& destination)
{
    return dl::send_active_download_command(task_id_of(destination), dl::ActiveDownloadCommand::Cancel);
}

std::shared_ptr<DownloadFacility> engine_download_facility()
{
    static auto const facility = std::make_shared<EngineDownloadFacility>();
    return facility;
}

}
