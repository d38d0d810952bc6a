/*
 * Answers the bookmark calls of the browser's mini-app. An input is decoded into a small record,
 * the work runs on the store of the call's data directory, and the result goes back as JSON or as
 * the runtime's error. Changes pass through in_store, while calls that only read load the store or
 * take its finished text. Pins are kept apart from the store, so removing a bookmark is followed
 * by a second step that takes its pin away. Import waits for a file dialog before it merges, and
 * the watch stream sends a new item after the store has announced a change.
 */
#include "routes.h"

#include <velmora/base/files/atomic_file.h>
#include <velmora/base/files/persons_files.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/browser_shell/bookmarks.h>
#include <velmora/browser_shell/bookmarks_html.h>
#include <velmora/browser_shell/history.h>
#include <velmora/browser_shell/url_match.h>
#include <velmora/json/decode.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/platform/file_service.h>
#include <velmora/surface/display_language.h>
#include <velmora/transfer/download_manager.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

namespace velmora::browser_shell::routes {

namespace {

using bookmarks::BookmarksSnapshot;
using nyapp::NyAppError;

// For the calls that name a page by its address. getStatus reads the url alone; the title and
// group matter to add and toggle, which may make a bookmark.
struct UrlInput {
    std::string url;
    std::optional<std::string> title;
    std::optional<std::string> group_id;
};
// The results of the single field reads are not looked at here: finish is what tells the caller
// whether the record could be read. The other decoders follow the same pattern.
std::expected<void, json::Error> decode(json::Value const& value, UrlInput& out)
{
    json::RecordReader record(value, "struct UrlInput", json::Closed::No, json::Shape::ObjectOnly);
    record.required("url", out.url);
    record.optional("title", out.title);
    record.optional("groupId", out.group_id);
    return record.finish();
}

// Shared by remove, where the id is a bookmark's, and deleteGroup, where it is a group's.
struct IdInput {
    std::string id;
};
std::expected<void, json::Error> decode(json::Value const& value, IdInput& out)
{
    json::RecordReader record(value, "struct IdInput", json::Closed::No, json::Shape::ObjectOnly);
    record.required("id", out.id);
    return record.finish();
}

struct RenameInput {
    std::string id;
    std::string title;
};
std::expected<void, json::Error> decode(json::Value const& value, RenameInput& out)
{
    json::RecordReader record(value, "struct RenameInput", json::Closed::No, json::Shape::ObjectOnly);
    record.required("id", out.id);
    record.required("title", out.title);
    return record.finish();
}

struct MoveInput {
    std::string id;
    std::optional<std::string> group_id;
};
std::expected<void, json::Error> decode(json::Value const& value, MoveInput& out)
{
    json::RecordReader record(value, "struct MoveInput", json::Closed::No, json::Shape::ObjectOnly);
    record.required("id", out.id);
    record.optional("groupId", out.group_id);
    return record.finish();
}

struct ReorderInput {
    std::optional<std::string> group_id;
    std::vector<std::string> ordered_ids;
};
std::expected<void, json::Error> decode(json::Value const& value, ReorderInput& out)
{
    json::RecordReader record(value, "struct ReorderInput", json::Closed::No, json::Shape::ObjectOnly);
    record.optional("groupId", out.group_id);
    record.required("orderedIds", out.ordered_ids);
    return record.finish();
}

// pinned is the state wanted and not a flip, so sending the same call twice asks for the same
// state.
struct SetPinnedInput {
    std::string id;
    bool pinned = false;
};
std::expected<void, json::Error> decode(json::Value const& value, SetPinnedInput& out)
{
    json::RecordReader record(value, "struct SetPinnedInput", json::Closed::No, json::Shape::ObjectOnly);
    record.required("id", out.id);
    record.required("pinned", out.pinned);
    return record.finish();
}

// The name as the page sent it; createGroup validates it before it starts a change of the store.
struct GroupNameInput {
    std::string name;
};
std::expected<void, json::Error> decode(json::Value const& value, GroupNameInput& out)
{
    json::RecordReader record(value, "struct GroupNameInput", json::Closed::No, json::Shape::ObjectOnly);
    record.required("name", out.name);
    return record.finish();
}

struct GroupRenameInput {
    std::string id;
    std::string name;
};
std::expected<void, json::Error> decode(json::Value const& value, GroupRenameInput& out)
{
    json::RecordReader record(value, "struct GroupRenameInput", json::Closed::No, json::Shape::ObjectOnly);
    record.required("id", out.id);
    record.required("name", out.name);
    return record.finish();
}

struct OrderedIdsInput {
    std::vector<std::string> ordered_ids;
};
std::expected<void, json::Error> decode(json::Value const& value, OrderedIdsInput& out)
{
    json::RecordReader record(value, "struct OrderedIdsInput", json::Closed::No, json::Shape::ObjectOnly);
    record.required("orderedIds", out.ordered_ids);
    return record.finish();
}

// A null entry gives {"bookmarked": false} with no "entry" key. The pointer is read only during
// the call, so it may point into a snapshot that the caller drops right afterwards.
json::Value status_json(bookmarks::BookmarkEntry const* entry)
{
    json::Value value = json::Value::object();
    value["bookmarked"] = entry != nullptr;
    if (entry)
        value["entry"] = bookmarks::to_json(*entry);
    return value;
}

// Runs one change of the store of the route's data directory through `run` (the store's
// `change_store` or `change_store_appending`) and answers its value as JSON.
template<class Run>
RouteResult in_store(nyapp::HostInvocationContext const& context, Run&& run)
{
    auto dir = VELMORA_TRY(data_dir(context));
    auto result = run(dir);
    // The one place where an error of a store change becomes the runtime's error, so the callbacks
    // can stay with BrowserShellError.
    if (!result)
        return std::unexpected(to_nyapp_error(result.error()));
    return std::move(*result);
}

// For changes that edit the snapshot in place. The callbacks capture their caller's locals by
// reference, which holds because the store call has ended and given its result before this
// returns.
template<class F>
RouteResult changing(nyapp::HostInvocationContext const& context, F&& change)
{
    return in_store(context, [&](std::filesystem::path const& dir) { return bookmarks::change_store(dir, std::forward<F>(change)); });
}

// `changing` for a change that adds bookmarks through `bookmarks::Appending`.
template<class F>
RouteResult appending(nyapp::HostInvocationContext const& context, F&& change)
{
    return in_store(context,
        [&](std::filesystem::path const& dir) { return bookmarks::change_store_appending(dir, std::forward<F>(change)); });
}

// Erases whatever carries the id and takes an empty result for an error, so removing the same
// bookmark a second time answers "not found".
std::expected<json::Value, BrowserShellError> remove_all_with_id(BookmarksSnapshot& s, std::string const& id)
{
    if (std::erase_if(s.entries, [&](auto const& e) { return e.id == id; }) == 0)
        return std::unexpected(BrowserShellError::resource_not_found(fmt::format("bookmark not found: {}", id)));
    return json::Value(nullptr);
}

// Writes the export into a part file beside its name and places it the way a download's end
// is placed: under "bookmarks.html", or the first free name beside it, never over an entry the
// person has there (a file made meanwhile, a link). Answers where it is.
std::expected<std::filesystem::path, std::string> save_export(std::filesystem::path const& dir, std::string const& text)
{
    auto const wanted = dir / "bookmarks.html";
    // The folder has to exist first, because the part file is made beside the final name.
    if (auto made = base::create_persons_directories(dir); !made)
        return std::unexpected(fmt::format("mkdir {}: {}", dir.string(), made.error().message()));
    auto const part = transfer::download::create_part_file(wanted);
    if (!part)
        return std::unexpected(fmt::format("write {}: {}", wanted.string(), part.error().message()));
    // Once the part file exists, each failure has to go through here, or a half-written file would
    // stay in the person's folder.
    auto const failed = [&](std::string why) {
        ::unlink(part->c_str());
        return std::unexpected(std::move(why));
    };
    // Without O_CREAT this opens only what is already there. O_NOFOLLOW refuses a symbolic link
    // that has taken the part file's name, and O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    int const fd = ::open(part->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(fmt::format("write {}: {}", part->string(), std::strerror(errno)));
    std::size_t written = 0;
    int error = 0;
    // write may take less than it was offered: if 4 of 10 bytes went out, the next round offers
    // the other 6 from offset 4. An interrupted call (EINTR) sets no error and adds nothing, so it
    // is simply tried again.
    while (written < text.size() && error == 0) {
        auto const n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            written += static_cast<std::size_t>(n);
    }
    // Flushed before the file gets its final name, so that a disk error found here fails the
    // export instead of leaving a damaged file under that name.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // Runs after a failed write too, so the descriptor is given back; its own error counts only
    // when there is no earlier one to report.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return failed(fmt::format("write {}: {}", part->string(), std::strerror(error)));
    auto placed = transfer::download::place_persons_file(*part, wanted);
    if (!placed)
        return failed(fmt::format("write {}: {}", wanted.string(), placed.error().message()));
    return *placed;
}

}

// Looks at the first part of the language tag only: "zh", "zh-CN" and "ZH_tw" answer true. "zho"
// does not, since a third character must be a separator.
bool prefers_chinese()
{
    // The trimmed view reads the language's own text, which must outlive it.
    auto const language = surface::display_language();
    auto tag = base::trim(language);
    if (tag.size() < 2 || base::to_ascii_lower(tag.substr(0, 2)) != "zh")
        return false;
    return tag.size() == 2 || tag[2] == '-' || tag[2] == '_';
}

// The store's text is passed on as finished JSON without being parsed again. The pinned ids are
// fetched separately and handed in, because the store's file is not where pins are kept.
nyapp::HostCallResult list_bookmarks(nyapp::HostInvocationContext const& context)
{
    auto dir = VELMORA_TRY(data_dir(context));
    auto text = bookmarks::saved_view_text(dir, bookmarks::pinned_bookmark_ids());
    if (!text)
        return std::unexpected(to_nyapp_error(text.error()));
    return nyapp::HostOutput { nyapp::HostOutput::Json { std::move(*text) } };
}

// Works on one loaded snapshot and builds the whole text in memory before a file is made; a change
// saved after the load is not in the export.
RouteResult export_html_bookmarks(nyapp::HostInvocationContext const& context)
{
    auto dir = VELMORA_TRY(data_dir(context));
    BookmarksSnapshot snapshot;
    {
        auto loaded = bookmarks::load(dir);
        if (!loaded)
            return std::unexpected(to_nyapp_error(loaded.error()));
        snapshot = std::move(*loaded);
    }
    auto const target_dir = transfer::download::download_root(dir);
    // The clock counts milliseconds and the export wants whole seconds: 5999 becomes 5.
    auto exported = bookmarks_html::export_text(snapshot, history::unix_now_ms() / 1000);
    auto saved = save_export(target_dir, exported.text);
    if (!saved)
        return std::unexpected(NyAppError::io(saved.error()));
    auto const& path = *saved;
    json::Value result = json::Value::object();
    // A path on disk may hold bytes that are not UTF-8, which JSON text cannot carry. The path is
    // sent with such bytes replaced, and a name that has them is reported as "bookmarks.html". The
    // name comes from the placed file, which may differ from the one wanted.
    result["path"] = base::utf8_lossy(path.string());
    auto name = path.filename().string();
    result["fileName"] = name.empty() || !base::is_valid_utf8(name) ? std::string("bookmarks.html") : name;
    result["count"] = exported.count;
    return result;
}

// Reads, checks and merges the file the person picked.
RouteResult import_bookmark_file(std::filesystem::path const& dir, std::string const& path)
{
    std::error_code ec;
    // The size is asked for before reading, so that a file over the limit is refused without being
    // loaded. A file of exactly 16 * 1024 * 1024 bytes still passes.
    auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return std::unexpected(NyAppError::io(fmt::format("read {}: {}", path, ec.message())));
    if (size > bookmarks_html::MAX_IMPORT_BYTES)
        return std::unexpected(NyAppError::invalid_parameter(
            fmt::format("bookmark file exceeds the {} MB limit", bookmarks_html::MAX_IMPORT_BYTES / (1024 * 1024))));
    auto text = base::read_file(path);
    if (!text)
        return std::unexpected(NyAppError::io(fmt::format("read {}: {}", path, text.error().message())));
    if (!base::is_valid_utf8(*text))
        return std::unexpected(NyAppError::io(fmt::format("read {}: stream did not contain valid UTF-8", path)));
    if (!bookmarks_html::looks_like_bookmark_file(*text))
        return std::unexpected(NyAppError::invalid_parameter("select a Netscape-format bookmark HTML file"));
    // Parsed before the store change begins, so the change itself has only to merge and to
    // measure.
    auto collected = bookmarks_html::collect_bookmarks(*text);
    auto counts = bookmarks::change_store(
        dir, [&](BookmarksSnapshot& s) -> std::expected<bookmarks_html::ImportCounts, BrowserShellError> {
            // The counts before the merge mark where the new entries and groups start. Both the
            // number reported below and the way back rely on merge_imported adding at the end of
            // the two lists.
            auto const entries = s.entries.size();
            auto const groups = s.groups.size();
            auto counts = bookmarks_html::merge_imported(s, collected);
            auto const bytes = bookmarks::file_text_bytes(s);
            if (bytes <= bookmarks::MAX_FILE_BYTES)
                return counts;
            // The store would not read back: the import is refused whole, and says how many of
            // its bookmarks the file still has room for.
            auto fit = s.entries.size();
            // Walks back from the last new entry and takes the size of each off the excess. With
            // 500 bytes too many and last entries of 300 and 250 bytes, the excess goes from 500
            // to 200 to 0 and two entries do not fit. The min keeps it from dropping below zero,
            // and the walk stops at the entries that were there before.
            for (auto excess = bytes - bookmarks::MAX_FILE_BYTES; fit > entries && excess > 0; --fit)
                excess -= std::min(excess, bookmarks::entry_text_bytes(s.entries[fit - 1]));
            // Takes the merge back, so the snapshot is left with its earlier entries and groups
            // when the error is returned.
            s.entries.resize(entries);
            s.groups.resize(groups);
            return std::unexpected(BrowserShellError::invalid_parameter(fmt::format(
                "the bookmarks file cannot hold this import: {} of its {} new bookmarks fit", fit - entries, counts.imported)));
        });
    if (!counts)
        return std::unexpected(to_nyapp_error(counts.error()));
    json::Value result = json::Value::object();
    result["imported"] = counts->imported;
    result["skipped"] = counts->skipped;
    result["groupsCreated"] = counts->groups_created;
    return result;
}

namespace {

// The open dialog of one import, which closes when its call ends first.
class ShownDialog {
public:
    // The call may be cancelled while the dialog is still being opened. A dialog that arrives
    // after close is therefore closed at once and not kept.
    void hold(std::shared_ptr<platform::FileDialog> dialog)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_closed) {
                m_dialog = std::move(dialog);
                return;
            }
        }
        // Done after the lock is released, so the dialog's own code does not run while the mutex
        // is held.
        if (dialog)
            dialog->close();
    }
    // Setting the mark and taking the dialog happen under one lock: hold either came first, and
    // its dialog is closed here, or comes later and sees the mark. A second close finds no dialog
    // and does nothing.
    void close()
    {
        std::shared_ptr<platform::FileDialog> dialog;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            dialog = std::move(m_dialog);
        }
        if (dialog)
            dialog->close();
    }

