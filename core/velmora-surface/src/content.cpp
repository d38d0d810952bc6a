/*
 * Derives the default title, icon and capabilities from what a surface shows, and converts
 * content, icons and presentations from JSON, with icons also written back. Content and icons are
 * tagged objects: the tag is read first and selects which fields are expected. These two build a
 * local value and hand it over only once all fields were accepted, so a failed decode leaves the
 * caller's object as it was.
 */
#include <velmora/surface/content.h>

#include <velmora/base/try.h>

#include <nlohmann/json.hpp>

namespace velmora::surface {

// Only native content has this identity: the capability plus an optional instance key, which tells
// several surfaces of one capability apart.
std::optional<std::pair<std::string, std::optional<std::string>>> SurfaceContent::native_identity() const
{
    if (auto const* native = std::get_if<NativeContent>(&value))
        return std::pair { native->capability, native->instance_key };
    return std::nullopt;
}

SurfacePresentation SurfacePresentation::for_content(SurfaceContent const& content)
{
    // Starts from an empty presentation and fills in what the kind of content offers. The custom
    // title is left alone here, so for_content supplies only the automatic one.
    SurfacePresentation presentation;
    std::visit(
        [&](auto const& kind) {
            using T = std::decay_t<decltype(kind)>;
            // An app's surface starts with neither close nor rename allowed; a caller that wants
            // it closable must change that afterwards.
            if constexpr (std::is_same_v<T, NyappContent>) {
                presentation.automatic_title = kind.app_id;
                presentation.icon = SurfaceIcon::provider_asset("nyapp", kind.app_id);
                presentation.capabilities = { false, false };
            } else if constexpr (std::is_same_v<T, PageContent>) {
                // A page is titled with its path and gets no icon of its own here.
                presentation.automatic_title = kind.path;
                presentation.capabilities = { true, false };
            } else if constexpr (std::is_same_v<T, BrowserContent>) {
                presentation.automatic_title = kind.initial_url;
                presentation.icon = SurfaceIcon::built_in("browser");
                presentation.capabilities = { true, false };
            } else {
                // The last branch is native content, whose capability name serves both as title
                // and as the name of the built-in icon. A new kind of content would land here too
                // unless it gets a branch above.
                presentation.automatic_title = kind.capability;
                presentation.icon = SurfaceIcon::built_in(kind.capability);
                presentation.capabilities = { true, false };
            }
        },
        content.value);
    return presentation;
}

json::Result decode(json::Value const& value, SurfaceContent& out)
{
    json::TaggedReader choice(value, "kind", "internally tagged enum SurfaceContent");
    // The tag comes back as its position in this list, and the cases below rely on that order:
    // "browser" is 2. Inserting a name in the middle would shift the cases after it.
    auto tag = choice.tag({ "nyapp", "page", "browser", "native" });
    VELMORA_TRY_VOID(tag);
    switch (*tag) {
    case 0: {
        NyappContent content;
        auto fields = choice.fields("struct variant SurfaceContent::Nyapp");
        fields.required("appId", content.app_id);
        fields.optional("path", content.path);
        // Fields are collected first and errors show up in finish(), so the content must not be
        // used before this check.
        if (auto done = fields.finish(); !done)
            return done;
        out.value = std::move(content);
        return {};
    }
    case 1: {
        PageContent content;
        auto fields = choice.fields("struct variant SurfaceContent::Page");
        fields.required("appId", content.app_id);
        fields.required("path", content.path);
        if (auto done = fields.finish(); !done)
            return done;
        out.value = std::move(content);
        return {};
    }
    case 2: {
        BrowserContent content;
        auto fields = choice.fields("struct variant SurfaceContent::Browser");
        fields.required("initialUrl", content.initial_url);
        // This flag later decides whether web_url gives the surface an address at all.
        fields.defaulted("reuseByUrl", content.reuse_by_url);
        if (auto done = fields.finish(); !done)
            return done;
        out.value = std::move(content);
        return {};
    }
    // Stands for position 3, "native", the only name left once the three cases above are ruled
    // out.
    default: {
        NativeContent content;
        auto fields = choice.fields("struct variant SurfaceContent::Native");
        fields.required("capability", content.capability);
        fields.optional("instanceKey", content.instance_key);
        if (auto done = fields.finish(); !done)
            return done;
        out.value = std::move(content);
        return {};
    }
    }
}

json::Result decode(json::Value const& value, SurfaceIcon& out)
{
    json::TaggedReader choice(value, "source", "internally tagged enum SurfaceIcon");
    auto tag = choice.tag({ "builtIn", "resource", "providerAsset" });
    VELMORA_TRY_VOID(tag);
    SurfaceIcon icon;
    // The cast needs the tag list in the same order as SurfaceIcon::Source; reordering either one
    // alone would give icons the wrong source.
    icon.source = static_cast<SurfaceIcon::Source>(*tag);
    if (*tag == 0) {
        auto fields = choice.fields("struct variant SurfaceIcon::BuiltIn");
        fields.required("name", icon.first);
        if (auto done = fields.finish(); !done)
            return done;
    } else if (*tag == 1) {
        auto fields = choice.fields("struct variant SurfaceIcon::Resource");
        fields.required("uri", icon.first);
        if (auto done = fields.finish(); !done)
            return done;
    } else {
        // Only this source uses both strings, provider in first and key in second. The other two
        // put their name or uri in first and leave second untouched.
        auto fields = choice.fields("struct variant SurfaceIcon::ProviderAsset");
        fields.required("provider", icon.first);
        fields.required("key", icon.second);
        if (auto done = fields.finish(); !done)
            return done;
    }
    out = std::move(icon);
    return {};
}

// Fields are read straight into out, so its content should be relied on only when the result is a
// success.
json::Result decode(json::Value const& value, SurfaceCapabilities& out)
{
    json::RecordReader record(value, "struct SurfaceCapabilities");
    record.required("close", out.close);
    record.required("rename", out.rename);
    return record.finish();
}

json::Result decode(json::Value const& value, SurfacePresentation& out)
{
    json::RecordReader record(value, "struct SurfacePresentation");
    record.optional("automaticTitle", out.automatic_title);
    record.optional("customTitle", out.custom_title);
    record.optional("icon", out.icon);
    // Titles and icon may be left out, but capabilities must be present.
    record.required("capabilities", out.capabilities);
    return record.finish();
}

// The counterpart of the icon's decode: tags and field names must match those read there. A
// provider asset with first "nyapp" and second "a1" becomes source "providerAsset", provider
// "nyapp", key "a1".
json::Value to_json(SurfaceIcon const& icon)
{
    json::Value object = json::Value::object();
    switch (icon.source) {
    case SurfaceIcon::Source::BuiltIn:
        object["source"] = "builtIn";
        object["name"] = icon.first;
        break;
    case SurfaceIcon::Source::Resource:
        object["source"] = "resource";
        object["uri"] = icon.first;
        break;
    case SurfaceIcon::Source::ProviderAsset:
        object["source"] = "providerAsset";
        object["provider"] = icon.first;
        object["key"] = icon.second;
        break;
    }
    return object;
}

}
