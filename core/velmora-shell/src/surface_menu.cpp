/*
 * Builds the menu of a surface and converts its actions between enums, words and JSON.
 * nyapp_menu_parts supplies the items special to a nyapp, and compose_surface_menu_parts joins
 * such parts with the switcher's own items in a fixed order of sections. A chosen action comes
 * back as a SurfaceMenuIntent, whose revision lets the receiver refuse one made from an outdated
 * menu. The word tables serve both directions, and a word's position in its table is used as the
 * enum value.
 */
#include <velmora/shell/surface_menu.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace velmora::shell {

namespace {

// The position of each word in these tables must equal the value of its enumerator, since the code
// casts between the two without a lookup. A word inserted in the middle would shift the meaning of
// those after it.
constexpr std::array<std::string_view, 5> OWNERS { "information", "switcher", "nyapp", "browser", "external" };
constexpr std::array<std::string_view, 6> BUILTIN { "rename", "resetTitle", "close", "closeApp", "closeOthers", "closeAfter" };
constexpr std::array<std::string_view, 6> NYAPP { "pin", "unpin", "openInSide", "restart", "cleanCacheRestart", "uninstall" };
// Shares words with NYAPP at other positions: openInSide is 3 here and 2 there. An index means
// nothing until the owner is known.
constexpr std::array<std::string_view, 4> BROWSER { "pin", "unpin", "copyLink", "openInSide" };
constexpr std::array<std::string_view, 5> SECTIONS { "content", "management", "placement", "lifecycle", "removal" };

template<class E, std::size_t N>
json::Result decode_named(json::Value const& value, E& out, std::array<std::string_view, N> const& names)
{
    // An error returns from here, before out is written.
    auto index = VELMORA_TRY(json::decode_variant(value, std::span(names.begin(), names.size())));
    out = static_cast<E>(index);
    return {};
}

// These wrappers bind one table each, so that they can be passed as the field decoder to
// fields.required.
json::Result decode_builtin(json::Value const& value, SurfaceMenuBuiltinAction& out) { return decode_named(value, out, BUILTIN); }
json::Result decode_nyapp(json::Value const& value, NyappSurfaceMenuAction& out) { return decode_named(value, out, NYAPP); }
json::Result decode_browser(json::Value const& value, BrowserSurfaceMenuAction& out) { return decode_named(value, out, BROWSER); }

// Label and icon are left unset, so the action itself is all that tells the receiver what the item
// is.
SurfaceMenuItem builtin_item(SurfaceMenuBuiltinAction action, SurfaceMenuRole role)
{
    return SurfaceMenuItem { SurfaceMenuAction::of(action), std::nullopt, std::nullopt, true, role };
}

SurfaceMenuItem nyapp_item(NyappSurfaceMenuAction action, SurfaceMenuRole role = SurfaceMenuRole::Normal)
{
    return SurfaceMenuItem { SurfaceMenuAction::of(action), std::nullopt, std::nullopt, true, role };
}

}

// Each overload sets the owner and the one matching field; the other fields keep their defaults.
// Readers must therefore look at owner before they read an action field.
SurfaceMenuAction SurfaceMenuAction::of(SurfaceMenuBuiltinAction action)
{
    SurfaceMenuAction a;
    a.owner = Owner::Switcher;
    a.switcher = action;
    return a;
}

SurfaceMenuAction SurfaceMenuAction::of(NyappSurfaceMenuAction action)
{
    SurfaceMenuAction a;
    a.owner = Owner::Nyapp;
    a.nyapp = action;
    return a;
}

SurfaceMenuAction SurfaceMenuAction::of(BrowserSurfaceMenuAction action)
{
    SurfaceMenuAction a;
    a.owner = Owner::Browser;
    a.browser = action;
    return a;
}

// An external action has no enum value. It is identified by namespace, generation and id together.
SurfaceMenuAction SurfaceMenuAction::external(std::string ns, std::uint64_t generation, std::string action_id)
{
    SurfaceMenuAction a;
    a.owner = Owner::External;
    a.ns = std::move(ns);
    a.generation = generation;
    a.action_id = std::move(action_id);
    return a;
}