private:
    std::mutex m_mutex;
    // Set once and not taken back, so an object serves a single import.
    bool m_closed = false;
    std::shared_ptr<platform::FileDialog> m_dialog;
};

// "importHtml": the open dialog is raced against the call's cancellation, and goes with it.
class ImportHtmlRoute final : public nyapp::HostHandler {
public:
    nyapp::HostOperation call(
        nyapp::HostInvocationContext context, std::optional<std::string>, nyapp::CancelSignal cancel) const override
    {
        // Shared between the function that opens the dialog and the one that handles cancellation,
        // since both may run after this call has returned.
        auto shown = std::make_shared<ShownDialog>();
        // The answer is given through done, once on each path: here for an early failure, in the
        // dialog's callback for its outcome, or on the executor when the import has run. done is
        // moved along that chain, so it must not be used after it has been handed on.
        auto dialog = [context, shown](nyapp::HostCompletion done) mutable {
            auto dir = data_dir(context);
            if (!dir) {
                done(std::unexpected(dir.error()));
                return;
            }
            auto files = platform::desktop_services().files;
            if (!files) {
                done(std::unexpected(NyAppError::unsupported_operation("file dialogs are not available")));
                return;
            }
            bool const chinese = prefers_chinese();
            platform::PickFileRequest request;
            request.title = chinese ? "导入书签" : "Import Bookmarks";
            request.filters.push_back({ chinese ? "书签 HTML" : "Bookmark HTML", { "html", "htm" } });
            shown->hold(files->pick_file(std::move(request),
                [dir = *dir, done = std::move(done)](std::expected<platform::FileDialogResult, platform::PlatformError> picked) mutable {
                    if (!picked) {
                        done(std::unexpected(NyAppError::from(std::move(picked).error())));
                        return;
                    }
                    // Closing the dialog without a choice is no failure: the page gets null, where
                    // a finished import gives an object with counts.
                    if (picked->cancelled) {
                        done(nyapp::serialize_result(json::Value(nullptr)));
                        return;
                    }
                    // The import takes the first path, so an empty list has to be caught before
                    // front() is called on it.
                    if (picked->paths.empty()) {
                        done(std::unexpected(NyAppError::invalid_parameter("bookmark import did not return a file")));
                        return;
                    }
                    // Reading and merging may take a while; off the dialog's thread.
                    base::host_executor()->spawn_blocking([dir, path = picked->paths.front(), done = std::move(done)]() mutable {
                        done(nyapp::serialize_result(import_bookmark_file(dir, path)));
                    });
                }));
        };
        return nyapp::await_or_cancel(std::move(cancel), std::move(dialog), [shown] { shown->close(); });
    }
};

