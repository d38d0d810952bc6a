#pragma once

// The upload worker's decisions, apart from its thread and queue: which records one pass
// uploads, what it acknowledges, and how long it waits after failures.

#include <velmora/cloud/log_upload.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace velmora::cloud::logs::detail {

inline constexpr std::size_t BATCH_RECORDS = 64;
inline constexpr std::uint64_t BATCH_BYTES = 65536;
inline constexpr std::uint64_t ERROR_CONTEXT_MS = 300000;
inline constexpr std::size_t COLLECTION_RECORDS = 500;

// The wait before the next timed pass after `failures` retryable failures in a row.
std::chrono::milliseconds delay_for(std::uint64_t failures);

struct Batch {
    std::vector<NetworkLogEntry> entries;
    std::vector<std::uint64_t> ids;
    std::uint64_t acknowledge = 0;
    UploadReason reason = UploadReason::Continuous;
};
// The next pass's batch; none when nothing waits for upload.
std::optional<Batch> select_batch(LogJournal const& journal);

class LogUploadWorker {
public:
    LogUploadWorker(LogJournal journal, UploadHooks hooks, std::shared_ptr<std::atomic<std::uint64_t>> dropped);

    void flush_once(std::stop_token stop = {});
    std::expected<void, provider::ProviderError> collect_logs(std::stop_token stop = {});
    void emit_dropped_notice_if_needed();
    void append(NetworkLogEntry entry);
    void flush_journal(std::string_view failure_label);

    LogJournal& journal() { return m_journal; }
    std::uint64_t failures() const { return m_failures; }

private:
    void report_partial_success(ExportAnswer const& answer);

    LogJournal m_journal;
    UploadHooks m_hooks;
    std::shared_ptr<std::atomic<std::uint64_t>> m_dropped;
    std::uint64_t m_failures = 0;
};

}