SurfaceMenuContext SurfaceMenuContext::with_rows(std::vector<MainRow> const& rows) const
{
    auto at = std::ranges::find_if(rows, [&](MainRow const& row) { return row.id == surface_id; });
    // A surface that is not among the rows keeps the flags it already had.
    if (at == rows.end())
        return *this;
    SurfaceMenuContext next = *this;
    // Take rows a (closable), b and c (not closable), with b as the surface: close_others is true
    // because of a, and close_after is false because c cannot be closed.
    next.close_others = std::ranges::any_of(rows, [&](MainRow const& row) { return row.id != surface_id && row.closable; });
    // at + 1 is valid because at is not the end here. For the last row the range is empty and the
    // result is false.
    next.close_after = std::any_of(at + 1, rows.end(), [](MainRow const& row) { return row.closable; });
    return next;
}

SurfaceMenuSnapshot compose_surface_menu_parts(SurfaceMenuContext const& context, SurfaceMenuParts const& parts)
{
    SurfaceMenuSnapshot snapshot { context.revision, context.surface_id, {} };
    // Empty groups are dropped here, so callers can pass them freely and the menu has no section
    // without items.
    auto const add = [&](SurfaceMenuSectionKind kind, std::vector<SurfaceMenuItem> items) {
        if (!items.empty())
            snapshot.sections.push_back({ kind, std::move(items) });
    };
    // Each group becomes a section of its own, so several Content sections can follow one another.
    for (auto const& group : parts.content)
        add(SurfaceMenuSectionKind::Content, group);
    std::vector<SurfaceMenuItem> management;
    // A reset is offered only within this branch: an overridden title on a surface that cannot be
    // renamed gets neither item.
    if (context.renameable) {
        management.push_back(builtin_item(SurfaceMenuBuiltinAction::Rename, SurfaceMenuRole::Normal));
        if (context.title_overridden)
            management.push_back(builtin_item(SurfaceMenuBuiltinAction::ResetTitle, SurfaceMenuRole::Normal));
    }
    add(SurfaceMenuSectionKind::Management, std::move(management));
    add(SurfaceMenuSectionKind::Placement, parts.placement);
    std::vector<SurfaceMenuItem> lifecycle;
    // CloseApp takes the place of Close; the two do not appear together. The two items after it do
    // not depend on closable, so a surface that must stay open can still offer to close others.
    if (context.closable)
        lifecycle.push_back(builtin_item(
            parts.close_app ? SurfaceMenuBuiltinAction::CloseApp : SurfaceMenuBuiltinAction::Close, SurfaceMenuRole::Destructive));
    if (context.close_others)
        lifecycle.push_back(builtin_item(SurfaceMenuBuiltinAction::CloseOthers, SurfaceMenuRole::Destructive));
    if (context.close_after)
        lifecycle.push_back(builtin_item(SurfaceMenuBuiltinAction::CloseAfter, SurfaceMenuRole::Destructive));
    add(SurfaceMenuSectionKind::Lifecycle, std::move(lifecycle));
    add(SurfaceMenuSectionKind::Removal, parts.removal);
    return snapshot;
}

