/*
 * Moves log records from callers to a journal and from there to an OTLP receiver, on one
 * background thread. Callers put commands into a bounded queue; the thread journals each record
 * and uploads at once after an error, or otherwise when a timer runs out that grows with repeated
 * failures. The journal's cursor moves only after the receiver has accepted a batch or refused it
 * for good, so a passing failure leads to another try. The journal belongs to the thread alone and
 * needs no lock; callers share with it the queue, the wake-up, the drop counter and the stop
 * request.
 */
#include <velmora/cloud/log_upload.h>

#include "log_upload_worker.h"

#include <velmora/app_context/service_env.h>
#include <velmora/base/threads/channel.h>
#include <velmora/base/threads/oneshot.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/cloud/provider.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <variant>

namespace velmora::cloud::logs {

namespace detail {

// Gives the wait before the next timed pass. No failure and one failure both mean 2 seconds; the
// second in a row means 5, the third 15, and later ones 30.
std::chrono::milliseconds delay_for(std::uint64_t failures)
{
    using namespace std::chrono_literals;
    switch (failures) {
    case 0:
    case 1:
        return 2s;
    case 2:
        return 5s;
    case 3:
        return 15s;
    default:
        return 30s;
    }
}

namespace {

// Takes records one after another: the first whatever its size, later ones while the batch
// stays within both limits.
struct BatchLimits {
    std::size_t taken = 0;
    std::uint64_t size = 0;
    bool admit(NetworkLogEntry const& entry)
    {
        // Without this exception a single record larger than BATCH_BYTES would fit no batch and
        // would hold up the records behind it.
        if (taken == 0) {
            size = entry.approx_bytes();
            ++taken;
            return true;
        }
        if (taken >= BATCH_RECORDS)
            return false;
        // The size grows even when the record is refused, so callers must stop at the first
        // refusal. If BATCH_BYTES were 1000, records of 700 and 400 would give 1100, and the
        // second would stay out.
        size += entry.approx_bytes();
        if (size > BATCH_BYTES)
            return false;
        ++taken;
        return true;
    }
};

}

std::optional<Batch> select_batch(LogJournal const& journal)
{
    auto const& entries = journal.entries();
    auto const acked = journal.acked_id();
    StoredLogEntry const* trigger = nullptr;
    // The oldest unacknowledged error goes first. With the cursor at 10 and errors at 12 and 13,
    // this batch is built around 12 and a later one around 13.
    for (auto const& entry : entries) {
        if (entry.id > acked && entry.log.level == LogSeverity::Error) {
            trigger = &entry;
            break;
        }
    }
    Batch batch;
    std::vector<StoredLogEntry const*> taken;
    BatchLimits limits;
    if (trigger) {
        // Stops at 0, because an unsigned subtraction would wrap for a trigger earlier than the
        // window is long and leave no record inside it.
        auto const start = trigger->log.timestamp_ms > ERROR_CONTEXT_MS ? trigger->log.timestamp_ms - ERROR_CONTEXT_MS : 0;
        // Walks from new to old, so that the records nearest the error are kept when the batch
        // fills up. Records already acknowledged may be sent again here as context.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            // Timestamps need not be in order, so a record outside the window ends nothing.
            if (it->id > trigger->id || it->log.timestamp_ms < start || it->log.level == LogSeverity::Info)
                continue;
            if (!limits.admit(it->log))
                break;
            taken.push_back(&*it);
        }
        std::ranges::reverse(taken);
        batch.acknowledge = trigger->id;
    } else {
        for (auto const& entry : entries) {
            if (entry.id <= acked || entry.log.level < LogSeverity::Warn)
                continue;
            // Stops instead of looking for a smaller record further on, since the cursor would
            // then pass over the one left out.
            if (!limits.admit(entry.log))
                break;
            taken.push_back(&entry);
        }
        if (taken.empty())
            return std::nullopt;
        // With the cursor at 10, info at 11, warnings at 12 and 14 and debug at 13, the batch
        // holds 12 and 14 and the cursor goes to 14. The records between are passed over without
        // being sent.
        batch.acknowledge = taken.back()->id;
    }
    for (auto const* entry : taken) {
        batch.entries.push_back(entry->log);
        batch.ids.push_back(entry->id);
        if (entry->log.level == LogSeverity::Error)
            batch.reason = UploadReason::ErrorTrigger;
    }
    return batch;
}

LogUploadWorker::LogUploadWorker(LogJournal journal, UploadHooks hooks, std::shared_ptr<std::atomic<std::uint64_t>> dropped)
    : m_journal(std::move(journal))
    , m_hooks(std::move(hooks))
    , m_dropped(std::move(dropped))
{
}

// The request as a whole succeeded, so this only warns; flush_once() acknowledges the batch all
// the same and does not resend the rejected records.
void LogUploadWorker::report_partial_success(ExportAnswer const& answer)
{
    if (answer.rejected_log_records > 0 || !answer.error_message.empty())
        m_hooks.warn(fmt::format("OTLP receiver rejected {} log records: {}", answer.rejected_log_records, answer.error_message));
}

void LogUploadWorker::flush_once(std::stop_token stop)
{
    // Without a server address the cursor and the failure count stay as they are, and the records
    // wait in the journal.
    auto base = m_hooks.base_url();
    if (!base)
        return;
    auto batch = select_batch(m_journal);
    if (!batch) {
        m_failures = 0;
        return;
    }
    auto result = m_hooks.exporter(*base, batch->entries, batch->reason, std::nullopt, std::move(stop));
    if (result) {
        report_partial_success(*result);
        // Comes after the export, so a crash between the two sends the batch again instead of
        // losing it.
        if (auto acked = m_journal.acknowledge(batch->acknowledge); !acked)
            m_hooks.warn("persist OTLP log acknowledgement failed: " + acked.error().message());
        m_failures = 0;
    } else if (result.error().retryable) {
        // The cursor stays put, so the next pass selects from the same point, after a delay that
        // grows with m_failures.
        m_hooks.warn("OTLP log export failed: " + result.error().error.to_string());
        if (m_failures < std::numeric_limits<std::uint64_t>::max())
            ++m_failures;
    } else {
        m_hooks.warn("dropping permanently rejected OTLP log batch: " + result.error().error.to_string());
        // Moves past the batch although it was refused; otherwise the same records would be chosen
        // each time and block later ones.
        if (auto acked = m_journal.acknowledge(batch->acknowledge); !acked)
            m_hooks.warn("persist rejected log acknowledgement failed: " + acked.error().message());
        m_failures = 0;
    }
}

// Sends the newest records other than info, whether acknowledged or not, and leaves the cursor and
// the failure count alone, so the regular uploads are not affected. Having nothing to send counts
// as success.
std::expected<void, provider::ProviderError> LogUploadWorker::collect_logs(std::stop_token stop)
{
    auto base = m_hooks.base_url();
    if (!base)
        return std::unexpected(provider::ProviderError {
            "velmoraServer is not configured for OTLP log export", provider::ProviderErrorCode::NotFound });
    std::vector<NetworkLogEntry> newest;
    auto const& entries = m_journal.entries();
    for (auto it = entries.rbegin(); it != entries.rend() && newest.size() < COLLECTION_RECORDS; ++it)
        if (it->log.level != LogSeverity::Info)
            newest.push_back(it->log);
    if (newest.empty())
        return {};
    std::ranges::reverse(newest);
    auto result = m_hooks.exporter(*base, newest, UploadReason::Manual, base::random_uuid_v4(), std::move(stop));
    if (!result)
        return std::unexpected(result.error().error);
    report_partial_success(*result);
    return {};
}

void LogUploadWorker::emit_dropped_notice_if_needed()
{
    // Reads and clears in one step, so a drop counted by another thread meanwhile is kept for the
    // next notice.
    auto const count = m_dropped->exchange(0);
    if (count == 0)
        return;
    NetworkLogEntry notice;
    notice.timestamp_ms = m_hooks.now_ms();
    notice.level = LogSeverity::Warn;
    notice.tag = "Native";
    notice.target = "velmora.cloud.logs";
    notice.message = fmt::format("Dropped {} log records before journaling because the command queue was full", count);
    if (auto appended = m_journal.append(std::move(notice)); !appended) {
        m_hooks.warn("persist dropped-log notice failed: " + appended.error().message());
        // Added rather than stored, so that drops counted since the exchange are not overwritten.
        m_dropped->fetch_add(count);
    }
}

void LogUploadWorker::append(NetworkLogEntry entry)
{
    if (auto appended = m_journal.append(std::move(entry)); !appended)
        m_hooks.warn("persist log record failed: " + appended.error().message());
}

void LogUploadWorker::flush_journal(std::string_view failure_label)
{
    if (auto flushed = m_journal.flush(); !flushed)
        m_hooks.warn(fmt::format("{}: {}", failure_label, flushed.error().message()));
}

}

