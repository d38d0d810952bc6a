/*
 * Keeps the process-wide table of browser tabs and, apart from it, the ids of the active and the
 * automation tab. Each of the three has its own mutex, and no function here holds two of them at
 * once. Updates coming from a page carry the session and generation they were started for, and are
 * dropped when the tab has moved on. Changes are made under the state lock, while the hooks are
 * called after its release, since a hook that read the tabs under that non-recursive mutex would
 * deadlock. Readers receive copies, not references into the table.
 */
#include <velmora/browser/hooks.h>
#include <velmora/browser/policy.h>
#include <velmora/browser/tabs.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::browser {

namespace {

struct Registry {
    std::mutex mutex;
    BrowserState state;
};

Registry& registry()
{
    static Registry s_registry;
    return s_registry;
}

// An id held here is not tied to the table: the tab it names may be gone, so readers have to look
// it up again.
struct Slot {
    std::mutex mutex;
    std::optional<std::string> id;
};

Slot& active_slot()
{
    static Slot s_slot;
    return s_slot;
}

Slot& automation_slot()
{
    static Slot s_slot;
    return s_slot;
}

// These counters start at 1, and reset_browser_state leaves them alone, so numbers go on rising
// after a reset instead of repeating those of earlier tabs.
std::atomic<std::uint64_t> g_tab_counter { 1 };
std::atomic<std::uint64_t> g_create_token { 1 };
std::atomic<std::uint64_t> g_created_order { 1 };

// The ranges are spelled out so that the answer doesn't depend on the locale, as that of
// std::isalnum would.
bool is_tab_id_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The tab of a caller's id, with the state lock held.
BrowserTabState* find_tab(BrowserState& state, std::string_view id)
{
    auto normalized = normalize_runtime_tab_id(id);
    if (!normalized)
        return nullptr;
    // The pointer leads into the table itself, so it must not be used after the caller's lock is
    // released.
    auto found = state.tabs.find(*normalized);
    return found == state.tabs.end() ? nullptr : &found->second;
}

// Two absent values are equal, and an absent one differs from any present one, even a blank one.
// Otherwise surrounding whitespace is ignored.
bool optional_equals_trimmed(std::optional<std::string> const& a, std::optional<std::string> const& b)
{
    if (!a || !b)
        return !a && !b;
    return base::trim(*a) == base::trim(*b);
}

}

// The caller owns the returned lock and keeps the table locked for as long as that object lives.
// Taking it twice on one thread deadlocks.
std::unique_lock<std::mutex> lock_state() { return std::unique_lock(registry().mutex); }

// The lock argument is not examined; it is there so that a caller must have a lock at hand to
// reach the state. The reference is good only while that lock is held.
BrowserState& browser_state(std::unique_lock<std::mutex> const&) { return registry().state; }

std::optional<std::string> active_tab_id()
{
    std::lock_guard lock(active_slot().mutex);
    return active_slot().id;
}

std::optional<std::string> automation_tab_id()
{
    std::lock_guard lock(automation_slot().mutex);
    return automation_slot().id;
}

void set_automation_tab_id(std::optional<std::string> id)
{
    std::lock_guard lock(automation_slot().mutex);
    automation_slot().id = std::move(id);
}

// Comparing and clearing under one lock keeps a late call for an old tab from wiping out an id
// that was set in between. The result tells whether this call did the clearing.
bool clear_active_tab_if(std::string const& id)
{
    std::lock_guard lock(active_slot().mutex);
    if (active_slot().id != id)
        return false;
    active_slot().id.reset();
    return true;
}

bool clear_active_tab()
{
    std::lock_guard lock(active_slot().mutex);
    bool held = active_slot().id.has_value();
    active_slot().id.reset();
    return held;
}

std::uint64_t next_tab_counter() { return g_tab_counter.fetch_add(1); }
std::uint64_t next_create_token() { return g_create_token.fetch_add(1); }
std::uint64_t next_created_order() { return g_created_order.fetch_add(1); }

void reset_browser_state()
{
    {
        // The state lock is released before the two slots are cleared, so the three steps are not
        // one atomic change: another thread can briefly see an active id with an empty table.
        auto held = lock_state();
        browser_state(held) = BrowserState {};
    }
    clear_active_tab();
    set_automation_tab_id(std::nullopt);
}

