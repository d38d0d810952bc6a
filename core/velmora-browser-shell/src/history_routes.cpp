/*
 * Connects the "history" entries of the host's route table to the history store and turns store
 * results into JSON or NyApp errors. Listing, removing and clearing each resolve the data
 * directory first, call the store once and convert its error if it fails. Watching is a
 * long-running feed that sends a full snapshot and then forwards change events until it is
 * cancelled, the channel closes or a send fails. The input structs and their decoders shape the
 * arguments of the remove and clear entries.
 */
#include "routes.h"

#include <velmora/base/try.h>
#include <velmora/browser_shell/history.h>
#include <velmora/json/decode.h>

#include <fmt/format.h>

namespace velmora::browser_shell::routes {

namespace {

struct HistoryIdInput {
    std::string id;
};
std::expected<void, json::Error> decode(json::Value const& value, HistoryIdInput& out)
{
    json::RecordReader record(value, "struct IdInput");
    record.required("id", out.id);
    // The field call above hands back nothing that is checked here, so a decoding error can reach
    // the caller only through this return value.
    return record.finish();
}

struct ClearInput {
    // Stays empty when the input has no "sinceMs"; clear_history passes the empty optional on as
    // it is.
    std::optional<std::uint64_t> since_ms;
};
std::expected<void, json::Error> decode(json::Value const& value, ClearInput& out)
{
    json::RecordReader record(value, "struct ClearInput");
    record.optional("sinceMs", out.since_ms);
    return record.finish();
}

// Keeps the order of the entries. With no entries the result is an empty array, not null.
json::Value snapshot_json(std::vector<history::HistoryEntry> const& entries)
{
    json::Value list = json::Value::array();
    for (auto const& entry : entries)
        list.push_back(history::to_json(entry));
    return list;
}

}

RouteResult list_history(nyapp::HostInvocationContext const& context)
{
    auto dir = VELMORA_TRY(data_dir(context));
    // Held until the function returns, so it covers both the load and the conversion to JSON.
    auto lock = history::store_lock();
    auto entries = history::load(dir);
    if (!entries)
        return std::unexpected(to_nyapp_error(entries.error()));
    json::Value result = json::Value::object();
    result["entries"] = snapshot_json(*entries);
    return result;
}

RouteResult remove_history_entry(nyapp::HostInvocationContext const& context, std::string const& id)
{
    auto dir = VELMORA_TRY(data_dir(context));
    auto removed = history::remove_entry(dir, id);
    if (!removed)
        return std::unexpected(to_nyapp_error(removed.error()));
    // Two outcomes are kept apart: an error means the store failed, while a false value means no
    // entry had this id and becomes a not-found error.
    if (!*removed)
        return std::unexpected(nyapp::NyAppError::resource_not_found(fmt::format("history entry not found: {}", id)));
    return json::Value(nullptr);
}

RouteResult clear_history(nyapp::HostInvocationContext const& context, std::optional<std::uint64_t> since_ms)
{
    auto dir = VELMORA_TRY(data_dir(context));
    auto removed = history::clear_since_in(dir, since_ms);
    if (!removed)
        return std::unexpected(to_nyapp_error(removed.error()));
    json::Value result = json::Value::object();
    result["removed"] = *removed;
    return result;
}

StreamRoute::Feed watch_history(nyapp::HostInvocationContext const& context)
{
    // Subscribed before the snapshot is read, so that no later change is missed.
    auto changes = std::make_shared<base::Broadcast<history::HistoryWatchEvent>::Receiver>(history::channel().subscribe());
    // The feed type has no way to report a failed directory lookup from watch_history itself, so
    // the whole result is captured and checked when the feed runs. Copies of the feed share one
    // receiver through the shared pointer.
    return [dir = data_dir(context), changes](nyapp::StreamContext& out, CancelFlag const& cancel) -> std::expected<void, nyapp::NyAppError> {
        VELMORA_TRY_VOID(dir);
        // Reads the store anew on each call, for the first message and again after a lag. The lock
        // is a local of this lambda, so it is held during the send as well.
        auto send_snapshot = [&]() -> std::expected<void, nyapp::NyAppError> {
            auto lock = history::store_lock();
            auto entries = history::load(*dir);
            if (!entries)
                return std::unexpected(to_nyapp_error(entries.error()));
            return out.send(history::to_json(history::HistoryWatchEvent { history::HistorySnapshotEvent { std::move(*entries) } }));
        };
        if (auto sent = send_snapshot(); !sent)
            return sent;
        while (!cancel.cancelled()) {
            // The wait is bounded so that an idle feed looks at the cancel flag about every 200
            // ms. A result that matches none of the branches below just starts the next round.
            auto received = changes->recv_for(std::chrono::milliseconds(200));
            if (cancel.cancelled())
                return {};
            if (auto* event = std::get_if<history::HistoryWatchEvent>(&received)) {
                if (auto sent = out.send(history::to_json(*event)); !sent)
                    return sent;
            } else if (std::holds_alternative<base::Broadcast<history::HistoryWatchEvent>::Lagged>(received)) {
                // After a lag, events are missing from the stream, so a full snapshot replaces
                // them instead of a single change.
                if (auto sent = send_snapshot(); !sent)
                    return sent;
            } else if (std::holds_alternative<base::Broadcast<history::HistoryWatchEvent>::Closed>(received)) {
                return {};
            }
        }
        return {};
    };
}

void register_history_routes(std::vector<nyapp::HostEntry>& table)
{
    table.push_back(call_entry("history", "list", std::make_shared<PlainRoute>(&list_history)));
    table.push_back(call_entry("history", "remove",
        std::make_shared<InputRoute<HistoryIdInput>>([](auto const& context, HistoryIdInput input) { return remove_history_entry(context, input.id); })));
    table.push_back(call_entry("history", "clear", std::make_shared<InputRoute<ClearInput>>([](auto const& context, ClearInput input) {
        return clear_history(context, input.since_ms);
    })));
    table.push_back(stream_entry("history", "watch", std::make_shared<StreamRoute>("history-watch", &watch_history)));
}

}