namespace {

using CollectReply = base::OneShotSender<std::expected<void, provider::ProviderError>>;
struct RecordCommand {
    NetworkLogEntry entry;
};
struct CollectCommand {
    std::shared_ptr<CollectReply> reply;
};
using LogCommand = std::variant<RecordCommand, CollectCommand>;

// Wakes the worker when a command arrives, the last sender goes or a stop is asked for.
struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    // Remembers a signal that comes while the worker is busy; the condition variable alone would
    // lose it. The mutex is not recursive, so signal() must not be called with it held.
    bool ready = false;
    void signal()
    {
        {
            std::lock_guard lock(mutex);
            ready = true;
        }
        cv.notify_one();
    }
};

base::SetOnce<std::shared_ptr<LogUploadService>>& service_slot()
{
    static base::SetOnce<std::shared_ptr<LogUploadService>> slot;
    return slot;
}

std::uint64_t system_now_ms()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would turn into a huge unsigned
    // number.
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void run_worker(detail::LogUploadWorker& worker, base::Receiver<LogCommand>& commands, Wake& wake, std::stop_token stop)
{
    // A stop has to signal the condition variable, or the worker would sleep on until its
    // deadline.
    std::stop_callback on_stop(stop, [&wake] { wake.signal(); });
    std::minstd_rand coin(std::random_device {}());
    // Uploads what an earlier run left in the journal before waiting for the first command.
    worker.flush_once(stop);
    auto deadline = std::chrono::steady_clock::now() + detail::delay_for(worker.failures());
    for (;;) {
        bool queue_ready;
        {
            std::unique_lock lock(wake.mutex);
            wake.cv.wait_until(lock, deadline, [&] { return wake.ready || stop.stop_requested(); });
            queue_ready = std::exchange(wake.ready, false);
        }
        if (stop.stop_requested()) {
            // The owner is going away: nothing may hold it up, so no upload, only the journal.
            worker.flush_journal("flush log journal during shutdown failed");
            return;
        }
        bool const timer_ready = std::chrono::steady_clock::now() >= deadline;
        // When a command and the timer are both due, a coin toss picks one, so neither side wins
        // every time.
        if (queue_ready && (!timer_ready || (coin() & 1))) {
            auto got = commands.try_recv();
            if (got.status == base::RecvStatus::Closed) {
                worker.flush_journal("flush log journal during shutdown failed");
                // The journal is flushed first, so the records are in the file even if this last
                // upload fails. The service's stop token is not passed on, and close() waits until
                // the upload ends.
                worker.flush_once();
                return;
            }
            if (got.status == base::RecvStatus::Received) {
                // More may be queued behind this one.
                wake.signal();
                // Placed before the command is handled, so the notice about lost records comes
                // ahead of the new record in the journal.
                worker.emit_dropped_notice_if_needed();
                if (auto* record = std::get_if<RecordCommand>(&*got.value)) {
                    // Read before the entry is moved away on the next line.
                    bool const error = record->entry.level == LogSeverity::Error;
                    worker.append(std::move(record->entry));
                    if (error)
                        worker.flush_once(stop);
                } else {
                    auto& collect = std::get<CollectCommand>(*got.value);
                    collect.reply->send(worker.collect_logs(stop));
                }
                deadline = std::chrono::steady_clock::now() + detail::delay_for(worker.failures());
                continue;
            }
        }
        if (timer_ready) {
            // The notice comes first, so that the flush and the upload that follow can include it.
            worker.emit_dropped_notice_if_needed();
            worker.flush_journal("flush log journal failed");
            worker.flush_once(stop);
            deadline = std::chrono::steady_clock::now() + detail::delay_for(worker.failures());
            // A command that came during the pass is looked at next.
            if (queue_ready)
                wake.signal();
        }
    }
}

}

