// The sources of a pipeline. Every address a pipeline opens for itself is opened by an element
// that the media framework makes from the address (gst_element_make_from_uri): in the pipeline
// (a demuxer's segment source) or beside it (the downloader a demuxer fetches playlists and keys
// with). Sources of ours take every scheme the framework knows, at a rank above every other
// source, so that each such address comes to one of them; as it starts, it finds the rules of
// the pipeline it is part of and opens the address under them, or refuses. Outside a pipeline
// of ours it knows no rules, and refuses. Any other source that appears in a watched pipeline
// (made by its name, or registered later) is locked before it can start, and the pipeline
// fails; a demuxer that fetches by itself, past every element, is never chosen and is refused
// where it appears.

#include <velmora/media/pipeline_sources.h>

#include <velmora/base/files/file_beneath.h>

#include <gst/base/gstbasesrc.h>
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

// ---- The sources of ours ----
//
// A file source and an http source of ours, each a kind of the framework's own that judges its
// address as it starts (before anything is opened, whoever starts it: the pipeline's change of
// state, or a downstream element that activates it to pull), and a source that refuses every
// other scheme the framework knows. What reads and how is the framework's own source's.

// The types of ours, set once they are registered.
GType g_checked_file = 0;
GType g_checked_http = 0;
GType g_refusing = 0;
gboolean (*g_file_start)(GstBaseSrc*) = nullptr;
gboolean (*g_http_start)(GstBaseSrc*) = nullptr;

std::string scheme_of(std::string const& uri)
{
    gchar* raw = g_uri_parse_scheme(uri.c_str());
    std::string scheme = raw ? raw : "";
    g_free(raw);
    for (auto& c : scheme)
        c = g_ascii_tolower(c);
    return scheme;
}

std::string location_of(GstBaseSrc* source)
{
    gchar* location = nullptr;
    g_object_get(source, "location", &location, nullptr);
    std::string out = location ? location : "";
    g_free(location);
    return out;
}

// The descriptor a checked file source reads through, closed with the source or its next file.
GQuark fd_quark()
{
    static GQuark const quark = g_quark_from_static_string("velmora-source-fd");
    return quark;
}

void close_fd(gpointer data)
{
    base::OwnedFd closing(GPOINTER_TO_INT(data) - 1);
}

// Judges the source's address under the rules above it; the refusal's words when it may not
// start, which the pipeline has been told.
bool judged(GstBaseSrc* source, std::function<std::expected<void, std::string_view>(SourceRules const&)> const& judge)
{
    GstElement* top = nullptr;
    auto rules = rules_above(GST_ELEMENT(source), &top);
    std::expected<void, std::string_view> verdict = std::unexpected(REFUSED_SOURCE_TEXT);
    if (rules)
        verdict = judge(*rules);
    if (!verdict)
        post_refusal(GST_ELEMENT(source), top, verdict.error());
    if (top)
        gst_object_unref(top);
    return verdict.has_value();
}

gboolean checked_file_start(GstBaseSrc* source)
{
    bool const admitted = judged(source, [&](SourceRules const& rules) -> std::expected<void, std::string_view> {
        auto const location = location_of(source);
        if (location.empty())
            return std::unexpected(REFUSED_SOURCE_TEXT);
        if (std::ranges::find(rules.own_locations, location) != rules.own_locations.end())
            return {};
        // Started again on the file it was given before.
        if (auto held = GPOINTER_TO_INT(g_object_get_qdata(G_OBJECT(source), fd_quark())); held > 0
            && location == std::string(OWN_FD_PREFIX) + std::to_string(held - 1))
            return {};
        auto opened = open_under(rules, location);
        if (!opened)
            return std::unexpected(REFUSED_SOURCE_TEXT);
        int const fd = opened->release();
        g_object_set_qdata_full(G_OBJECT(source), fd_quark(), GINT_TO_POINTER(fd + 1), close_fd);
        auto const read_path = std::string(OWN_FD_PREFIX) + std::to_string(fd);
        g_object_set(source, "location", read_path.c_str(), nullptr);
        return {};
    });
    return admitted && g_file_start(source);
}

gboolean checked_http_start(GstBaseSrc* source)
{
    bool const admitted = judged(source, [&](SourceRules const& rules) -> std::expected<void, std::string_view> {
        auto const location = location_of(source);
        if ((scheme_of(location) != "http" && scheme_of(location) != "https") || !rules.network || !rules.network(location))
            return std::unexpected(REFUSED_ADDRESS_TEXT);
        // A redirect would lead where no rule looked.
        g_object_set(source, "automatic-redirect", FALSE, nullptr);
        return {};
    });
    return admitted && g_http_start(source);
}

gboolean refusing_start(GstBaseSrc* source)
{
    judged(source, [](SourceRules const&) -> std::expected<void, std::string_view> { return std::unexpected(REFUSED_ADDRESS_TEXT); });
    return FALSE;
}

GstFlowReturn refusing_create(GstBaseSrc*, guint64, guint, GstBuffer**)
{
    return GST_FLOW_ERROR;
}

