// The sources of a pipeline. Every address a pipeline opens for itself is opened by an element
// that the media framework makes from the address (gst_element_make_from_uri): in the pipeline
// (a demuxer's segment source) or beside it (the downloader a demuxer fetches playlists and keys
// with). One element of ours takes every scheme the framework knows, at a rank above every other
// source, so that each such address comes to it; when it starts, it finds the rules of the
// pipeline it is part of and opens the address under them, with a source of its own making
// inside it, or refuses. Outside a pipeline of ours it knows no rules, and refuses. Any other
// source that appears in a watched pipeline (made by its name, or registered later) is locked
// before it can start, and the pipeline fails; a demuxer that fetches by itself, past every
// element, is never chosen and is refused where it appears.

#include <velmora/media/pipeline_sources.h>

#include <velmora/base/files/file_beneath.h>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <unistd.h>

namespace velmora::media {

struct PipelineSources::Shared {
    std::mutex mutex;
    std::optional<SourceRules> rules;

    std::optional<SourceRules> current()
    {
        std::lock_guard lock(mutex);
        return rules;
    }
};

namespace {

using Shared = PipelineSources::Shared;
namespace stdfs = std::filesystem;

constexpr std::string_view OWN_FD_PREFIX = "/proc/self/fd/";

// The adaptive demuxers that fetch through elements made from the address.
constexpr std::string_view FETCHING_THROUGH_ELEMENTS[] { "hlsdemux", "dashdemux", "mssdemux" };

GQuark rules_quark()
{
    static GQuark const quark = g_quark_from_static_string("velmora-pipeline-sources");
    return quark;
}

// Marks an element made inside our source, which the watch lets be.
GQuark made_quark()
{
    static GQuark const quark = g_quark_from_static_string("velmora-source-made");
    return quark;
}

void delete_shared(gpointer data)
{
    delete static_cast<std::shared_ptr<Shared>*>(data);
}

GstElement* top_of(GstElement* element)
{
    GstElement* top = GST_ELEMENT(gst_object_ref(element));
    while (GstObject* parent = gst_object_get_parent(GST_OBJECT(top))) {
        gst_object_unref(top);
        top = GST_ELEMENT(parent);
    }
    return top;
}

// The rules of the watched pipeline `element` is part of; none outside one.
std::optional<SourceRules> rules_above(GstElement* element, GstElement** top_out)
{
    GstElement* top = top_of(element);
    std::optional<SourceRules> rules;
    if (auto* shared = static_cast<std::shared_ptr<Shared>*>(g_object_get_qdata(G_OBJECT(top), rules_quark())))
        rules = (*shared)->current();
    if (top_out && rules)
        *top_out = top;
    else
        gst_object_unref(top);
    return rules;
}

// Fails the pipeline with the refusal's words, once, from where its owner reads them: an error
// posted by the element itself would be taken over by a demuxer above it.
void post_refusal(GstElement* element, GstElement* top, std::string_view text)
{
    GError* error = g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED, "%.*s", int(text.size()), text.data());
    GstMessage* message = gst_message_new_error(GST_OBJECT(element), error, nullptr);
    g_error_free(error);
    GstBus* bus = top ? gst_element_get_bus(top) : gst_element_get_bus(element);
    if (bus) {
        gst_bus_post(bus, message);
        gst_object_unref(bus);
    } else {
        gst_message_unref(message);
    }
}

bool is_web_scheme(std::string const& scheme)
{
    return scheme == "http" || scheme == "https";
}

// The file `path` names under the rules, opened; none when it may not be read.
std::optional<base::OwnedFd> open_under(SourceRules const& rules, std::string const& path)
{
    if (rules.file_root.empty())
        return std::nullopt;
    stdfs::path relative;
    if (path.starts_with(OWN_FD_PREFIX)) {
        // An item named relative to the top file resolves against the descriptor's path it is
        // read by; it is taken beneath the top file's folder, never as another descriptor.
        relative = path.substr(OWN_FD_PREFIX.size());
    } else {
        auto const normal = stdfs::path(path).lexically_normal();
        auto const root = rules.file_root.lexically_normal();
        auto const [root_end, normal_at] = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
        if (root_end != root.end() && !(std::next(root_end) == root.end() && root_end->empty()))
            return std::nullopt;
        for (auto part = normal_at; part != normal.end(); ++part)
            relative /= *part;
    }
    if (relative.empty() || relative.is_absolute())
        return std::nullopt;
    auto opened = base::open_file_beneath(rules.file_root, relative);
    if (!opened)
        return std::nullopt;
    return std::move(*opened);
}

// ---- The source of ours, for every scheme ----

struct VelmoraSource {
    GstBin parent;
    GstPad* ghost;
    gchar* uri;
    GstElement* inner;
    int fd; // what the inner file source reads, by its /proc path
};

struct VelmoraSourceClass {
    GstBinClass parent_class;
};

std::vector<std::string>& known_protocols()
{
    static std::vector<std::string> protocols;
    return protocols;
}

GType velmora_source_get_type();
#define VELMORA_SOURCE(obj) (reinterpret_cast<VelmoraSource*>(obj))

GstURIType source_uri_type(GType)
{
    return GST_URI_SRC;
}

gchar const* const* source_protocols(GType)
{
    static std::vector<gchar const*> const list = [] {
        std::vector<gchar const*> out;
        for (auto const& protocol : known_protocols())
            out.push_back(protocol.c_str());
        out.push_back(nullptr);
        return out;
    }();
    return list.data();
}

gchar* source_get_uri(GstURIHandler* handler)
{
    auto* self = VELMORA_SOURCE(handler);
    GST_OBJECT_LOCK(self);
    gchar* uri = g_strdup(self->uri);
    GST_OBJECT_UNLOCK(self);
    return uri;
}

// Any address is taken here and judged when the source starts: a refusal at this step would
// let the framework try the next element for the address.
gboolean source_set_uri(GstURIHandler* handler, gchar const* uri, GError**)
{
    auto* self = VELMORA_SOURCE(handler);
    GST_OBJECT_LOCK(self);
    g_free(self->uri);
    self->uri = g_strdup(uri);
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

void source_uri_handler_init(gpointer iface, gpointer)
{
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = source_uri_type;
    handler->get_protocols = source_protocols;
    handler->get_uri = source_get_uri;
    handler->set_uri = source_set_uri;
}

void drop_inner(VelmoraSource* self)
{
    if (self->inner) {
        gst_ghost_pad_set_target(GST_GHOST_PAD(self->ghost), nullptr);
        gst_element_set_state(self->inner, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(self), self->inner);
        self->inner = nullptr;
    }
    if (self->fd >= 0) {
        base::OwnedFd closing(self->fd);
        self->fd = -1;
    }
}

// The inner source for the address under the rules, or the refusal's words.
std::expected<GstElement*, std::string_view> make_inner(VelmoraSource* self, SourceRules const& rules, std::string const& uri)
{
    gchar* raw_scheme = g_uri_parse_scheme(uri.c_str());
    std::string scheme = raw_scheme ? raw_scheme : "";
    g_free(raw_scheme);
    for (auto& c : scheme)
        c = g_ascii_tolower(c);
    if (scheme == "file") {
        gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        std::string const local = path ? path : "";
        g_free(path);
        if (local.empty())
            return std::unexpected(REFUSED_SOURCE_TEXT);
        std::string read_path;
        if (std::ranges::find(rules.own_locations, local) != rules.own_locations.end()) {
            read_path = local;
        } else {
            auto opened = open_under(rules, local);
            if (!opened)
                return std::unexpected(REFUSED_SOURCE_TEXT);
            self->fd = opened->release();
            read_path = std::string(OWN_FD_PREFIX) + std::to_string(self->fd);
        }
        GstElement* inner = gst_element_factory_make("filesrc", nullptr);
        if (!inner)
            return std::unexpected(REFUSED_SOURCE_TEXT);
        g_object_set(inner, "location", read_path.c_str(), nullptr);
        return inner;
    }
    if (is_web_scheme(scheme)) {
        if (!rules.network || !rules.network(uri))
            return std::unexpected(REFUSED_ADDRESS_TEXT);
        GstElement* inner = gst_element_factory_make("souphttpsrc", nullptr);
        if (!inner)
            return std::unexpected(REFUSED_ADDRESS_TEXT);
        // A redirect would lead where no rule looked.
        g_object_set(inner, "location", uri.c_str(), "automatic-redirect", FALSE, nullptr);
        return inner;
    }
    return std::unexpected(REFUSED_ADDRESS_TEXT);
}

GstElementClass* source_parent_class = nullptr;

GstStateChangeReturn source_change_state(GstElement* element, GstStateChange transition)
{
    auto* self = VELMORA_SOURCE(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        drop_inner(self);
        GST_OBJECT_LOCK(self);
        std::string const uri = self->uri ? self->uri : "";
        GST_OBJECT_UNLOCK(self);
        GstElement* top = nullptr;
        auto rules = rules_above(element, &top);
        std::expected<GstElement*, std::string_view> inner = std::unexpected(REFUSED_SOURCE_TEXT);
        if (rules)
            inner = make_inner(self, *rules, uri);
        if (!inner) {
            post_refusal(element, top, inner.error());
            if (top)
                gst_object_unref(top);
            drop_inner(self);
            return GST_STATE_CHANGE_FAILURE;
        }
        if (top)
            gst_object_unref(top);
        g_object_set_qdata(G_OBJECT(*inner), made_quark(), GINT_TO_POINTER(1));
        self->inner = *inner;
        gst_bin_add(GST_BIN(self), self->inner);
        GstPad* pad = gst_element_get_static_pad(self->inner, "src");
        gst_ghost_pad_set_target(GST_GHOST_PAD(self->ghost), pad);
        if (pad)
            gst_object_unref(pad);
    }
    GstStateChangeReturn result = source_parent_class->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY || transition == GST_STATE_CHANGE_READY_TO_NULL)
        drop_inner(self);
    return result;
}

void source_finalize(GObject* object)
{
    auto* self = VELMORA_SOURCE(object);
    g_free(self->uri);
    if (self->fd >= 0)
        ::close(self->fd);
    G_OBJECT_CLASS(source_parent_class)->finalize(object);
}

void source_class_init(gpointer klass, gpointer)
{
    source_parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = source_finalize;
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = source_change_state;
    static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "Checked source", "Source",
        "Opens an address under the rules of its pipeline", "brevon");
}