SurfaceMenuParts nyapp_menu_parts(NyappMenuFacts const& facts)
{
    SurfaceMenuParts parts;
    // The listing name comes first and the app id stands in when it is blank. Name "Notes",
    // version "1.2" and release type " Draft " give "Notes · 1.2 [DRAFT]".
    std::string label(base::trim(facts.listing_name));
    if (label.empty())
        label = facts.app_id;
    auto version = base::trim(facts.version);
    if (!version.empty())
        label += " · " + std::string(version);
    if (base::to_ascii_lower(base::trim(facts.release_type)) == "draft")
        label += " [DRAFT]";
    // The one item built with false in its fourth field. It is there to be read, and
    // dispatch_provider_surface_menu_intent does not act on its owner.
    parts.content.push_back({ SurfaceMenuItem { SurfaceMenuAction::information(), label, std::nullopt, false, SurfaceMenuRole::Normal } });
    // The home app gets no pin item here and no side or uninstall item below. The dispatcher also
    // turns down pin, unpin and uninstall for it.
    if (!facts.is_home)
        parts.content.push_back({ nyapp_item(facts.pinned ? NyappSurfaceMenuAction::Unpin : NyappSurfaceMenuAction::Pin) });
    std::vector<SurfaceMenuItem> published;
    for (std::size_t i = 0; i < facts.actions.size(); ++i) {
        auto const& action = facts.actions[i];
        std::optional<std::string> icon;
        // A blank icon counts as none; any other is passed on as given, without trimming.
        if (action.icon && !base::trim(*action.icon).empty())
            icon = action.icon;
        // The id is the action's position as text, "0" for the first. It has meaning only together
        // with actions_generation, since another list may hold a different action at that
        // position.
        published.push_back(SurfaceMenuItem { SurfaceMenuAction::external(facts.app_id, facts.actions_generation, std::to_string(i)),
            action.label, std::move(icon), true, SurfaceMenuRole::Normal });
    }
    // May be empty when the app publishes no actions; compose_surface_menu_parts then leaves the
    // section out.
    parts.content.push_back(std::move(published));
    parts.content.push_back({ nyapp_item(NyappSurfaceMenuAction::Restart), nyapp_item(NyappSurfaceMenuAction::CleanCacheRestart) });
    if (!facts.is_home) {
        parts.placement.push_back(nyapp_item(NyappSurfaceMenuAction::OpenInSide));
        parts.removal.push_back(nyapp_item(NyappSurfaceMenuAction::Uninstall, SurfaceMenuRole::Destructive));
    }
    return parts;
}

json::Result decode(json::Value const& value, SurfaceMenuAction& out)
{
    json::TaggedReader choice(value, "owner", "internally tagged enum SurfaceMenuAction");
    auto tag = VELMORA_TRY(choice.tag(std::span(OWNERS.begin(), OWNERS.size())));
    // Decoded into a local and moved to out only at the end, so a failure leaves the caller's
    // action unchanged.
    SurfaceMenuAction action;
    action.owner = static_cast<SurfaceMenuAction::Owner>(tag);
    json::Result result;
    switch (action.owner) {
    case SurfaceMenuAction::Owner::Information: {
        auto fields = choice.fields("struct variant SurfaceMenuAction::Information");
        // Errors from the required calls are not looked at one by one; finish reports them, so it
        // has to come after the last field of each variant.
        result = fields.finish();
        break;
    }
    case SurfaceMenuAction::Owner::Switcher: {
        auto fields = choice.fields("struct variant SurfaceMenuAction::Switcher");
        fields.required("action", action.switcher, decode_builtin);
        result = fields.finish();
        break;
    }
    case SurfaceMenuAction::Owner::Nyapp: {
        auto fields = choice.fields("struct variant SurfaceMenuAction::Nyapp");
        fields.required("action", action.nyapp, decode_nyapp);
        result = fields.finish();
        break;
    }
    case SurfaceMenuAction::Owner::Browser: {
        auto fields = choice.fields("struct variant SurfaceMenuAction::Browser");
        fields.required("action", action.browser, decode_browser);
        result = fields.finish();
        break;
    }
    case SurfaceMenuAction::Owner::External: {
        auto fields = choice.fields("struct variant SurfaceMenuAction::External");
        // The JSON keys differ from the member names here (namespace for ns, actionId for
        // action_id) and must match those written by to_json.
        fields.required("namespace", action.ns);
        fields.required("generation", action.generation);
        fields.required("actionId", action.action_id);
        result = fields.finish();
        break;
    }
    }
    if (!result)
        return result;
    out = std::move(action);
    return {};
}

// Unlike the action decoder, this one reads straight into out, so after a failure out may be
// partly filled and must not be used. Only value may be absent.
json::Result decode(json::Value const& value, SurfaceMenuIntent& out)
{
    json::RecordReader record(value, "struct SurfaceMenuIntent");
    record.required("revision", out.revision);
    record.required("surfaceId", out.surface_id);
    record.required("action", out.action);
    record.optional("value", out.value);
    return record.finish();
}

// The index is not checked, so owner must be one of the declared enumerators. The same holds for
// action_word and section_word.
std::string_view owner_word(SurfaceMenuAction::Owner owner) { return OWNERS[static_cast<std::size_t>(owner)]; }