// The schemes the refusing source takes: every one the framework knows but those of ours.
std::vector<std::string>& refused_protocols()
{
    static std::vector<std::string> protocols;
    return protocols;
}

GstURIType refusing_uri_type(GType)
{
    return GST_URI_SRC;
}

gchar const* const* refusing_protocols(GType)
{
    static std::vector<gchar const*> const list = [] {
        std::vector<gchar const*> out;
        for (auto const& protocol : refused_protocols())
            out.push_back(protocol.c_str());
        out.push_back(nullptr);
        return out;
    }();
    return list.data();
}

gchar* refusing_get_uri(GstURIHandler* handler)
{
    return g_strdup(static_cast<gchar const*>(g_object_get_data(G_OBJECT(handler), "velmora-uri")));
}

// Any address is taken: a refusal here would let the framework try the next element for it.
gboolean refusing_set_uri(GstURIHandler* handler, gchar const* uri, GError**)
{
    g_object_set_data_full(G_OBJECT(handler), "velmora-uri", g_strdup(uri), g_free);
    return TRUE;
}

void refusing_uri_handler_init(gpointer iface, gpointer)
{
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = refusing_uri_type;
    handler->get_protocols = refusing_protocols;
    handler->get_uri = refusing_get_uri;
    handler->set_uri = refusing_set_uri;
}

void refusing_class_init(gpointer klass, gpointer)
{
    auto* element_class = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "Refused source", "Source",
        "Stands for every address no rule of its pipeline admits", "brevon");
    GST_BASE_SRC_CLASS(klass)->start = refusing_start;
    GST_BASE_SRC_CLASS(klass)->create = refusing_create;
}

void file_class_init(gpointer klass, gpointer)
{
    g_file_start = GST_BASE_SRC_CLASS(g_type_class_peek_parent(klass))->start;
    GST_BASE_SRC_CLASS(klass)->start = checked_file_start;
}

void http_class_init(gpointer klass, gpointer)
{
    g_http_start = GST_BASE_SRC_CLASS(g_type_class_peek_parent(klass))->start;
    GST_BASE_SRC_CLASS(klass)->start = checked_http_start;
}

// A kind of the framework's source `factory` whose start is `class_init`'s; none without it.
GType derive(char const* factory_name, char const* type_name, GClassInitFunc class_init)
{
    GstElementFactory* factory = gst_element_factory_find(factory_name);
    if (!factory)
        return 0;
    auto* loaded = GST_ELEMENT_FACTORY(gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)));
    gst_object_unref(factory);
    if (!loaded)
        return 0;
    GType const parent = gst_element_factory_get_element_type(loaded);
    gst_object_unref(loaded);
    if (!parent || !g_type_is_a(parent, GST_TYPE_BASE_SRC))
        return 0;
    GTypeQuery query;
    g_type_query(parent, &query);
    GTypeInfo const info { static_cast<guint16>(query.class_size), nullptr, nullptr, class_init, nullptr, nullptr,
        static_cast<guint16>(query.instance_size), 0, nullptr, nullptr };
    return g_type_register_static(parent, type_name, &info, GTypeFlags(0));
}

GType refusing_type()
{
    GTypeQuery query;
    g_type_query(GST_TYPE_BASE_SRC, &query);
    GTypeInfo const info { static_cast<guint16>(query.class_size), nullptr, nullptr, refusing_class_init, nullptr, nullptr,
        static_cast<guint16>(query.instance_size), 0, nullptr, nullptr };
    GType const made = g_type_register_static(GST_TYPE_BASE_SRC, "VelmoraRefusedSource", &info, GTypeFlags(0));
    GInterfaceInfo const handler { refusing_uri_handler_init, nullptr, nullptr };
    g_type_add_interface_static(made, GST_TYPE_URI_HANDLER, &handler);
    return made;
}

bool is_ours(GstElement* element)
{
    for (GType type : { g_checked_file, g_checked_http, g_refusing })
        if (type && G_TYPE_CHECK_INSTANCE_TYPE(element, type))
            return true;
    return false;
}

// Registers our sources above every other, and sets aside the demuxers that fetch by
// themselves. Once per process.
void register_source()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The framework starts once, whoever asks first; a second start does nothing.
        if (!gst_init_check(nullptr, nullptr, nullptr))
            return;
        std::set<std::string> protocols;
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
        constexpr guint TOP = GST_RANK_PRIMARY + 1000;
        g_checked_file = derive("filesrc", "VelmoraCheckedFileSource", file_class_init);
        if (g_checked_file && gst_element_register(nullptr, "velmorafilesrc", TOP, g_checked_file))
            protocols.erase("file");
        g_checked_http = derive("souphttpsrc", "VelmoraCheckedHttpSource", http_class_init);
        if (g_checked_http && gst_element_register(nullptr, "velmorahttpsrc", TOP, g_checked_http))
            for (auto const* scheme : { "http", "https", "icy", "icyx" })
                protocols.erase(scheme);
        refused_protocols().assign(protocols.begin(), protocols.end());
        g_refusing = refusing_type();
        gst_element_register(nullptr, "velmorarefusedsrc", TOP, g_refusing);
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
    if (is_ours(element))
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
