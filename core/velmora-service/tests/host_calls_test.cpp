/*
 * Checks how pause and cancel answer for downloads in different states, against an in-memory
 * DownloadControl. The fake keeps running transfers (live) apart from stored records, so a test
 * can set up a record that says Downloading with no transfer behind it. Both commands have their
 * result turned into one string by outcome, which lets a table of cases compare success and error
 * text alike.
 */
#include <velmora/service/host_calls.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace velmora::service::downloads {
namespace {

using transfer::download::ActiveDownloadCommand;
using transfer::download::DownloadError;
using transfer::download::DownloadRecord;
using transfer::download::DownloadStatus;

class FakeControl final : public transfer::download::DownloadControl {
public:
    bool send_command(std::string const& task_id, ActiveDownloadCommand command) override
    {
        commands.push_back(task_id + (command == ActiveDownloadCommand::Pause ? " pause" : " cancel"));
        // True stands for a running transfer that took the command; on false, the answer has to
        // come from the stored record.
        return live.contains(task_id);
    }
    std::expected<std::optional<DownloadRecord>, DownloadError> get_record(
        std::filesystem::path const&, std::string const& task_id) override
    {
        // One reserved id makes the store fail, to keep a read error apart from a record that is
        // merely absent.
        if (task_id == "broken")
            return std::unexpected(DownloadError { DownloadError::Kind::Store, "store is unreadable" });
        auto it = records.find(task_id);
        if (it == records.end())
            return std::nullopt;
        return it->second;
    }
    std::expected<void, DownloadError> record_managed_download_paused(std::filesystem::path const&,
        std::string const& task_id, std::uint64_t downloaded, std::optional<std::uint64_t> total) override
    {
        // An unknown id still succeeds but adds nothing to marked, so marked lists only ids that
        // have a record.
        if (auto it = records.find(task_id); it != records.end()) {
            it->second.status = DownloadStatus::Paused;
            marked.push_back(task_id + " " + std::to_string(downloaded) + "/" + (total ? std::to_string(*total) : "-"));
        }
        return {};
    }

    std::set<std::string> live;
    std::map<std::string, DownloadRecord> records;
    std::vector<std::string> commands;
    std::vector<std::string> marked;
};

std::string outcome(std::expected<void, DownloadError> const& result)
{
    return result ? "ok" : result.error().message;
}

TEST(Downloads, PauseAndCancelPreferTheLiveTransferThenTheStoredRecord)
{
    FakeControl control;
    control.live = { "live" };
    control.records = {
        { "live", { "live", DownloadStatus::Downloading, 0 } },
        { "paused", { "paused", DownloadStatus::Paused, 0 } },
        { "stale", { "stale", DownloadStatus::Downloading, 0 } },
        { "done", { "done", DownloadStatus::Completed, 0 } },
    };
    struct Case {
        std::string task;
        std::string pause;
        std::string cancel;
    };
    // None of these ids is in live, so the record decides. Pausing a paused download is ok, while
    // stale, stored as Downloading without a transfer, can be neither paused nor canceled.
    Case const cases[] = {
        { "paused", "ok", "download is not active" },
        { "missing", "download not found: missing", "download not found: missing" },
        { "stale", "download can no longer be paused", "download can no longer be canceled" },
        { "done", "download is not active", "download is not active" },
        { "broken", "store is unreadable", "store is unreadable" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(outcome(pause(control, "/state", c.task)), c.pause) << c.task;
        EXPECT_EQ(outcome(cancel(control, "/state", c.task)), c.cancel) << c.task;
    }
    EXPECT_EQ(control.records["paused"].status, DownloadStatus::Paused);

    // Cancel runs before pause because pause rewrites the record to Paused, which would spoil the
    // check that cancel left it at Downloading.
    EXPECT_EQ(outcome(cancel(control, "/state", "live")), "ok");
    EXPECT_EQ(control.records["live"].status, DownloadStatus::Downloading) << "a live cancel leaves the store to the transfer";
    EXPECT_EQ(outcome(pause(control, "/state", "live")), "ok");
    EXPECT_EQ(control.records["live"].status, DownloadStatus::Paused) << "a live pause is recorded before answering";
    // The single entry also shows that pausing the already paused task wrote nothing. The - stands
    // for an absent total.
    EXPECT_EQ(control.marked, (std::vector<std::string> { "live 0/-" })) << "marked at the record's own byte counts";
}

}
}