void source_init(GTypeInstance* instance, gpointer)
{
    auto* self = VELMORA_SOURCE(instance);
    self->uri = nullptr;
    self->inner = nullptr;
    self->fd = -1;
    self->ghost = gst_ghost_pad_new_no_target("src", GST_PAD_SRC);
    gst_element_add_pad(GST_ELEMENT(self), self->ghost);
    GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

GType velmora_source_get_type()
{
    static GType const type = [] {
        GTypeInfo const info {
            sizeof(VelmoraSourceClass), nullptr, nullptr, source_class_init, nullptr, nullptr,
            sizeof(VelmoraSource), 0, source_init, nullptr,
        };
        GType const made = g_type_register_static(GST_TYPE_BIN, "VelmoraCheckedSource", &info, GTypeFlags(0));
        GInterfaceInfo const handler { source_uri_handler_init, nullptr, nullptr };
        g_type_add_interface_static(made, GST_TYPE_URI_HANDLER, &handler);
        return made;
    }();
    return type;
}

// Registers our source above every other for every scheme the framework knows, and sets aside
// the demuxers that fetch by themselves. Once per process.
void register_source()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The framework starts once, whoever asks first; a second start does nothing.
        if (!gst_init_check(nullptr, nullptr, nullptr))
            return;
        std::set<std::string> protocols { "file", "http", "https" };
        GList* factories = gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY);
        for (GList* item = factories; item; item = item->next) {
            auto* factory = GST_ELEMENT_FACTORY(item->data);
            if (gst_element_factory_get_uri_type(factory) == GST_URI_SRC)
                for (auto const* const* each = gst_element_factory_get_uri_protocols(factory); each && *each; ++each)
                    protocols.insert(*each);
            char const* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
            std::string_view const name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
            if (klass && std::string_view(klass).find("Adaptive") != std::string_view::npos
                && std::ranges::find(FETCHING_THROUGH_ELEMENTS, name) == std::end(FETCHING_THROUGH_ELEMENTS))
                gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_NONE);
        }
        gst_plugin_feature_list_free(factories);
        known_protocols().assign(protocols.begin(), protocols.end());
        gst_element_register(nullptr, "velmorasource", GST_RANK_PRIMARY + 1000, velmora_source_get_type());
    });
}

