/*
 * Shows images and videos as a row of pages the user can step through: JSON props are laid over
 * the earlier config, a SwiperSurface makes one page per item, and events go out through a sink.
 * m_current ties it together, since frames are placed around it, its page is the one told to play,
 * and autoplay counts from it. Commands and autoplay move it through go_to(), which sends "change"
 * and then "transitionend", while an index arriving in the props moves it in update() without
 * either event. Delayed callbacks hold a weak reference to m_alive and do nothing after the
 * component is destroyed.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/nyapp/media/media_swiper.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>

namespace velmora::ui::nyapp {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Text that is blank throughout gives an empty string. For " ab " the first kept position is 1 and
// the last is 2, so two characters are copied.
std::string trim(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1));
}

std::string lower(std::string_view text)
{
    std::string out(text);
    out = base::to_ascii_lower(out);
    return out;
}

// Integers are taken from a number with its fraction cut off.
std::optional<std::int64_t> integer_of(json const& value)
{
    if (!value.is_number())
        return std::nullopt;
    // An unsigned value above INT64_MAX would turn negative in the cast, so it is capped first.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX))
                                          : value.get<std::int64_t>();
    double const d = value.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    // Converting a double outside the range of the integer type is undefined, hence the clamp. 2.9
    // gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(std::clamp(std::trunc(d), -9.2e18, 9.2e18));
}

// An entry without a known type or a non-blank src gives nothing and is skipped by the caller. An
// optional field of the wrong type is merely ignored and does not cost the entry.
std::optional<MediaSwiperItem> parse_item(json const& entry, std::size_t position)
{
    if (!entry.is_object())
        return std::nullopt;
    auto type = entry.find("type");
    if (type == entry.end() || !type->is_string())
        return std::nullopt;
    MediaSwiperItem item;
    if (*type == "image")
        item.kind = MediaSwiperItem::Kind::Image;
    else if (*type == "video")
        item.kind = MediaSwiperItem::Kind::Video;
    else
        return std::nullopt;
    auto src = entry.find("src");
    if (src == entry.end() || !src->is_string())
        return std::nullopt;
    item.src = trim(src->get_ref<std::string const&>());
    if (item.src.empty())
        return std::nullopt;
    // An item without an id gets one from its type, src and place in the incoming array: a video
    // "a.mp4" at place 2 becomes "video:a.mp4:2". Moving such an item therefore changes its id,
    // and update() no longer recognises it.
    if (auto id = entry.find("id"); id != entry.end() && id->is_string())
        item.id = id->get<std::string>();
    else
        item.id = type->get<std::string>() + ":" + item.src + ":" + std::to_string(position);
    if (auto poster = entry.find("poster"); poster != entry.end() && poster->is_string())
        item.poster = poster->get<std::string>();
    if (auto controls = entry.find("controls"); controls != entry.end() && controls->is_boolean())
        item.controls = controls->get<bool>();
    if (auto muted = entry.find("muted"); muted != entry.end() && muted->is_boolean())
        item.muted = muted->get<bool>();
    return item;
}

std::optional<SwiperColour> colour_from_hex(std::string_view text)
{
    // The leading hexadecimal digits make the value; the length of the whole text its layout.
    std::uint64_t value = 0;
    std::size_t digits = 0;
    std::size_t at = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && std::isxdigit(static_cast<unsigned char>(text[2])))
        at = 2;
    for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
        auto const nibble = static_cast<unsigned>(base::hex_digit_value(text[at]));
        // Saturates instead of letting high digits fall out at the top.
        value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | nibble;
    }
    if (digits == 0)
        return std::nullopt;
    auto byte = [&](int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; };
    // Eight characters carry alpha in the last two, so "FF880080" has an alpha of 128/255, about
    // 0.5. Six characters are opaque: "FF8800" gives red 1, green about 0.53, blue 0 and alpha 1.
    if (text.size() == 8)
        return SwiperColour { byte(24), byte(16), byte(8), byte(0) };
    if (text.size() == 6)
        return SwiperColour { byte(16), byte(8), byte(0), 1.0 };
    return std::nullopt;
}

constexpr std::array<std::string_view, 6> KNOWN_ERRORS { "not_found", "network", "decode", "unsupported_format", "permission_denied", "unknown" };

}

std::string_view media_object_fit_name(MediaObjectFit fit)
{
    switch (fit) {
    case MediaObjectFit::Cover:
        return "cover";
    case MediaObjectFit::Contain:
        return "contain";
    case MediaObjectFit::Fill:
        return "fill";
    case MediaObjectFit::Fit:
        return "fit";
    }
    // Reached only with a value outside the enum.
    return "cover";
}

// Text after "#" is read as hexadecimal only. Anything else is tried as a colour name in any
// letter case and then as bare digits, so "FF0000" works without the "#". Unreadable text gives
// nothing, and parse() then keeps the colour it had.
std::optional<SwiperColour> swiper_colour_from_hex_or_name(std::string_view given)
{
    auto const text = trim(given);
    if (text.empty())
        return std::nullopt;
    if (text.front() == '#')
        return colour_from_hex(std::string_view(text).substr(1));
    auto const name = lower(text);
    if (name == "white")
        return SwiperColour { 1, 1, 1, 1 };
    if (name == "black")
        return SwiperColour { 0, 0, 0, 1 };
    if (name == "red")
        return SwiperColour { 1, 0, 0, 1 };
    if (name == "green")
        return SwiperColour { 0, 1, 0, 1 };
    if (name == "blue")
        return SwiperColour { 0, 0, 1, 1 };
    if (name == "clear" || name == "transparent")
        return SwiperColour { 0, 0, 0, 0 };
    return colour_from_hex(text);
}

json MediaSwiperItem::to_payload() const
{
    json out { { "id", id }, { "type", kind == Kind::Video ? "video" : "image" }, { "src", src } };
    // Fields that were not given are left out, so the receiver can tell "not set" from false.
    if (poster)
        out["poster"] = *poster;
    if (controls)
        out["controls"] = *controls;
    if (muted)
        out["muted"] = *muted;
    return out;
}

// Lays the props over the previous config. A key that is missing or has a value of the wrong type
// keeps its earlier setting, so the page may send just what changed.
MediaSwiperConfig MediaSwiperConfig::parse(json const& props, MediaSwiperConfig const& previous)
{
    MediaSwiperConfig config = previous;
    if (!props.is_object())
        return config;
    auto has = [&](char const* key) -> json const* {
        auto it = props.find(key);
        return it == props.end() ? nullptr : &*it;
    };
    // The list is replaced as a whole, never merged. Unusable entries are dropped, so later
    // indexes count accepted items only, while parse_item() is given the place in the incoming
    // array.
    if (auto const* items = has("items"); items && items->is_array()) {
        config.items.clear();
        for (std::size_t p = 0; p < items->size(); ++p)
            if (auto item = parse_item((*items)[p], p))
                config.items.push_back(std::move(*item));
    }
    if (auto const* index = has("index")) {
        // Null hands the position back to the component, which then stays where it is. The range
        // is not checked here, because update() clamps the index against the new list.
        if (index->is_null())
            config.index.reset();
        else if (auto value = integer_of(*index))
            config.index = *value;
    }
    if (auto const* value = has("initialIndex"))
        if (auto n = integer_of(*value))
            config.initial_index = *n;
    if (auto const* value = has("loop"); value && value->is_boolean())
        config.loop = value->get<bool>();
    if (auto const* value = has("autoplay"); value && value->is_boolean())
        config.autoplay = value->get<bool>();
    if (auto const* value = has("interval"))
        if (auto n = integer_of(*value))
            config.interval = std::max<std::int64_t>(*n, 500);
    if (auto const* value = has("animationDuration"))
        if (auto n = integer_of(*value))
            config.animation_duration = std::max<std::int64_t>(*n, 0);
    if (auto const* value = has("animation"); value && (*value == "none" || *value == "slide"))
        config.animation = value->get<std::string>();
    if (auto const* value = has("direction"); value && (*value == "vertical" || *value == "horizontal"))
        config.direction = value->get<std::string>();
    if (auto const* value = has("contentRotate"))
        if (auto n = integer_of(*value))
            config.rotate = *n == 0 || *n == 90 || *n == 180 || *n == 270 ? static_cast<int>(*n) : 0;
    if (auto const* value = has("objectFit"); value && value->is_string()) {
        auto const name = lower(value->get_ref<std::string const&>());
        // A name that matches none of these leaves the earlier fit in place.
        for (auto fit : { MediaObjectFit::Cover, MediaObjectFit::Contain, MediaObjectFit::Fill, MediaObjectFit::Fit })
            if (name == media_object_fit_name(fit))
                config.object_fit = fit;
    }
    if (auto const* value = has("controls"); value && value->is_boolean())
        config.controls = value->get<bool>();
    if (auto const* value = has("muted"); value && value->is_boolean())
        config.muted = value->get<bool>();
    if (auto const* dots = has("dots")) {
        if (dots->is_boolean()) {
            config.dots_enabled = dots->get<bool>();
        } else if (dots->is_object()) {
            // An object switches the dots on even when it is empty, and each of its colours is
            // replaced on its own.
            config.dots_enabled = true;
            if (auto it = dots->find("color"); it != dots->end() && it->is_string())
                if (auto colour = swiper_colour_from_hex_or_name(it->get_ref<std::string const&>()))
                    config.dots_color = *colour;
            if (auto it = dots->find("activeColor"); it != dots->end() && it->is_string())
                if (auto colour = swiper_colour_from_hex_or_name(it->get_ref<std::string const&>()))
                    config.dots_active_color = *colour;
        }
    }
    if (auto const* peek = has("peek")) {
        // A single number sets both sides, an object sets either side separately, and null clears
        // both. Negative sizes count as 0.
        if (peek->is_number()) {
            config.peek_previous = config.peek_next = std::max(peek->get<double>(), 0.0);
        } else if (peek->is_object()) {
            if (auto it = peek->find("previous"); it != peek->end() && it->is_number())
                config.peek_previous = std::max(it->get<double>(), 0.0);
            if (auto it = peek->find("next"); it != peek->end() && it->is_number())
                config.peek_next = std::max(it->get<double>(), 0.0);
        } else if (peek->is_null()) {
            config.peek_previous = config.peek_next = 0;
        }
    }
    return config;
}

// The item's own setting wins; the swiper's applies only where the item says nothing.
bool swiper_effective_controls(MediaSwiperItem const& item, MediaSwiperConfig const& config)
{
    return item.controls.value_or(config.controls);
}

bool swiper_effective_muted(MediaSwiperItem const& item, MediaSwiperConfig const& config) { return item.muted.value_or(config.muted); }

// Joins the values that shape a page into one text, so a change in any of them changes the key,
// while autoplay or interval do not. An image "a" from "p.jpg" at index 0 with controls, unmuted
// and unrotated gives "0|a|image|p.jpg||true|false|cover|0". A missing poster and an empty one
// look the same here.
std::string swiper_render_key(std::int64_t index, MediaSwiperItem const& item, MediaSwiperConfig const& config)
{
    auto flag = [](bool on) { return on ? std::string("true") : std::string("false"); };
    return std::to_string(index) + "|" + item.id + "|" + (item.kind == MediaSwiperItem::Kind::Video ? "video" : "image") + "|" + item.src
        + "|" + item.poster.value_or("") + "|" + flag(swiper_effective_controls(item, config)) + "|"
        + flag(swiper_effective_muted(item, config)) + "|" + std::string(media_object_fit_name(config.object_fit)) + "|"
        + std::to_string(config.rotate);
}

// Limits the codes a page can receive to the known list: "NETWORK" becomes "network", while
// "load_failed" becomes "unknown".
std::string swiper_error_code(std::string_view code)
{
    auto const lowered = lower(code);
    return std::ranges::find(KNOWN_ERRORS, lowered) != KNOWN_ERRORS.end() ? lowered : std::string("unknown");
}

// Translates a video player's report into a swiper event. Only "ended" and "error" have a
// counterpart; other reports give nothing.
std::optional<std::pair<std::string, json>> swiper_player_event(json const& report)
{
    if (!report.is_object())
        return std::nullopt;
    auto name = report.find("event");
    if (name == report.end() || !name->is_string())
        return std::nullopt;
    if (*name == "ended")
        return std::pair { std::string("videoended"), json::object() };
    if (*name != "error")
        return std::nullopt;
    // These stand when the report has no detail object or its fields are not strings.
    std::string code = "unknown";
    std::string message = "video error";
    if (auto detail = report.find("detail"); detail != report.end() && detail->is_object()) {
        if (auto it = detail->find("code"); it != detail->end() && it->is_string())
            code = it->get<std::string>();
        if (auto it = detail->find("message"); it != detail->end() && it->is_string())
            message = it->get<std::string>();
    }
    return std::pair { std::string("error"), json { { "code", swiper_error_code(code) }, { "message", message } } };
}

MediaSwiperComponent::MediaSwiperComponent(std::string id, json const& initial_props, ComponentEventSink sink,
    std::unique_ptr<SwiperSurface> surface, std::shared_ptr<Scheduler> scheduler)
    : m_id(std::move(id))
    , m_sink(std::move(sink))
    , m_surface(std::move(surface))
    , m_scheduler(std::move(scheduler))
{
    // Runs against the default config, so the first pages are made before mount() is called. The
    // surface is used unchecked and must not be null, whereas an empty sink or a null scheduler is
    // tolerated.
    update(initial_props);
}

MediaSwiperComponent::~MediaSwiperComponent()
{
    *m_alive = false;
    m_autoplay.reset();
    m_transitions.clear();
    for (auto& [index, page] : m_pages)
        page->detach();
}

void MediaSwiperComponent::mount() { m_surface->mount(); }

void MediaSwiperComponent::set_corner_radius(double radius) { m_surface->set_corner_radius(radius); }

void MediaSwiperComponent::set_visible(bool visible) { m_surface->set_visible(visible); }

void MediaSwiperComponent::set_frame(ComponentRect const& frame)
{
    if (!(frame == m_frame)) {
        m_frame = frame;
        m_surface->set_frame(frame);
    }
    // Page frames are relative to their host, so a frame that only moves needs no new layout.
    std::pair const size { frame.width, frame.height };
    if (size != m_last_size) {
        m_last_size = size;
        relayout(false);
    }
}

// An unchanged item list keeps its pages and passes them the new config; a changed list rebuilds
// them all and then chooses which item is current.
void MediaSwiperComponent::update(json const& props)
{
    auto const count_before = static_cast<std::int64_t>(m_config.items.size());
    // Copied before m_config is replaced, because its id is needed to find the same item in the
    // new list.
    std::optional<MediaSwiperItem> previous_item;
    if (m_current >= 0 && m_current < count_before)
        previous_item = m_config.items[static_cast<std::size_t>(m_current)];
    auto const old_peek_previous = m_config.peek_previous;
    auto const old_peek_next = m_config.peek_next;
    auto const old_direction = m_config.direction;
    auto next = MediaSwiperConfig::parse(props, m_config);
    bool const same_items = next.items == m_config.items;
    // Tracked only for an unchanged list, since the other path always lays out again.
    bool const layout_changed = same_items
        && (next.peek_previous != old_peek_previous || next.peek_next != old_peek_next || next.direction != old_direction);
    m_config = std::move(next);
    auto const count = static_cast<std::int64_t>(m_config.items.size());
    // With three items, 7 becomes 2 and -1 becomes 0. An empty list gives 0, so m_current may name
    // a page that does not exist.
    auto clamp = [&](std::int64_t index) { return count == 0 ? std::int64_t(0) : std::clamp<std::int64_t>(index, 0, count - 1); };

    if (same_items) {
        for (auto& [index, page] : m_pages)
            page->apply_config(m_config);
        if (layout_changed) {
            relayout(false);
            refresh_dots();
        }
        // With no index in the config the current page stays, and only the autoplay wait starts
        // again with whatever interval now applies.
        if (!m_config.index) {
            schedule_autoplay();
            return;
        }
        auto const target = clamp(*m_config.index);
        if (target == m_current) {
            schedule_autoplay();
            return;
        }
        m_current = target;
    } else {
        if (m_config.index) {
            m_current = clamp(*m_config.index);
        } else {
            // Keeps the viewer on the same item when the list changes: on "b" in a, b, c, a new
            // list c, a, b gives index 2. If that item is gone, the initial index decides.
            std::optional<std::int64_t> kept;
            if (previous_item && count > 0)
                for (std::int64_t i = 0; i < count; ++i)
                    if (m_config.items[static_cast<std::size_t>(i)].id == previous_item->id) {
                        kept = i;
                        break;
                    }
            m_current = kept ? *kept : clamp(m_config.initial_index);
        }
        rebuild_pages();
    }
    relayout(false);
    refresh_dots();
    refresh_playback();
    schedule_autoplay();
}

// Detaches the old pages before any new one is made, then fills m_pages by item index.
void MediaSwiperComponent::rebuild_pages()
{
    for (auto& [index, page] : m_pages)
        page->detach();
    m_pages.clear();
    for (std::size_t i = 0; i < m_config.items.size(); ++i) {
        std::weak_ptr<bool> alive = m_alive;
        auto page = m_surface->make_page(static_cast<std::int64_t>(i), m_config.items[i], m_config,
            [this, alive](std::string const& name, json detail) {
                if (alive.lock())
                    emit(name, std::move(detail));
            });
        // A page the surface did not make leaves a gap in m_pages, so a lookup has to go by index
        // and allow for a miss.
        if (!page)
            continue;
        page->bind();
        m_pages[static_cast<std::int64_t>(i)] = std::move(page);
    }
}

void MediaSwiperComponent::relayout(bool animated)
{
    auto const [width, height] = m_surface->page_host_size();
    // Nothing can be placed until the host has a size; set_frame() lays out again when the size
    // changes.
    if (width <= 0 || height <= 0)
        return;
    bool const vertical = m_config.vertical();
    double const main = vertical ? height : width;
    double const cross = vertical ? width : height;
    // A step is one page's length along the direction of travel, at least 1. With a width of 400
    // and peeks of 20 and 30 it is 350: the current page starts at 20, the next at 370 with 30 of
    // it in view, and the previous at -330 with its last 20 in view.
    double const step = std::max(main - m_config.peek_previous - m_config.peek_next, 1.0);
    for (auto& [index, page] : m_pages) {
        double const offset = static_cast<double>(index - m_current) * step + m_config.peek_previous;
        // Later items lie to the right, or below.
        page->set_frame(vertical ? ComponentRect { 0, offset, cross, step } : ComponentRect { offset, 0, step, cross }, animated);
    }
}

void MediaSwiperComponent::refresh_dots()
{
    auto const count = m_config.items.size();
    // A single item needs no dots, so the surface is given a count of 0, just as when dots are
    // switched off.
    m_surface->show_dots(m_config.dots_enabled && count > 1 ? count : 0, static_cast<std::size_t>(m_current), m_config);
}

// Tells the current page to play and every other page with a player to leave. Pages without a
// player are passed over.
void MediaSwiperComponent::refresh_playback()
{
    for (auto& [index, page] : m_pages) {
        if (!page->has_player())
            continue;
        if (index == m_current)
            page->play();
        else
            page->leave();
    }
}

// Replaces any earlier timer, so each move or update gives the current item a full interval. The
// timer fires once, and the go_to() it leads to arms the next.
void MediaSwiperComponent::schedule_autoplay()
{
    m_autoplay.reset();
    auto const count = static_cast<std::int64_t>(m_config.items.size());
    // Without looping, no timer is set on the last item, as there is nowhere left to go.
    if (!m_config.autoplay || count < 2 || !(m_config.loop || m_current < count - 1) || !m_scheduler)
        return;
    // The lower limit is repeated here because a default interval has not passed through parse().
    auto const delay = std::max(std::chrono::milliseconds(m_config.interval), std::chrono::milliseconds(500));
    std::weak_ptr<bool> alive = m_alive;
    m_autoplay = m_scheduler->after(delay, [this, alive] {
        if (alive.lock())
            go_by(1, "autoplay");
    });
}

// With four items, a step of 1 from index 3 wraps to 0 when looping, and a step of -1 from 0 wraps
// to 3. Without looping the position stays and "endreached" is sent, for a step back from the
// first item as well.
void MediaSwiperComponent::go_by(std::int64_t delta, std::string const& source)
{
    auto const count = static_cast<std::int64_t>(m_config.items.size());
    if (count == 0)
        return;
    auto const target = m_current + delta;
    bool const animated = m_config.animation != "none";
    if (target >= 0 && target < count) {
        go_to(target, source, animated);
        // Autoplay sets no timer on the last item, so the step past the end would never come; the
        // end is therefore told on arrival. With animation this goes out before "transitionend".
        if (source == "autoplay" && !m_config.loop && target == count - 1)
            emit("endreached", json { { "index", target }, { "item", item_payload(target) }, { "source", source } });
        return;
    }
    if (m_config.loop && count > 1) {
        go_to(delta <= 0 ? count - 1 : 0, source, animated);
        return;
    }
    emit("endreached", json { { "index", m_current }, { "item", item_payload(m_current) }, { "source", source } });
    if (source == "autoplay")
        m_autoplay.reset();
}

void MediaSwiperComponent::go_to(std::int64_t target, std::string const& source, bool animated)
{
    // A move to the page already shown sends no event and leaves the autoplay timer running. The
    // target is not checked against the list, so callers must pass a valid index.
    if (target == m_current)
        return;
    auto const previous = m_current;
    m_current = target;
    // Marks this move as the latest, also when it is not animated, so an older transition still
    // under way will not touch playback.
    auto const generation = ++m_transition_generation;
    json const detail { { "index", target }, { "previousIndex", previous }, { "item", item_payload(target) }, { "source", source } };
    emit("change", detail);
    relayout(animated);
    if (animated && m_scheduler) {
        // Even a duration of 0 waits 50 ms before the end of the transition is told.
        auto const delay = std::max(std::chrono::milliseconds(m_config.animation_duration), std::chrono::milliseconds(50));
        std::weak_ptr<bool> alive = m_alive;
        // Every move ends with its own "transitionend"; only the latest refreshes playback.
        m_transitions.push_back(m_scheduler->after(delay, [this, alive, detail, generation] {
            if (!alive.lock())
                return;
            emit("transitionend", detail);
            // On a quick move from 0 to 1 to 2, the callback for 1 finds a newer generation and
            // leaves playback alone; the one for 2 starts page 2.
            if (generation == m_transition_generation) {
                refresh_playback();
                m_transitions.clear();
            }
        }));
    } else {
        // With no animation or no scheduler there is nothing to wait for, so the end follows at
        // once.
        emit("transitionend", detail);
        refresh_playback();
    }
    refresh_dots();
    schedule_autoplay();
}

void MediaSwiperComponent::handle_command(std::string const& name, std::optional<json> const& params)
{
    if (name == "next") {
        go_by(1, "api");
    } else if (name == "previous") {
        go_by(-1, "api");
    } else if (name == "goToIndex") {
        if (!params || !params->contains("index"))
            return;
        auto index = integer_of((*params)["index"]);
        auto const count = static_cast<std::int64_t>(m_config.items.size());
        // An index outside the list is ignored here, not clamped as one from the props would be.
        if (index && *index >= 0 && *index < count)
            go_to(*index, "api", m_config.animation != "none");
    }
}

void MediaSwiperComponent::focus()
{
    // The lookup may miss when the list is empty or the surface made no page for this item.
    if (auto it = m_pages.find(m_current); it != m_pages.end())
        it->second->on_visible();
}

void MediaSwiperComponent::blur()
{
    if (auto it = m_pages.find(m_current); it != m_pages.end() && it->second->has_player())
        it->second->pause();
}

void MediaSwiperComponent::unmount()
{
    m_autoplay.reset();
    // The pages came from the surface, so they are detached and dropped before it is unmounted.
    for (auto& [index, page] : m_pages)
        page->detach();
    m_pages.clear();
    m_surface->unmount();
}

// Wraps an event as an object with "event" and "detail", the same shape swiper_player_event()
// reads. Without a sink the event is dropped.
void MediaSwiperComponent::emit(std::string const& name, json detail)
{
    if (m_sink)
        m_sink(json { { "event", name }, { "detail", std::move(detail) } });
}

json MediaSwiperComponent::item_payload(std::int64_t index) const
{
    // An index with no item gives an empty object instead of reading outside the list.
    if (index < 0 || index >= static_cast<std::int64_t>(m_config.items.size()))
        return json::object();
    return m_config.items[static_cast<std::size_t>(index)].to_payload();
}

}
