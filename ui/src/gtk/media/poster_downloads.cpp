#include "poster_downloads.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/pictures/picture_limits.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/threads/thread.h>
#include <velmora/transfer/download_manager.h>

#include <glib.h>

#include <atomic>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

namespace velmora::ui::nyapp::gtk {

namespace {

namespace stdfs = std::filesystem;
namespace download = transfer::download;

// A regular file only, opened without waiting: a FIFO named as the poster would hold its
// thread, and the player's end that joins it.
std::optional<std::string> read_bounded(stdfs::path const& path)
{
    auto bytes = base::read_regular_file(path, MAX_POSTER_BYTES);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

// `commands` ends the transfer when the download is cancelled.
std::optional<std::string> fetch_poster_bytes(std::string const& url, download::CommandReceiver commands)
{
    if (url.starts_with("file:")) {
        gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
        if (!path)
            return std::nullopt;
        auto bytes = read_bounded(path);
        g_free(path);
        return bytes;
    }
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return std::nullopt;
    std::error_code failed;
    auto const dir = stdfs::temp_directory_path(failed);
    if (failed)
        return std::nullopt;
    gchar* name = g_strdup_printf("velmora-poster-%08x%08x.download", g_random_int(), g_random_int());
    auto const target = dir / name;
    g_free(name);
    auto task = download::DownloadTask::create(url, dir).with_target_path(target);
    task.behavior.request_timeout = std::chrono::milliseconds(30'000);
    task.behavior.max_retries = 1;
    // Ended at the limit, not after the whole body has reached the disk.
    task.behavior.max_bytes = MAX_POSTER_BYTES;
    task.reuse_existing = false;
    auto fetched = download::run_download_task(std::move(task), std::move(commands), {});
    std::optional<std::string> bytes;
    if (fetched)
        bytes = read_bounded(fetched->path);
    // The engine lets go of the part file of a transfer that ended early (nothing resumes one
    // without a record); the whole file is ours to remove.
    stdfs::remove(fetched ? fetched->path : target, failed);
    return bytes;
}

struct Job {
    // The download's command channel in the transfer engine; empty for work without one.
    std::string task_id;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> finished = false;
    std::unique_ptr<base::Thread> thread;

    void cancel()
    {
        cancelled = true;
        if (!task_id.empty())
            download::send_active_download_command(task_id, download::ActiveDownloadCommand::Cancel);
    }
};

}

transfer::NetworkAccessCheck network_access(media::NetworkRule rule)
{
    return [rule = std::move(rule)](std::string_view url) -> std::expected<std::vector<std::string>, std::string> {
        if (auto admitted = rule ? rule(std::string(url)) : std::nullopt)
            return std::move(*admitted);
        return std::unexpected(std::string(media::REFUSED_ADDRESS_TEXT));
    };
}

struct PosterDownloads::State {
    std::mutex mutex;
    std::list<std::shared_ptr<Job>> jobs;
    std::uint64_t next_id = 0;
    bool ended = false;

    // `network`, when given, is the rule every request of the fetch meets.
    Subscription fetch(std::string const& url, std::optional<media::NetworkRule> network, std::function<void(std::optional<std::string>)> done)
    {
        return launch(true, [url, network = std::move(network), done = std::move(done)](std::optional<download::CommandReceiver> commands) mutable {
            std::optional<transfer::NetworkAccessScope> access;
            if (network)
                access.emplace(network_access(std::move(*network)));
            auto bytes = fetch_poster_bytes(url, std::move(*commands));
            return std::function<void()>(
                [done = std::move(done), bytes = std::move(bytes)]() mutable { done(std::move(bytes)); });
        });
    }

    Subscription decode(std::string bytes, std::string appid, std::function<void(std::shared_ptr<GdkPixbuf>)> done)
    {
        auto work = [bytes = std::move(bytes), appid = std::move(appid), done = std::move(done)](std::optional<download::CommandReceiver>) mutable {
            // Decoded within a photograph's budget on a decoder nobody joins: this thread, which
            // the quit joins, waits no longer than that for a poster that draws for minutes.
            auto decoded = ui::gtk::decode_picture_waiting(std::move(bytes), ui::gtk::PHOTO_DECODE_BUDGET, ui::gtk::PictureAsker::app(appid));
            // Shared by the answer's holders: the last one lets the picture go.
            auto const held = std::make_shared<ui::gtk::GObjectPtr<GdkPixbuf>>(
                decoded ? std::move(*decoded) : ui::gtk::GObjectPtr<GdkPixbuf>());
            std::shared_ptr<GdkPixbuf> pixbuf(held, held->get());
            return std::function<void()>([done = std::move(done), pixbuf = std::move(pixbuf)] { done(pixbuf); });
        };
        return launch(false, std::move(work));
    }

    // Runs `work` on a thread of its own, then what it gives back on the main thread. A job that
    // downloads gets a command channel in the transfer engine, through which a cancel ends it.
    using Work = std::function<std::function<void()>(std::optional<download::CommandReceiver>)>;
    Subscription launch(bool downloads, Work work)
    {
        auto job = std::make_shared<Job>();
        std::lock_guard lock(mutex);
        if (ended)
            return {};
        // Threads that have run to their end are joined here, so that the list stays short.
        std::erase_if(jobs, [](auto const& old) {
            if (!old->finished)
                return false;
            old->thread->join();
            return true;
        });
        std::optional<download::CommandReceiver> commands;
        if (downloads) {
            job->task_id = "velmora-poster-" + std::to_string(++next_id);
            // Registered before the thread starts, so that a cancel at once reaches the transfer.
            commands = download::register_active_download(job->task_id);
        }
        job->thread = base::Thread::spawn({ .name = "poster-download" }, [job, commands = std::move(commands), work = std::move(work)]() mutable {
            std::function<void()> deliver;
            if (!job->cancelled)
                deliver = work(std::move(commands));
            if (!job->task_id.empty())
                download::unregister_active_download(job->task_id);
            if (!job->cancelled && deliver)
                // Run on the main thread unless the job was cancelled first, else dropped with
                // what it holds.
                ui::gtk::run_later([job, deliver = std::move(deliver)] {
                    if (!job->cancelled)
                        deliver();
                });
            job->finished = true;
        });
        // Without its thread the poster is not loaded, as after a failed download.
        if (!job->thread) {
            if (!job->task_id.empty())
                download::unregister_active_download(job->task_id);
            return {};
        }
        jobs.push_back(job);
        return Subscription([job] { job->cancel(); });
    }

    void end()
    {
        std::list<std::shared_ptr<Job>> running;
        {
            std::lock_guard lock(mutex);
            ended = true;
            running.swap(jobs);
        }
        for (auto const& job : running)
            job->cancel();
        for (auto const& job : running)
            job->thread->join();
    }
};

PosterDownloads::PosterDownloads()
    : m_state(std::make_shared<State>())
{
}

PosterDownloads::~PosterDownloads() { end(); }

Subscription PosterDownloads::decode(std::string bytes, std::string appid, std::function<void(std::shared_ptr<GdkPixbuf>)> done) const
{
    return m_state->decode(std::move(bytes), std::move(appid), std::move(done));
}

PosterFetcher PosterDownloads::fetcher() const
{
    return [state = m_state](std::string const& url, std::function<void(std::optional<std::string>)> done) {
        return state->fetch(url, std::nullopt, std::move(done));
    };
}

PosterFetcher PosterDownloads::fetcher(std::function<media::NetworkRule()> network) const
{
    return [state = m_state, network = std::move(network)](std::string const& url, std::function<void(std::optional<std::string>)> done) {
        return state->fetch(url, network ? network() : media::NetworkRule {}, std::move(done));
    };
}

void PosterDownloads::end() { m_state->end(); }

PosterDownloads& poster_downloads()
{
    // Never destroyed: the application ends it before the process's statics go.
    static auto* downloads = new PosterDownloads();
    return *downloads;
}

PosterFetcher poster_fetcher() { return poster_downloads().fetcher(); }
PosterFetcher poster_fetcher(std::function<media::NetworkRule()> network) { return poster_downloads().fetcher(std::move(network)); }

}