// A watching page is sent what changed at most once a while: a run of changes (300 adds from a
// page, an import's many) sends it where the run stands each time, and where it ended, rather
// than one item per change. The while is a quarter second, and longer for an item past a
// quarter of WATCH_BYTES_PER_SECOND (the whole view of a large store, when what changed cannot
// be told in parts): the page takes each item whole, so large ones come as far apart as their
// size asks.
constexpr std::chrono::milliseconds WATCH_COALESCING { 250 };
constexpr std::size_t WATCH_BYTES_PER_SECOND = 8 * 1024 * 1024;

std::chrono::milliseconds watch_pause_after(std::size_t bytes)
{
    // An item of 2 MiB gives 250 ms, the shortest pause, and one of 8 MiB gives 1000 ms.
    // Multiplying before dividing keeps sizes below 8 MiB from rounding to zero.
    return std::max(WATCH_COALESCING, std::chrono::milliseconds(bytes * 1000 / WATCH_BYTES_PER_SECOND));
}

StreamRoute::Feed watch_bookmarks(nyapp::HostInvocationContext const& context)
{
    using Clock = std::chrono::steady_clock;
    using Changes = base::Broadcast<bookmarks::StoreSaved>;
    // Subscribed before the first view is read: a change saved in between then waits in the
    // receiver and leads to another item instead of being missed.
    auto changes = std::make_shared<Changes::Receiver>(bookmarks::channel().subscribe());
    return [dir = data_dir(context), changes](nyapp::StreamContext& out, CancelFlag const& cancel) -> std::expected<void, NyAppError> {
        // The data directory was looked up when the stream was set up; if that failed, the error
        // is reported here as the stream's result.
        VELMORA_TRY_VOID(dir);
        // When the next item may go.
        auto next_at = Clock::now();
        // The whole view first, then what changed since the last item, read from the store
        // itself under its lock: the view whole at every change was the store's size each time,
        // in brevon, on its way and in the page.
        bookmarks::ViewFeed feed;
        // Sends what the feed has to tell since its last item. When the feed has nothing, nothing
        // is sent and next_at stays as it was.
        auto send_next = [&]() -> std::expected<void, NyAppError> {
            auto item = feed.next(*dir, bookmarks::pinned_bookmark_ids());
            if (!item)
                return std::unexpected(to_nyapp_error(item.error()));
            if (!*item)
                return {};
            // Taken now, because the next line moves the text away.
            auto const bytes = (*item)->size();
            auto sent = out.send_text(std::move(**item));
            // Counted from the end of the sending, so a slow send does not use up the pause that
            // follows it.
            next_at = Clock::now() + watch_pause_after(bytes);
            return sent;
        };
        if (auto sent = send_next(); !sent)
            return sent;
        while (!cancel.cancelled()) {
            // The wait is kept short so that a cancelled stream ends soon even when no change
            // comes.
            auto received = changes->recv_for(std::chrono::milliseconds(200));
            if (cancel.cancelled())
                return {};
            if (std::holds_alternative<Changes::Empty>(received))
                continue;
            // The channel closed with no change received since the last comparison, so there is
            // nothing left to send.
            if (std::holds_alternative<Changes::Closed>(received))
                return {};
            // What else comes until the while since the last item is over: then what the store
            // holds is compared once with what was sent, for all of them (missed ones included,
            // since the comparison is with the store itself).
            bool closed = false;
            // Say an item went out at 0 ms with a pause of 250, and changes come at 40, 90 and
            // 200: they are taken in here and answered by one item at about 250. A change at 400
            // finds the pause over, so only what is already queued is drained and the item goes
            // out at once.
            for (;;) {
                // A closed channel ends the gathering but not the sending: the change that led
                // here is still sent below before the stream ends.
                if (std::holds_alternative<Changes::Closed>(received))
                    closed = true;
                if (closed || cancel.cancelled())
                    break;
                auto const left = next_at - Clock::now();
                // Rounded up, because 0.4 ms left would otherwise become a wait of 0 ms and the
                // loop would spin until the time was over.
                received = left > Clock::duration::zero()
                    ? changes->recv_for(std::chrono::ceil<std::chrono::milliseconds>(left))
                    : changes->try_recv();
                // A timeout alone is not enough, as left was measured before the wait. The loop
                // goes round once more, finds the time over and empties the queue with try_recv
                // before it stops.
                if (std::holds_alternative<Changes::Empty>(received) && left <= Clock::duration::zero())
                    break;
            }
            if (cancel.cancelled())
                return {};
            if (auto sent = send_next(); !sent)
                return sent;
            if (closed)
                return {};
        }
        return {};
    };
}