// ---- The watch over what a pipeline adds ----

bool fetches_by_itself(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory)
        return false;
    char const* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    std::string_view const name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    return klass && std::string_view(klass).find("Adaptive") != std::string_view::npos
        && std::ranges::find(FETCHING_THROUGH_ELEMENTS, name) == std::end(FETCHING_THROUGH_ELEMENTS);
}

bool opens_by_itself(GstElement* element)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(element, velmora_source_get_type()) || g_object_get_qdata(G_OBJECT(element), made_quark()))
        return false;
    if (GST_IS_BIN(element))
        return false;
    if (GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SOURCE))
        return true;
    if (GST_IS_URI_HANDLER(element) && gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) == GST_URI_SRC)
        return true;
    return fetches_by_itself(element);
}

// A source or fetching element that is not ours never starts: it is kept from every state change
// its bins make, given nothing to open, and the pipeline fails.
void refuse_element(GstElement* pipeline, GstElement* element)
{
    gst_element_set_locked_state(element, TRUE);
    if (GParamSpec* location = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "location");
        location && location->value_type == G_TYPE_STRING && (location->flags & G_PARAM_WRITABLE))
        g_object_set(element, "location", nullptr, nullptr);
    post_refusal(element, pipeline, REFUSED_ADDRESS_TEXT);
}

