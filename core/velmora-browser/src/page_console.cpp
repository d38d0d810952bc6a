/*
 * Keeps a bounded console log for each tab, filled by update and read through copy. Two numberings
 * run side by side: the page's own, remembered as a cursor for the next harvest, and the log's,
 * which continues across documents and is what readers pass as since. One mutex guards all tabs.
 * console_list first makes a page call, whose side effect is the harvest, and then copies the log.
 */
#include <velmora/browser/page.h>

#include <velmora/base/text/strings.h>
#include <velmora/browser/tabs.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace velmora::browser::page {

namespace console {

namespace {

struct ConsoleStore {
    std::mutex mutex;
    std::map<std::string, TabConsole> tabs;
};

ConsoleStore& consoles()
{
    // Not deleted, so that late calls during process exit still find a valid mutex.
    static auto* store = new ConsoleStore;
    return *store;
}

std::uint64_t now_ms()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge number if cast.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The first `limit` Unicode scalar values of the text, then "…" when it was longer.
std::string cut_text(std::string text)
{
    // A byte offset on a character boundary, so the cut can't split a multibyte sequence. With the
    // ellipsis, a shortened text is one character longer than MAX_TEXT.
    auto const at = base::utf8_character_offset(text, MAX_TEXT);
    if (at == text.size())
        return text;
    return text.substr(0, at) + "\u2026";
}

// A non-negative integer member of an entry.
std::optional<std::uint64_t> count_member(json::Value const& item, char const* name)
{
    if (!item.is_object() || !item.contains(name))
        return std::nullopt;
    auto const& value = item[name];
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

}

// Falls back to the id as given when it can't be normalized. cursor, update and remove expect this
// key, while clear and copy take a tab id and derive it themselves.
std::string key(std::string const& tab_id) { return normalize_runtime_tab_id(tab_id).value_or(tab_id); }

json::Value to_json(ConsoleEntry const& entry)
{
    json::Value out = json::Value::object();
    out["seq"] = entry.seq;
    out["level"] = entry.level;
    out["text"] = entry.text;
    if (entry.url)
        out["url"] = *entry.url;
    out["timestamp_ms"] = entry.timestamp_ms;
    return out;
}

json::Value to_json(ConsoleList const& list)
{
    json::Value out = json::Value::object();
    out["entries"] = json::Value::array();
    for (auto const& entry : list.entries)
        out["entries"].push_back(to_json(entry));
    out["dropped"] = list.dropped;
    out["next_seq"] = list.next_seq;
    return out;
}

std::uint64_t cursor(std::string const& key, std::string const& generation)
{
    auto& store = consoles();
    std::lock_guard lock(store.mutex);
    auto found = store.tabs.find(key);
    // The cursor counts in one document's numbering, so for another generation it means nothing
    // and reading starts from 0.
    if (found == store.tabs.end() || found->second.last_generation != generation)
        return 0;
    return found->second.page_cursor;
}

void update(std::string const& key, std::string const& generation, std::uint64_t page_dropped, json::Value const& entries,
    std::optional<std::string> const& url)
{
    auto& store = consoles();
    std::lock_guard lock(store.mutex);
    auto& tab = store.tabs[key];
    if (tab.last_generation == generation) {
        // The page reports a running total, so only the growth is added: 5 after 3 adds 2. A new
        // generation counts from zero, so its whole total is added.
        if (page_dropped > tab.last_dropped)
            tab.dropped += page_dropped - tab.last_dropped;
    } else {
        tab.dropped += page_dropped;
        tab.page_cursor = 0;
    }
    // Has to follow the comparison above, which needs the previous generation and total. Both are
    // stored even when entries is not an array.
    tab.last_generation = generation;
    tab.last_dropped = page_dropped;
    if (!entries.is_array())
        return;
    for (auto const& item : entries) {
        ConsoleEntry entry;
        entry.level = item.is_object() && item.contains("level") && item["level"].is_string() ? item["level"].get<std::string>() : "log";
        entry.text = item.is_object() && item.contains("text") && item["text"].is_string() ? cut_text(item["text"].get<std::string>()) : "";
        entry.url = url;
        entry.timestamp_ms = count_member(item, "timestamp_ms").value_or(now_ms());
        if (auto seq = count_member(item, "seq"))
            tab.page_cursor = std::max(tab.page_cursor, *seq);
        // The log's own number, not the page's, so a reader's since stays valid after a navigation
        // restarts the page's count.
        entry.seq = ++tab.seq;
        tab.entries.push_back(std::move(entry));
        // An entry pushed out here counts as dropped, just like one the page lost.
        if (tab.entries.size() > MAX_ENTRIES) {
            tab.entries.pop_front();
            tab.dropped += 1;
        }
    }
}

// The numbering and the page cursor are kept, so cleared entries aren't fetched again and a since
// value held by a reader still works.
void clear(std::string const& tab_id)
{
    auto& store = consoles();
    std::lock_guard lock(store.mutex);
    if (auto found = store.tabs.find(key(tab_id)); found != store.tabs.end()) {
        found->second.entries.clear();
        found->second.dropped = 0;
    }
}

void remove(std::string const& key)
{
    auto& store = consoles();
    std::lock_guard lock(store.mutex);
    store.tabs.erase(key);
}

// An empty levels list lets all levels through. next_seq is the last number handed out, whatever
// the filters: if it is 7, passing 7 as since returns entries from 8 on. An unknown tab gives an
// empty list.
ConsoleList copy(std::string const& tab_id, std::optional<std::uint64_t> since, std::vector<std::string> const& levels)
{
    auto& store = consoles();
    std::lock_guard lock(store.mutex);
    ConsoleList list;
    auto found = store.tabs.find(key(tab_id));
    if (found == store.tabs.end())
        return list;
    for (auto const& entry : found->second.entries) {
        if (since && entry.seq <= *since)
            continue;
        if (!levels.empty() && std::ranges::find(levels, entry.level) == levels.end())
            continue;
        list.entries.push_back(entry);
    }
    list.dropped = found->second.dropped;
    list.next_seq = found->second.seq;
    return list;
}

}

// The call's result is ignored because the harvest has happened before the answer is decoded. If
// the page can't be reached, the entries already stored are still returned.
console::ConsoleList console_list(std::string const& tab_id, std::optional<std::uint64_t> since,
    std::vector<std::string> const& levels)
{
    (void)page_call(tab_id, "console", json::Value::object());
    return console::copy(tab_id, since, levels);
}

}