// Goes to stderr and not through record(), so a failing upload does not create more records to
// upload.
void internal_warn(std::string const& message) { std::fprintf(stderr, "[velmora-cloud] %s\n", message.c_str()); }

UploadHooks default_upload_hooks()
{
    UploadHooks hooks;
    hooks.base_url = [] { return provider_base_url(app_context::service_velmora_server()); };
    hooks.exporter = [](std::string_view base, std::vector<NetworkLogEntry> const& entries, UploadReason reason,
                         std::optional<std::string> const& collection_id,
                         std::stop_token stop) { return export_logs(base, entries, reason, collection_id, std::move(stop)); };
    hooks.warn = internal_warn;
    hooks.now_ms = system_now_ms;
    return hooks;
}

struct LogUploadService::Impl {
    std::mutex sender_mutex;
    std::optional<base::Sender<LogCommand>> sender;
    // Shared with the worker: record() counts up on the callers' threads, and the worker takes the
    // count to write its notice.
    std::shared_ptr<std::atomic<std::uint64_t>> dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::stop_source stop;
    std::unique_ptr<base::Thread> thread;
};

std::shared_ptr<LogUploadService> LogUploadService::start(LogJournal journal, UploadHooks hooks)
{
    auto service = std::shared_ptr<LogUploadService>(new LogUploadService());
    service->m_impl = std::make_unique<Impl>();
    auto& impl = *service->m_impl;
    auto [sender, receiver] = base::make_channel<LogCommand>(QUEUE_CAPACITY);
    impl.sender.emplace(std::move(sender));
    auto wake = std::make_shared<Wake>();
    // Set before the thread starts. The callback holds its own reference to the wake-up, which
    // therefore lives as long as either side may use it.
    receiver.set_ready_callback([wake] { wake->signal(); });
    auto worker = std::make_unique<detail::LogUploadWorker>(std::move(journal), std::move(hooks), impl.dropped);
    impl.thread = base::Thread::spawn({ .name = "velmora-logs" },
        [worker = std::move(worker), receiver = std::move(receiver), wake, stop = impl.stop.get_token()]() mutable {
            run_worker(*worker, receiver, *wake, std::move(stop));
        });
    if (!impl.thread)
        internal_warn("the log upload thread could not be started; no record is uploaded");
    return service;
}

