#include "poster_downloads.h"

#include <velmora/transfer/download_manager.h>

#include <glib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <thread>

namespace velmora::ui::nyapp::gtk {

namespace {

namespace stdfs = std::filesystem;
namespace download = transfer::download;

std::optional<std::string> read_bounded(stdfs::path const& path)
{
    std::error_code failed;
    auto const size = stdfs::file_size(path, failed);
    if (failed || size > MAX_POSTER_BYTES)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return bytes;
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
    gchar* name = g_strdup_printf("velmora-poster-%08x%08x.part", g_random_int(), g_random_int());
    auto const target = dir / name;
    g_free(name);
    auto task = download::DownloadTask::create(url, dir).with_target_path(target);
    task.behavior.request_timeout = std::chrono::milliseconds(30'000);
    task.behavior.max_retries = 1;
    task.reuse_existing = false;
    auto fetched = download::run_download_task(std::move(task), std::move(commands), {});
    std::optional<std::string> bytes;
    if (fetched)
        bytes = read_bounded(fetched->path);
    stdfs::remove(fetched ? fetched->path : target, failed);
    return bytes;
}

struct Job {
    // The download's command channel in the transfer engine.
    std::string task_id;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> finished = false;
    std::thread thread;

    void cancel()
    {
        cancelled = true;
        download::send_active_download_command(task_id, download::ActiveDownloadCommand::Cancel);
    }
};

struct Answer {
    std::shared_ptr<Job> job;
    std::function<void(std::optional<std::string>)> done;
    std::optional<std::string> bytes;
};

}

struct PosterDownloads::State {
    std::mutex mutex;
    std::list<std::shared_ptr<Job>> jobs;
    std::uint64_t next_id = 0;
    bool ended = false;

    Subscription fetch(std::string const& url, std::function<void(std::optional<std::string>)> done)
    {
        auto job = std::make_shared<Job>();
        std::lock_guard lock(mutex);
        if (ended)
            return {};
        // Threads that have run to their end are joined here, so that the list stays short.
        std::erase_if(jobs, [](auto const& old) {
            if (!old->finished)
                return false;
            old->thread.join();
            return true;
        });
        job->task_id = "velmora-poster-" + std::to_string(++next_id);
        // Registered before the thread starts, so that a cancel at once reaches the transfer.
        auto commands = download::register_active_download(job->task_id);
        job->thread = std::thread([job, url, commands = std::move(commands), done = std::move(done)]() mutable {
            std::optional<std::string> bytes;
            if (!job->cancelled)
                bytes = fetch_poster_bytes(url, std::move(commands));
            download::unregister_active_download(job->task_id);
            if (!job->cancelled)
                g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
                    auto* answer = static_cast<Answer*>(data);
                    if (!answer->job->cancelled)
                        answer->done(std::move(answer->bytes));
                    return G_SOURCE_REMOVE;
                }, new Answer { job, std::move(done), std::move(bytes) },
                    +[](gpointer data) { delete static_cast<Answer*>(data); });
            job->finished = true;
        });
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
            job->thread.join();
    }
};

PosterDownloads::PosterDownloads()
    : m_state(std::make_shared<State>())
{
}

PosterDownloads::~PosterDownloads() { end(); }

PosterFetcher PosterDownloads::fetcher() const
{
    return [state = m_state](std::string const& url, std::function<void(std::optional<std::string>)> done) {
        return state->fetch(url, std::move(done));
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

}