void on_deep_element_added(GstBin* pipeline, GstBin*, GstElement* element, gpointer)
{
    if (opens_by_itself(element))
        refuse_element(GST_ELEMENT(pipeline), element);
}

void watch_bin(GstElement* pipeline, std::shared_ptr<Shared> const& shared)
{
    if (g_object_get_qdata(G_OBJECT(pipeline), rules_quark()))
        return;
    g_object_set_qdata_full(G_OBJECT(pipeline), rules_quark(), new std::shared_ptr<Shared>(shared), delete_shared);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(on_deep_element_added), nullptr);
}

void on_discoverer_source(GstDiscoverer*, GstElement* source, gpointer data)
{
    auto const& shared = *static_cast<std::shared_ptr<Shared>*>(data);
    GstElement* top = top_of(source);
    watch_bin(top, shared);
    if (opens_by_itself(source))
        refuse_element(top, source);
    gst_object_unref(top);
}

}

SourceRules rules_for_file(std::filesystem::path const& path, std::string own_location, NetworkRule network)
{
    SourceRules rules;
    rules.own_locations.push_back(std::move(own_location));
    rules.file_root = path.parent_path();
    rules.network = std::move(network);
    return rules;
}

PipelineSources::PipelineSources()
    : m_shared(std::make_shared<Shared>())
{
    register_source();
}

PipelineSources::~PipelineSources() = default;

void PipelineSources::watch(GstElement* pipeline)
{
    watch_bin(pipeline, m_shared);
}

void PipelineSources::watch(GstDiscoverer* discoverer)
{
    g_signal_connect_data(discoverer, "source-setup", G_CALLBACK(on_discoverer_source), new std::shared_ptr<Shared>(m_shared),
        [](gpointer data, GClosure*) { delete_shared(data); }, GConnectFlags(0));
}

void PipelineSources::set_rules(SourceRules rules)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->rules = std::move(rules);
}

}