std::shared_ptr<LogUploadService> LogUploadService::create_default(std::optional<std::filesystem::path> const& data_dir)
{
    std::optional<LogJournal> journal;
    if (!data_dir || data_dir->empty()) {
        internal_warn("platform data directory is unavailable; using an in-memory log journal");
    } else {
        // The cursor file is placed next to this one, as "records.cursor".
        auto path = *data_dir / "velmora-cloud" / "logs" / "records.jsonl";
        if (auto opened = LogJournal::open(path))
            journal.emplace(std::move(*opened));
        else
            internal_warn("open persistent log journal failed: " + opened.error().message());
    }
    return start(journal ? std::move(*journal) : LogJournal::in_memory(), default_upload_hooks());
}

LogUploadService::~LogUploadService()
{
    if (!m_impl)
        return;
    // Ends the worker without another upload: it flushes the journal and returns. The request has
    // to come before the join, which would otherwise wait on a loop that keeps running.
    m_impl->stop.request_stop();
    if (m_impl->thread)
        m_impl->thread->join();
}

void LogUploadService::record(NetworkLogEntry entry)
{
    std::lock_guard lock(m_impl->sender_mutex);
    if (!m_impl->sender)
        return;
    // A full queue does not block the caller; the record is given up and counted. After close()
    // records are ignored without being counted.
    if (m_impl->sender->try_send(RecordCommand { std::move(entry) }) == base::SendStatus::Full)
        m_impl->dropped->fetch_add(1);
}

std::expected<void, provider::ProviderError> LogUploadService::collect(std::chrono::milliseconds timeout)
{
    auto [reply, answer] = base::make_oneshot<std::expected<void, provider::ProviderError>>();
    auto const internal = [](std::string message) {
        return std::unexpected(provider::ProviderError { std::move(message), provider::ProviderErrorCode::Internal });
    };
    {
        std::lock_guard lock(m_impl->sender_mutex);
        if (!m_impl->sender)
            return internal("the log upload worker has ended");
        auto const sent = m_impl->sender->try_send(CollectCommand { std::make_shared<CollectReply>(std::move(reply)) });
        if (sent != base::SendStatus::Sent)
            return internal(sent == base::SendStatus::Full ? "the log upload queue is full" : "the log upload worker has ended");
    }
    // Waits without the lock, so record() goes on working meanwhile. A timeout ends only the wait:
    // the command stays queued, and the worker may still carry it out.
    if (answer.wait_for(timeout) != base::OneShotStatus::Ready)
        return internal("the log collection did not finish in time");
    return answer.take().value_or(internal("the log upload worker has ended"));
}

void LogUploadService::close()
{
    {
        std::lock_guard lock(m_impl->sender_mutex);
        // Dropping the sender closes the channel, which leads the worker to its last flush and
        // upload. The join comes after the lock is released, so record() and collect() return at
        // once in the meantime.
        m_impl->sender.reset();
    }
    if (m_impl->thread)
        m_impl->thread->join();
}

void install_log_upload_service(std::shared_ptr<LogUploadService> service) { service_slot().set(std::move(service)); }

}