// The list answers the view's text as the store's own writer makes it, from the store itself
// under its lock: a copy of the store, the JSON tree of its view and that tree's text were each
// the file's size again, 15 MB of long addresses a list, and held by the allocator for the run.
class ListRoute final : public nyapp::HostHandler {
public:
    // Takes no input and does not watch for cancellation. The context is moved into the operation,
    // which needs it when it runs after this call has returned.
    nyapp::HostOperation call(nyapp::HostInvocationContext context, std::optional<std::string>, nyapp::CancelSignal) const override
    {
        return [context = std::move(context)](nyapp::HostCompletion done) mutable { done(list_bookmarks(context)); };
    }
};

// Input cannot be deduced from the function's type, so each registration names the record its
// function receives.
template<class Input>
std::shared_ptr<nyapp::HostHandler> with_input(typename InputRoute<Input>::Function function)
{
    return std::make_shared<InputRoute<Input>>(std::move(function));
}

}

// Appends to the table without touching what it already holds. The functions passed to with_input
// capture nothing: they run at some later call and get the context and input of that call.
void register_bookmark_routes(std::vector<nyapp::HostEntry>& table)
{
    using Context = nyapp::HostInvocationContext;
    auto add = [&](std::string method, std::shared_ptr<nyapp::HostHandler> handler) {
        table.push_back(call_entry("bookmarks", std::move(method), std::move(handler)));
    };
    add("list", std::make_shared<ListRoute>());
    add("add", with_input<UrlInput>([](Context const& context, UrlInput input) {
        return appending(context, [&](bookmarks::Appending& s) -> std::expected<json::Value, BrowserShellError> {
            // The created flag goes into the answer beside the entry, so the page can tell whether
            // this call made the bookmark.
            auto added = VELMORA_TRY(bookmarks::add_entry(s, input.url, input.title, input.group_id));
            json::Value value = json::Value::object();
            value["entry"] = bookmarks::to_json(added.entry);
            value["created"] = added.created;
            return value;
        });
    }));
    add("remove", with_input<IdInput>([](Context const& context, IdInput input) -> RouteResult {
        // The store comes first: an unknown id ends the call here with the pins untouched. The pin
        // is dropped only once the removal has succeeded.
        auto removed = changing(context, [&](BookmarksSnapshot& s) { return remove_all_with_id(s, input.id); });
        if (!removed)
            return removed;
        if (auto unpinned = bookmarks::set_bookmark_pinned(input.id, false); !unpinned)
            return std::unexpected(to_nyapp_error(unpinned.error()));
        return json::Value(nullptr);
    }));
    add("toggle", with_input<UrlInput>([](Context const& context, UrlInput input) -> RouteResult {
        // Filled inside the change when a bookmark was found and removed; afterwards it tells
        // whether there is a pin to drop.
        std::optional<std::string> removed_id;
        auto status = appending(context, [&](bookmarks::Appending& s) -> std::expected<json::Value, BrowserShellError> {
            if (auto const* found = bookmarks::find_entry(s.snapshot().entries, normalize_url(input.url))) {
                // The id is copied before the entries are edited, because found points into the
                // very list that is about to change.
                removed_id = found->id;
                std::erase_if(s.edit().entries, [&](auto const& e) { return e.id == *removed_id; });
                return status_json(nullptr);
            }
            auto added = VELMORA_TRY(bookmarks::add_entry(s, input.url, input.title, input.group_id));
            return status_json(&added.entry);
        });
        if (!status)
            return status;
        // Waits until the store change has succeeded, so a toggle that failed leaves the pin in
        // place.
        if (removed_id) {
            if (auto unpinned = bookmarks::set_bookmark_pinned(*removed_id, false); !unpinned)
                return std::unexpected(to_nyapp_error(unpinned.error()));
        }
        return status;
    }));
    add("getStatus", with_input<UrlInput>([](Context const& context, UrlInput input) -> RouteResult {
        auto dir = VELMORA_TRY(data_dir(context));
        auto loaded = bookmarks::load(dir);
        if (!loaded)
            return std::unexpected(to_nyapp_error(loaded.error()));
        // The entry pointer leads into loaded, which has to live until the JSON is built.
        return status_json(bookmarks::find_entry(loaded->entries, normalize_url(input.url)));
    }));
    add("rename", with_input<RenameInput>([](Context const& context, RenameInput input) {
        return changing(context, [&](BookmarksSnapshot& s) -> std::expected<json::Value, BrowserShellError> {
            // The answer is built from the entry the operation returned and not from the title the
            // page sent.
            auto renamed = VELMORA_TRY(bookmarks::rename_entry_op(s.entries, input.id, input.title));
            return bookmarks::to_json(renamed);
        });
    }));
    add("move", with_input<MoveInput>([](Context const& context, MoveInput input) {
        return changing(context, [&](BookmarksSnapshot& s) -> std::expected<json::Value, BrowserShellError> {
            // Gets the whole snapshot, as a move concerns the groups as well as the entries.
            auto moved = VELMORA_TRY(bookmarks::move_entry_op(s, input.id, input.group_id));
            return bookmarks::to_json(moved);
        });
    }));
    add("reorder", with_input<ReorderInput>([](Context const& context, ReorderInput input) {
        return changing(context, [&](BookmarksSnapshot& s) -> std::expected<json::Value, BrowserShellError> {
            // A refused order leaves the change with its error; an accepted one is answered with
            // null, so the page is not sent the list again here.
            VELMORA_TRY_VOID(bookmarks::reorder_entries(s.entries, input.group_id, input.ordered_ids));
            return json::Value(nullptr);
        });
    }));
    add("setPinned", with_input<SetPinnedInput>([](Context const& context, SetPinnedInput input) -> RouteResult {
        auto dir = VELMORA_TRY(data_dir(context));
        // Pins are set outside the store, so the id is checked against the saved bookmarks first;
        // otherwise a pin could be made for a bookmark that does not exist. The check holds for
        // unpinning too.
        bool known = false;
        {
            auto loaded = bookmarks::load(dir);
            if (!loaded)
                return std::unexpected(to_nyapp_error(loaded.error()));
            known = std::ranges::any_of(loaded->entries, [&](auto const& e) { return e.id == input.id; });
        }
        if (!known)
            return std::unexpected(NyAppError::resource_not_found(fmt::format("bookmark not found: {}", input.id)));
        if (auto pinned = bookmarks::set_bookmark_pinned(input.id, input.pinned); !pinned)
            return std::unexpected(to_nyapp_error(pinned.error()));
        json::Value value = json::Value::object();
        value["pinned"] = input.pinned;
        return value;
    }));
    add("createGroup", with_input<GroupNameInput>([](Context const& context, GroupNameInput input) -> RouteResult {
        // Checked before the change begins, so a name that is refused never reaches the store. The
        // validated text is what gets compared and saved.
        auto name = bookmarks::validated_name(input.name, "group name");
        if (!name)
            return std::unexpected(to_nyapp_error(name.error()));
        return changing(context, [&](BookmarksSnapshot& s) -> std::expected<json::Value, BrowserShellError> {
            // Looked up inside the change, so the check and the addition see the same groups. The
            // comparison is exact: beside "Work", a second "Work" is refused while "work" is
            // accepted.
            if (std::ranges::any_of(s.groups, [&](auto const& g) { return g.name == *name; }))
                return std::unexpected(
                    BrowserShellError::invalid_parameter(fmt::format("group already exists: {}", *name)));
            // The reference points into the vector and is good only until the vector grows again,
            // so the group is turned into JSON right away.
            auto& group = s.groups.emplace_back(bookmarks::BookmarkGroup { bookmarks::next_id('g'), *name });
            return bookmarks::to_json(group);
        });
    }));
    add("renameGroup", with_input<GroupRenameInput>([](Context const& context, GroupRenameInput input) {
        return changing(context, [&](BookmarksSnapshot& s) -> std::expected<json::Value, BrowserShellError> {
            auto renamed = VELMORA_TRY(bookmarks::rename_group_op(s.groups, input.id, input.name));
            return bookmarks::to_json(renamed);
        });
    }));
    add("deleteGroup", with_input<IdInput>([](Context const& context, IdInput input) {
        return changing(context, [&](BookmarksSnapshot& s) -> std::expected<json::Value, BrowserShellError> {
            // Works on the whole snapshot, since entries may name the group that is being deleted.
            VELMORA_TRY_VOID(bookmarks::delete_group_op(s, input.id));
            return json::Value(nullptr);
        });
    }));
    add("reorderGroups", with_input<OrderedIdsInput>([](Context const& context, OrderedIdsInput input) {
        return changing(context, [&](BookmarksSnapshot& s) -> std::expected<json::Value, BrowserShellError> {
            VELMORA_TRY_VOID(bookmarks::reorder_groups(s.groups, input.ordered_ids));
            return json::Value(nullptr);
        });
    }));
    add("importHtml", std::make_shared<ImportHtmlRoute>());
    // Export takes no input, so the plain function is registered without a record to decode.
    add("exportHtml", std::make_shared<PlainRoute>(&export_html_bookmarks));
    // Put into the table directly, because add builds entries for single calls and this one is a
    // stream.
    table.push_back(stream_entry("bookmarks", "watch", std::make_shared<StreamRoute>("bookmarks-watch", &watch_bookmarks)));
}

}