// Gives the form in which ids are looked up: trimmed, checked and lowercased. " Tab_7 " becomes
// "tab_7", while "tab 7" is refused for its inner space.
std::expected<std::string, BrowserError> validate_requested_tab_key(std::string_view key)
{
    auto trimmed = base::trim(key);
    if (trimmed.empty())
        return std::unexpected(BrowserError::invalid_parameter("tab_id is required"));
    if (!std::ranges::all_of(trimmed, is_tab_id_char))
        return std::unexpected(
            BrowserError::invalid_parameter("tab_id must contain only ASCII letters, digits, '-' or '_'"));
    return base::to_ascii_lower(trimmed);
}

std::optional<std::string> normalize_runtime_tab_id(std::string_view id)
{
    auto key = validate_requested_tab_key(id);
    if (!key)
        return std::nullopt;
    return std::move(*key);
}

// Absent, empty and whitespace-only text all become none, so a stored address is either missing or
// has visible content.
std::optional<std::string> normalize_optional_string(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    auto trimmed = base::trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::string browser_tab_path_for_runtime_id(std::string_view id) { return fmt::format("{}{}", TAB_PATH_PREFIX, id); }

std::string browser_tab_path_for_id(std::string_view id)
{
    // An id that fails validation yields the bare prefix with nothing after it, not an error.
    auto normalized = normalize_runtime_tab_id(id);
    return browser_tab_path_for_runtime_id(normalized ? std::string_view(*normalized) : std::string_view {});
}

std::string owner_scoped_tab_id(std::string_view owner_appid, std::uint64_t owner_session, std::string_view key)
{
    auto scope = fmt::format("owner:{}:{}:{}", owner_appid, owner_session, key);
    // Each byte is mixed in by xor and then a multiply, which wraps modulo 2^32 as the arithmetic
    // is unsigned. The same owner, session and key therefore give the same id every time, while
    // another session with the same key normally gets another suffix. The suffix is padded to
    // eight hex digits.
    std::uint32_t hash = 0x84222325u;
    for (unsigned char byte : scope)
        hash = (hash ^ byte) * 0x1b3u;
    return fmt::format("{}-{:08x}", key, hash);
}

std::string generate_tab_id()
{
    // A caller may have picked a name such as "tab-5" itself, so numbers already in the table are
    // skipped. The id is not reserved: the lock is gone on return, and it is the counter that
    // keeps two callers from getting the same number.
    for (;;) {
        auto id = fmt::format("tab-{}", next_tab_counter());
        auto held = lock_state();
        if (!browser_state(held).tabs.contains(id))
            return id;
    }
}

bool is_standalone_tab(std::string_view id)
{
    auto held = lock_state();
    auto const* tab = find_tab(browser_state(held), id);
    return tab && tab->standalone;
}

bool is_aside_tab(std::string_view id)
{
    auto held = lock_state();
    auto const* tab = find_tab(browser_state(held), id);
    return tab && tab->aside;
}

std::optional<std::string> tab_owner_appid(std::string_view id)
{
    auto held = lock_state();
    auto const* tab = find_tab(browser_state(held), id);
    return tab ? tab->owner_appid : std::nullopt;
}

bool records_browser_history(BrowserTabState const& tab)
{
    // All three conditions must be clear for a tab to record history. The callback pointer is
    // dereferenced unchecked, so a tab that isn't ephemeral must have one.
    return !tab.ephemeral && !tab.url_callback->load() && !tab.standalone;
}

BrowserTabInfo tab_info_of(std::string const& id, BrowserTabState const& tab)
{
    return { id, browser_tab_path_for_runtime_id(id), tab.session_id, tab.current_url, tab.title, tab.can_go_back,
        tab.can_go_forward, tab.created_order };
}

namespace {

// What `read` answers of the tab with that id, read under the state's lock; none when there is
// no such tab.
template <class Read>
auto read_tab(std::string_view id, Read read) -> decltype(read(std::string(), std::declval<BrowserTabState const&>()))
{
    // `read` runs with the state lock held, so it must not call anything that takes that lock. Its
    // result type must be constructible from std::nullopt, which is why the callers' lambdas
    // return optionals.
    auto normalized = normalize_runtime_tab_id(id);
    if (!normalized)
        return std::nullopt;
    auto held = lock_state();
    auto& tabs = browser_state(held).tabs;
    auto found = tabs.find(*normalized);
    if (found == tabs.end())
        return std::nullopt;
    return read(found->first, found->second);
}

}

std::optional<BrowserTabInfo> browser_tab_info(std::string_view id)
{
    return read_tab(id, [](std::string const& found, BrowserTabState const& tab) -> std::optional<BrowserTabInfo> {
        return tab_info_of(found, tab);
    });
}

namespace {

// The address of the tab's page, shown or on its way, that `matches`.
template<typename Match>
std::optional<OwnPageShown> tab_page_where(std::string_view id, Match matches)
{
    return read_tab(id, [&](std::string const&, BrowserTabState const& tab) -> std::optional<OwnPageShown> {
        // The pending address is tried first, so a page on its way wins over the one shown. If
        // only the current address matches, that one is answered. The title is the tab's present
        // one in both cases.
        for (auto const* url : { &tab.pending_url, &tab.current_url })
            if (*url && matches(base::trim(**url)))
                return OwnPageShown { std::string(base::trim(**url)), tab.title.value_or("") };
        return std::nullopt;
    });
}

}

std::optional<OwnPageShown> browser_tab_own_page(std::string_view id)
{
    return tab_page_where(id, [](std::string_view url) { return extract_url_scheme(url) == VELMORA_SCHEME && !is_error_document_url(url); });
}

std::optional<OwnPageShown> browser_tab_local_file(std::string_view id)
{
    return tab_page_where(id, [](std::string_view url) { return extract_url_scheme(url) == "file"; });
}

std::vector<BrowserTabInfo> browser_tabs()
{
    // Entries are copied out with their creation order under the lock and sorted after its
    // release, which keeps the lock short.
    std::vector<std::pair<std::uint64_t, BrowserTabInfo>> ordered;
    {
        auto held = lock_state();
        for (auto const& [id, tab] : browser_state(held).tabs)
            ordered.emplace_back(tab.created_order, tab_info_of(id, tab));
    }
    std::ranges::stable_sort(ordered, {}, &std::pair<std::uint64_t, BrowserTabInfo>::first);
    std::vector<BrowserTabInfo> out;
    out.reserve(ordered.size());
    for (auto& entry : ordered)
        out.push_back(std::move(entry.second));
    return out;
}

std::optional<BrowserTabInfo> browser_current_tab()
{
    // The active id is copied before the state lock is taken, so the two mutexes are never nested.
    // If that id is missing from the table or names a standalone tab, the oldest tab that isn't
    // standalone is answered instead.
    auto active = active_tab_id();
    auto held = lock_state();
    auto& tabs = browser_state(held).tabs;
    if (active) {
        if (auto found = tabs.find(*active); found != tabs.end() && !found->second.standalone)
            return tab_info_of(found->first, found->second);
    }
    auto oldest = tabs.end();
    for (auto entry = tabs.begin(); entry != tabs.end(); ++entry) {
        if (entry->second.standalone)
            continue;
        if (oldest == tabs.end() || entry->second.created_order < oldest->second.created_order)
            oldest = entry;
    }
    if (oldest == tabs.end())
        return std::nullopt;
    return tab_info_of(oldest->first, oldest->second);
}

bool browser_tab_generation_matches(std::string_view id, std::uint64_t session, std::uint64_t generation)
{
    auto held = lock_state();
    auto const* tab = find_tab(browser_state(held), id);
    return tab && tab->session_id == session && tab->generation == generation;
}

bool set_active_browser_tab(std::string const& id)
{
    // This check takes and releases the state lock before the slot is locked. It is also false for
    // an unknown id, so such an id can become active. The return value says whether the active tab
    // changed, so setting the same id again gives false.
    if (is_standalone_tab(id))
        return false;
    std::lock_guard lock(active_slot().mutex);
    if (active_slot().id == id)
        return false;
    active_slot().id = id;
    return true;
}

namespace {

// Shared by the three public updaters below. An absent `url` or `title` leaves that field alone,
// whereas a blank `url` clears the address. Without a token, whichever tab has the id now is
// updated. True means that the tab was found and the token fitted, not that something changed.
bool update_tab_info(std::string_view id, std::optional<std::pair<std::uint64_t, std::uint64_t>> token,
    std::optional<std::string_view> url, std::optional<std::string_view> title, bool for_history = true)
{
    if (!normalize_runtime_tab_id(id))
        return false;
    bool changed = false;
    std::optional<std::pair<std::string, std::string>> title_event;
    {
        auto held = lock_state();
        auto* tab = find_tab(browser_state(held), id);
        if (!tab || (token && (tab->session_id != token->first || tab->generation != token->second)))
            return false;
        // The address goes first because the title step compares with, and records, the new
        // current_url.
        if (url) {
            auto normalized = normalize_optional_string(*url);
            if (normalized != tab->current_url) {
                tab->current_url = std::move(normalized);
                changed = true;
            }
        }
        // A document without a title has none: the tab is named by its address, never by the
        // title of the page before it. The title stays with the address it was given for (the
        // document that says why that address was not opened tells of none itself).
        if (title && base::trim(*title).empty() && tab->title && tab->title_url != tab->current_url) {
            tab->title.reset();
            tab->title_url.reset();
            changed = true;
        } else if (title && !base::trim(*title).empty()) {
            // For example, a tab at address A titled "One" that receives B with a blank title
            // loses "One", as its title_url is still A. A blank title arriving again for A itself
            // would leave "One" in place.
            std::string trimmed(base::trim(*title));
            tab->title_url = tab->current_url;
            if (tab->title != trimmed) {
                tab->title = trimmed;
                changed = true;
                // The pair is copied here so that the hook can be called without the lock. A
                // repeated title makes no event, nor does one for a tab without an address.
                if (for_history && records_browser_history(*tab) && tab->current_url)
                    title_event.emplace(*tab->current_url, trimmed);
            }
        }
    }
    if (changed)
        notify_tabs_changed();
    if (title_event)
        notify_title_changed(title_event->first, title_event->second);
    return true;
}

}

bool browser_update_tab_info(std::string_view id, std::optional<std::string_view> url,
    std::optional<std::string_view> title)
{
    return update_tab_info(id, std::nullopt, url, title);
}

bool browser_update_tab_info_if_token_matches(std::string_view id, std::uint64_t session, std::uint64_t generation,
    std::optional<std::string_view> url, std::optional<std::string_view> title)
{
    return update_tab_info(id, std::pair(session, generation), url, title);
}

bool browser_show_load_error_if_token_matches(std::string_view id, std::uint64_t session, std::uint64_t generation,
    std::optional<std::string_view> url, std::string_view title)
{
    // The last argument keeps the title of an error document from being reported as a title
    // change, while the tab itself still shows it.
    return update_tab_info(id, std::pair(session, generation), url, title, false);
}

void browser_forget_other_title_if_token_matches(std::string const& id, std::uint64_t session, std::uint64_t generation,
    std::string_view url)
{
    {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        auto found = tabs.find(id);
        if (found == tabs.end() || found->second.session_id != session || found->second.generation != generation)
            return;
        auto& tab = found->second;
        // A title without a recorded address counts as belonging to another page and is dropped.
        // The address is compared exactly, without trimming.
        if (!tab.title || tab.title_url == url)
            return;
        tab.title.reset();
        tab.title_url.reset();
    }
    notify_tabs_changed();
}

void browser_commit_navigation_if_token_matches(std::string const& id, std::uint64_t session,
    std::uint64_t generation, std::optional<std::string_view> url)
{
    {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        auto found = tabs.find(id);
        if (found == tabs.end() || found->second.session_id != session || found->second.generation != generation)
            return;
        auto& tab = found->second;
        auto normalized = normalize_optional_string(url);
        // The comparison must come before the move below, which empties `normalized`. A pending
        // address that differs from the committed one stays, so a newer navigation isn't lost:
        // with B pending, a commit of A sets current_url to A and keeps B.
        if (optional_equals_trimmed(tab.pending_url, normalized))
            tab.pending_url.reset();
        tab.current_url = std::move(normalized);
    }
    notify_tabs_changed();
}

std::optional<std::string> browser_pending_url_replaced(std::string const& id, std::uint64_t session,
    std::uint64_t generation, std::string_view url)
{
    auto held = lock_state();
    auto& tabs = browser_state(held).tabs;
    auto found = tabs.find(id);
    if (found == tabs.end() || found->second.session_id != session || found->second.generation != generation)
        return std::nullopt;
    // An answer means that the tab is waiting for an address other than `url`. A stale token, no
    // pending address and the same address all give none.
    auto const& pending = found->second.pending_url;
    if (!pending || base::trim(*pending) == base::trim(url))
        return std::nullopt;
    return pending;
}

void browser_clear_pending_if_token_matches(std::string const& id, std::uint64_t session, std::uint64_t generation)
{
    auto held = lock_state();
    auto& tabs = browser_state(held).tabs;
    auto found = tabs.find(id);
    // No hook is called, as the tab info handed to readers doesn't contain the pending address.
    if (found != tabs.end() && found->second.session_id == session && found->second.generation == generation)
        found->second.pending_url.reset();
}

bool browser_update_history_state(std::string_view id, bool can_go_back, bool can_go_forward)
{
    {
        auto held = lock_state();
        auto* tab = find_tab(browser_state(held), id);
        // False covers both an unknown tab and unchanged flags, so repeated reports of the same
        // state don't trigger the hook.
        if (!tab || (tab->can_go_back == can_go_back && tab->can_go_forward == can_go_forward))
            return false;
        tab->can_go_back = can_go_back;
        tab->can_go_forward = can_go_forward;
    }
    notify_tabs_changed();
    return true;
}

}