std::optional<std::string_view> action_word(SurfaceMenuAction const& action)
{
    switch (action.owner) {
    case SurfaceMenuAction::Owner::Switcher:
        return BUILTIN[static_cast<std::size_t>(action.switcher)];
    case SurfaceMenuAction::Owner::Nyapp:
        return NYAPP[static_cast<std::size_t>(action.nyapp)];
    case SurfaceMenuAction::Owner::Browser:
        return BROWSER[static_cast<std::size_t>(action.browser)];
    // Information has no action, and an external one is named by its id instead of a table word,
    // so both give nullopt.
    case SurfaceMenuAction::Owner::Information:
    case SurfaceMenuAction::Owner::External:
        break;
    }
    return std::nullopt;
}

std::string_view section_word(SurfaceMenuSectionKind kind) { return SECTIONS[static_cast<std::size_t>(kind)]; }

namespace {

template<class E, std::size_t N>
std::optional<E> named(std::optional<std::string_view> word, std::array<std::string_view, N> const& names)
{
    // A missing word and an unknown word both end up at names.end(), so the caller sees nullopt
    // for either. A match gives its position: "unpin" in NYAPP becomes value 1.
    auto found = word ? std::ranges::find(names, *word) : names.end();
    if (found == names.end())
        return std::nullopt;
    return static_cast<E>(found - names.begin());
}

}

// The reverse of owner_word and action_word, for callers that hold the parts as separate values.
// Arguments that do not belong to the owner are ignored: owner "nyapp" with action "pin" gives a
// plain Pin even if a generation is passed too.
std::optional<SurfaceMenuAction> action_of_words(std::string_view owner, std::optional<std::string_view> action,
    std::optional<std::string> ns, std::optional<std::uint64_t> generation, std::optional<std::string> action_id)
{
    auto const kind = named<SurfaceMenuAction::Owner>(owner, OWNERS);
    if (!kind)
        return std::nullopt;
    SurfaceMenuAction out;
    out.owner = *kind;
    switch (*kind) {
    case SurfaceMenuAction::Owner::Information:
        return out;
    case SurfaceMenuAction::Owner::Switcher: {
        auto const builtin = named<SurfaceMenuBuiltinAction>(action, BUILTIN);
        return builtin ? std::optional(SurfaceMenuAction::of(*builtin)) : std::nullopt;
    }
    case SurfaceMenuAction::Owner::Nyapp: {
        auto const own = named<NyappSurfaceMenuAction>(action, NYAPP);
        return own ? std::optional(SurfaceMenuAction::of(*own)) : std::nullopt;
    }
    case SurfaceMenuAction::Owner::Browser: {
        auto const browser = named<BrowserSurfaceMenuAction>(action, BROWSER);
        return browser ? std::optional(SurfaceMenuAction::of(*browser)) : std::nullopt;
    }
    case SurfaceMenuAction::Owner::External:
        break;
    }
    // Only presence is tested, so generation 0 and an empty string are accepted. Any of the three
    // missing gives nullopt.
    if (!ns || !generation || !action_id)
        return std::nullopt;
    return SurfaceMenuAction::external(std::move(*ns), *generation, std::move(*action_id));
}

// Writes the shape that decode reads: owner first, then only the fields of that owner. A nyapp
// restart becomes owner "nyapp" with action "restart", while an information action has just its
// owner.
json::Value to_json(SurfaceMenuAction const& action)
{
    json::Value object = json::Value::object();
    object["owner"] = OWNERS[static_cast<std::size_t>(action.owner)];
    switch (action.owner) {
    case SurfaceMenuAction::Owner::Information:
        break;
    case SurfaceMenuAction::Owner::Switcher:
        object["action"] = BUILTIN[static_cast<std::size_t>(action.switcher)];
        break;
    case SurfaceMenuAction::Owner::Nyapp:
        object["action"] = NYAPP[static_cast<std::size_t>(action.nyapp)];
        break;
    case SurfaceMenuAction::Owner::Browser:
        object["action"] = BROWSER[static_cast<std::size_t>(action.browser)];
        break;
    case SurfaceMenuAction::Owner::External:
        object["namespace"] = action.ns;
        object["generation"] = action.generation;
        object["actionId"] = action.action_id;
        break;
    }
    return object;
}

}
