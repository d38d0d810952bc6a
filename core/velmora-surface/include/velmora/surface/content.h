#pragma once

// What a surface shows and how it is titled, iconed and handled by the user. Plain values:
// copied freely, never shared between surfaces.

#include <velmora/json/decode.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmora::surface {

struct NyappContent {
    std::string app_id;
    std::optional<std::string> path;
    friend bool operator==(NyappContent const&, NyappContent const&) = default;
};
struct PageContent {
    std::string app_id;
    std::string path;
    friend bool operator==(PageContent const&, PageContent const&) = default;
};
struct BrowserContent {
    std::string initial_url;
    bool reuse_by_url = true;
    friend bool operator==(BrowserContent const&, BrowserContent const&) = default;
};
struct NativeContent {
    std::string capability;
    std::optional<std::string> instance_key;
    friend bool operator==(NativeContent const&, NativeContent const&) = default;
};

// Tagged by "kind": "nyapp", "page", "browser", "native" (in this order).
struct SurfaceContent {
    std::variant<NyappContent, PageContent, BrowserContent, NativeContent> value;

    static SurfaceContent nyapp(std::string app_id, std::optional<std::string> path = std::nullopt)
    {
        return { NyappContent { std::move(app_id), std::move(path) } };
    }
    static SurfaceContent page(std::string app_id, std::string path) { return { PageContent { std::move(app_id), std::move(path) } }; }
    static SurfaceContent browser(std::string url, bool reuse_by_url = true) { return { BrowserContent { std::move(url), reuse_by_url } }; }
    static SurfaceContent native(std::string capability, std::optional<std::string> instance_key = std::nullopt)
    {
        return { NativeContent { std::move(capability), std::move(instance_key) } };
    }

    bool is_native() const { return std::holds_alternative<NativeContent>(value); }
    // (capability, instance key) of native content; none for the other kinds.
    std::optional<std::pair<std::string, std::optional<std::string>>> native_identity() const;

    friend bool operator==(SurfaceContent const&, SurfaceContent const&) = default;
};

// Tagged by "source": "builtIn" {name}, "resource" {uri}, "providerAsset" {provider, key}.
struct SurfaceIcon {
    enum class Source : unsigned char { BuiltIn, Resource, ProviderAsset };
    Source source = Source::BuiltIn;
    std::string first;  // name, uri or provider
    std::string second; // key of a provider asset

    static SurfaceIcon built_in(std::string name) { return { Source::BuiltIn, std::move(name), {} }; }
    static SurfaceIcon resource(std::string uri) { return { Source::Resource, std::move(uri), {} }; }
    static SurfaceIcon provider_asset(std::string provider, std::string key)
    {
        return { Source::ProviderAsset, std::move(provider), std::move(key) };
    }
    friend bool operator==(SurfaceIcon const&, SurfaceIcon const&) = default;
};

struct SurfaceCapabilities {
    bool close = false;
    bool rename = false;
    friend bool operator==(SurfaceCapabilities const&, SurfaceCapabilities const&) = default;
};

struct SurfacePresentation {
    std::optional<std::string> automatic_title;
    std::optional<std::string> custom_title;
    std::optional<SurfaceIcon> icon;
    SurfaceCapabilities capabilities;

    // The presentation a surface gets when its opener supplies none.
    static SurfacePresentation for_content(SurfaceContent const& content);
    // The custom title, else the automatic one.
    std::optional<std::string> title() const { return custom_title ? custom_title : automatic_title; }

    friend bool operator==(SurfacePresentation const&, SurfacePresentation const&) = default;
};

json::Result decode(json::Value const& value, SurfaceContent& out);
json::Result decode(json::Value const& value, SurfaceIcon& out);
json::Result decode(json::Value const& value, SurfaceCapabilities& out);
json::Result decode(json::Value const& value, SurfacePresentation& out);
// "source" first, then the variant's keys.
json::Value to_json(SurfaceIcon const& icon);

}
