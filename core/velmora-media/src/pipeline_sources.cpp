// The sources of a pipeline. Every address a pipeline opens for itself is opened by an element
// that the media framework makes from the address (gst_element_make_from_uri): in the pipeline
// (a demuxer's segment source) or beside it (the downloader a demuxer fetches playlists and keys
// with). Sources of ours take every scheme the framework knows, at a rank above every other
// source, so that each such address comes to one of them; as it starts, it finds the rules of
// the pipeline it is part of, or of the pipeline whose demuxer made it beside itself (asked for
// by a context the demuxer hands up), and opens the address under them, or refuses. Outside a
// pipeline of ours it knows no rules, and refuses. Any other source that appears in a watched
// pipeline (made by its name, or registered later) is locked before it can start, and the
// pipeline fails; a demuxer that fetches by itself, past every element, is never chosen and is
// refused where it appears.

#include <velmora/media/pipeline_sources.h>

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/threads/kept_past_exit.h>

#include <gst/base/gstbasesrc.h>
#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unistd.h>
#include <utility>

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

// The context a watched pipeline hands down: its rules, and its bus, where a refusal is told.
// Every element in the pipeline is given it as it is added, and a source a demuxer of it makes
// beside the pipeline (the downloader of playlists, keys and refreshes) asks for it up through
// that demuxer. It names the pipeline by neither a reference nor a weak one: its own elements
// hold it, and the pipeline ends as ever when its owner lets it go.
constexpr char const* PIPELINE_CONTEXT = "velmora.pipeline-sources";
constexpr char const* PIPELINE_FIELD = "rules";

std::shared_ptr<Shared>* shared_of(GstElement* pipeline)
{
    return static_cast<std::shared_ptr<Shared>*>(g_object_get_qdata(G_OBJECT(pipeline), rules_quark()));
}

struct PipelineTie {
    std::shared_ptr<Shared> shared;
    // A reference of its own. A message waiting on the bus holds its element, which holds this:
    // the pipeline's stop flushes the bus, and every pipeline of ours is stopped before it goes.
    GstBus* bus = nullptr;

    PipelineTie(std::shared_ptr<Shared> rules, GstBus* of)
        : shared(std::move(rules))
        , bus(of ? GST_BUS(gst_object_ref(of)) : nullptr)
    {
    }
    ~PipelineTie()
    {
        if (bus)
            gst_object_unref(bus);
    }
    PipelineTie(PipelineTie const&) = delete;
    PipelineTie& operator=(PipelineTie const&) = delete;
};

gpointer copy_tie(gpointer from)
{
    auto const* tie = static_cast<PipelineTie*>(from);
    return new PipelineTie(tie->shared, tie->bus);
}

void free_tie(gpointer tie)
{
    delete static_cast<PipelineTie*>(tie);
}

GType pipeline_tie_type()
{
    static GType const type = g_boxed_type_register_static("VelmoraPipelineTie", copy_tie, free_tie);
    return type;
}

// What a source finds above it: the rules, and the bus a refusal is told on.
struct Found {
    std::optional<SourceRules> rules;
    GstBus* bus = nullptr; // a reference of the caller's

    Found() = default;
    Found(Found&& other) noexcept
        : rules(std::move(other.rules))
        , bus(std::exchange(other.bus, nullptr))
    {
    }
    Found& operator=(Found&& other) noexcept
    {
        rules = std::move(other.rules);
        std::swap(bus, other.bus);
        return *this;
    }
    Found(Found const&) = delete;
    ~Found()
    {
        if (bus)
            gst_object_unref(bus);
    }
};

// The tie of the context `element` holds, asked for once when it has none; none when nothing
// above it answers.
Found found_by_context(GstElement* element)
{
    GstContext* context = gst_element_get_context(element, PIPELINE_CONTEXT);
    if (!context) {
        gst_element_post_message(element, gst_message_new_need_context(GST_OBJECT(element), PIPELINE_CONTEXT));
        context = gst_element_get_context(element, PIPELINE_CONTEXT);
    }
    Found found;
    if (!context)
        return found;
    if (GValue const* held = gst_structure_get_value(gst_context_get_structure(context), PIPELINE_FIELD);
        held && G_VALUE_HOLDS(held, pipeline_tie_type()))
        if (auto* tie = static_cast<PipelineTie*>(g_value_get_boxed(held)); tie && tie->shared) {
            found.rules = tie->shared->current();
            if (tie->bus)
                found.bus = GST_BUS(gst_object_ref(tie->bus));
        }
    gst_context_unref(context);
    return found;
}

// The rules of the watched pipeline `element` is part of, or was made for by an element of it;
// none otherwise.
Found rules_above(GstElement* element)
{
    GstElement* top = top_of(element);
    Found found;
    if (auto* shared = shared_of(top)) {
        found.rules = (*shared)->current();
        found.bus = gst_element_get_bus(top);
    } else if (top == element) {
        found = found_by_context(element);
    }
    gst_object_unref(top);
    return found;
}

// Fails the pipeline with the refusal's words, once, from where its owner reads them (`bus`,
// the pipeline's): an error posted by the element itself would be taken over by a demuxer above
// it, in words of the framework's own.
void post_refusal(GstElement* element, GstBus* pipeline_bus, std::string_view text)
{
    GError* error = g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED, "%.*s", int(text.size()), text.data());
    GstMessage* message = gst_message_new_error(GST_OBJECT(element), error, nullptr);
    g_error_free(error);
    GstBus* bus = pipeline_bus ? GST_BUS(gst_object_ref(pipeline_bus)) : gst_element_get_bus(element);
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
    auto found = rules_above(GST_ELEMENT(source));
    std::expected<void, std::string_view> verdict = std::unexpected(REFUSED_SOURCE_TEXT);
    if (found.rules)
        verdict = judge(*found.rules);
    if (!verdict)
        post_refusal(GST_ELEMENT(source), found.bus, verdict.error());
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

// ---- The addresses an admitted http source connects to ----
//
// The http client looks the host up again as it connects: a name that pointed at a public
// address as the rule looked might point at loopback by then. While an admitted source lives,
// every lookup of its host answers the addresses its rule looked it up at (the latest admitted
// source's, when two of one host were admitted). The process's resolver is wrapped once by one
// that answers pinned hosts itself and hands every other question to the resolver it wraps.

struct Pins {
    std::mutex mutex;
    std::uint64_t next = 0;
    // By host, lower-cased and in ASCII: each admitted source's pin, in the order they were made.
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::vector<std::string>>>> by_host;
};

// Kept past the exit: a streaming thread may still look a host up as the process's statics go.
Pins& pins()
{
    static base::KeptPastExit<Pins> made;
    return *made;
}

std::string pin_key(std::string_view host)
{
    gchar* ascii = g_hostname_to_ascii(std::string(host).c_str());
    std::string key = ascii ? ascii : std::string(host);
    g_free(ascii);
    if (key.size() >= 2 && key.front() == '[' && key.back() == ']')
        key = key.substr(1, key.size() - 2);
    if (key.ends_with('.'))
        key.pop_back();
    for (auto& c : key)
        c = g_ascii_tolower(c);
    return key;
}

struct Pin {
    std::string host;
    std::uint64_t id = 0;
};

void drop_pin(gpointer data)
{
    std::unique_ptr<Pin> pin(static_cast<Pin*>(data));
    auto& all = pins();
    std::lock_guard lock(all.mutex);
    auto found = all.by_host.find(pin->host);
    if (found == all.by_host.end())
        return;
    std::erase_if(found->second, [&](auto const& each) { return each.first == pin->id; });
    if (found->second.empty())
        all.by_host.erase(found);
}

// The pinned addresses of `host`, as the lookup asked for them; none when it is not pinned.
std::optional<GList*> pinned_addresses(char const* host, GResolverNameLookupFlags flags)
{
    auto const key = pin_key(host);
    std::vector<std::string> addresses;
    {
        auto& all = pins();
        std::lock_guard lock(all.mutex);
        auto found = all.by_host.find(key);
        if (found == all.by_host.end() || found->second.empty())
            return std::nullopt;
        addresses = found->second.back().second;
    }
    GList* list = nullptr;
    for (auto const& text : addresses) {
        GInetAddress* address = g_inet_address_new_from_string(text.c_str());
        if (!address)
            continue;
        auto const family = g_inet_address_get_family(address);
        if (((flags & G_RESOLVER_NAME_LOOKUP_FLAGS_IPV4_ONLY) && family != G_SOCKET_FAMILY_IPV4)
            || ((flags & G_RESOLVER_NAME_LOOKUP_FLAGS_IPV6_ONLY) && family != G_SOCKET_FAMILY_IPV6)) {
            g_object_unref(address);
            continue;
        }
        list = g_list_append(list, address);
    }
    return list;
}

struct PinningResolver {
    GResolver parent;
    GResolver* inner;
};
struct PinningResolverClass {
    GResolverClass parent;
};

GType pinning_resolver_type();
GResolver* inner_of(GResolver* resolver) { return reinterpret_cast<PinningResolver*>(resolver)->inner; }
GResolverClass* inner_class(GResolver* resolver) { return G_RESOLVER_GET_CLASS(inner_of(resolver)); }

GList* answer_pinned(std::optional<GList*> const& pinned, char const* host, GError** error)
{
    if (!*pinned)
        g_set_error(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "no address of %s fits the lookup", host);
    return *pinned;
}

GList* pinning_by_name_with_flags(GResolver* resolver, char const* host, GResolverNameLookupFlags flags, GCancellable* cancellable, GError** error)
{
    if (auto pinned = pinned_addresses(host, flags))
        return answer_pinned(pinned, host, error);
    return g_resolver_lookup_by_name_with_flags(inner_of(resolver), host, flags, cancellable, error);
}

GList* pinning_by_name(GResolver* resolver, char const* host, GCancellable* cancellable, GError** error)
{
    return pinning_by_name_with_flags(resolver, host, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, cancellable, error);
}

void free_addresses(gpointer list) { g_resolver_free_addresses(static_cast<GList*>(list)); }

void inner_by_name_done(GObject* inner, GAsyncResult* result, gpointer data)
{
    GTask* task = G_TASK(data);
    GError* error = nullptr;
    GList* addresses = g_resolver_lookup_by_name_with_flags_finish(G_RESOLVER(inner), result, &error);
    if (error)
        g_task_return_error(task, error);
    else
        g_task_return_pointer(task, addresses, free_addresses);
    g_object_unref(task);
}

void pinning_by_name_with_flags_async(GResolver* resolver, char const* host, GResolverNameLookupFlags flags,
    GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    if (auto pinned = pinned_addresses(host, flags)) {
        GError* error = nullptr;
        if (GList* addresses = answer_pinned(pinned, host, &error))
            g_task_return_pointer(task, addresses, free_addresses);
        else
            g_task_return_error(task, error);
        g_object_unref(task);
        return;
    }
    g_resolver_lookup_by_name_with_flags_async(inner_of(resolver), host, flags, cancellable, inner_by_name_done, task);
}

GList* pinning_by_name_finish(GResolver*, GAsyncResult* result, GError** error)
{
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

void pinning_by_name_async(GResolver* resolver, char const* host, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    pinning_by_name_with_flags_async(resolver, host, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, cancellable, callback, data);
}

// Every other question is the wrapped resolver's; its results are finished by it.
gchar* pinning_by_address(GResolver* resolver, GInetAddress* address, GCancellable* cancellable, GError** error)
{
    return inner_class(resolver)->lookup_by_address(inner_of(resolver), address, cancellable, error);
}
void pinning_by_address_async(GResolver* resolver, GInetAddress* address, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    inner_class(resolver)->lookup_by_address_async(inner_of(resolver), address, cancellable, callback, data);
}
gchar* pinning_by_address_finish(GResolver* resolver, GAsyncResult* result, GError** error)
{
    return inner_class(resolver)->lookup_by_address_finish(inner_of(resolver), result, error);
}
GList* pinning_service(GResolver* resolver, char const* name, GCancellable* cancellable, GError** error)
{
    return inner_class(resolver)->lookup_service(inner_of(resolver), name, cancellable, error);
}
void pinning_service_async(GResolver* resolver, char const* name, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    inner_class(resolver)->lookup_service_async(inner_of(resolver), name, cancellable, callback, data);
}
GList* pinning_service_finish(GResolver* resolver, GAsyncResult* result, GError** error)
{
    return inner_class(resolver)->lookup_service_finish(inner_of(resolver), result, error);
}
GList* pinning_records(GResolver* resolver, char const* name, GResolverRecordType type, GCancellable* cancellable, GError** error)
{
    return inner_class(resolver)->lookup_records(inner_of(resolver), name, type, cancellable, error);
}
void pinning_records_async(GResolver* resolver, char const* name, GResolverRecordType type, GCancellable* cancellable,
    GAsyncReadyCallback callback, gpointer data)
{
    inner_class(resolver)->lookup_records_async(inner_of(resolver), name, type, cancellable, callback, data);
}
GList* pinning_records_finish(GResolver* resolver, GAsyncResult* result, GError** error)
{
    return inner_class(resolver)->lookup_records_finish(inner_of(resolver), result, error);
}

void pinning_finalize(GObject* object)
{
    g_clear_object(&reinterpret_cast<PinningResolver*>(object)->inner);
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void pinning_class_init(gpointer klass, gpointer)
{
    G_OBJECT_CLASS(klass)->finalize = pinning_finalize;
    auto* resolver = G_RESOLVER_CLASS(klass);
    resolver->lookup_by_name = pinning_by_name;
    resolver->lookup_by_name_async = pinning_by_name_async;
    resolver->lookup_by_name_finish = pinning_by_name_finish;
    resolver->lookup_by_name_with_flags = pinning_by_name_with_flags;
    resolver->lookup_by_name_with_flags_async = pinning_by_name_with_flags_async;
    resolver->lookup_by_name_with_flags_finish = pinning_by_name_finish;
    resolver->lookup_by_address = pinning_by_address;
    resolver->lookup_by_address_async = pinning_by_address_async;
    resolver->lookup_by_address_finish = pinning_by_address_finish;
    resolver->lookup_service = pinning_service;
    resolver->lookup_service_async = pinning_service_async;
    resolver->lookup_service_finish = pinning_service_finish;
    resolver->lookup_records = pinning_records;
    resolver->lookup_records_async = pinning_records_async;
    resolver->lookup_records_finish = pinning_records_finish;
}

GType pinning_resolver_type()
{
    static GType const type = [] {
        GTypeInfo const info { sizeof(PinningResolverClass), nullptr, nullptr, pinning_class_init, nullptr, nullptr,
            sizeof(PinningResolver), 0, nullptr, nullptr };
        return g_type_register_static(G_TYPE_RESOLVER, "VelmoraPinningResolver", &info, GTypeFlags(0));
    }();
    return type;
}

// Wraps the process's resolver, once.
void install_pinning_resolver()
{
    GResolver* current = g_resolver_get_default();
    if (G_TYPE_CHECK_INSTANCE_TYPE(current, pinning_resolver_type())) {
        g_object_unref(current);
        return;
    }
    auto* made = reinterpret_cast<PinningResolver*>(g_object_new(pinning_resolver_type(), nullptr));
    made->inner = current;
    g_resolver_set_default(G_RESOLVER(made));
    g_object_unref(made);
}

// Pins the source's host to `addresses` for as long as it lives or until its next start.
void pin_source(GstBaseSrc* source, std::string const& location, std::vector<std::string> addresses)
{
    static GQuark const quark = g_quark_from_static_string("velmora-source-pin");
    GUri* uri = g_uri_parse(location.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) {
        g_object_set_qdata(G_OBJECT(source), quark, nullptr);
        return;
    }
    char const* host = g_uri_get_host(uri);
    auto pin = std::make_unique<Pin>(Pin { pin_key(host ? host : ""), 0 });
    g_uri_unref(uri);
    if (pin->host.empty() || addresses.empty()) {
        g_object_set_qdata(G_OBJECT(source), quark, nullptr);
        return;
    }
    {
        auto& all = pins();
        std::lock_guard lock(all.mutex);
        pin->id = ++all.next;
        all.by_host[pin->host].emplace_back(pin->id, std::move(addresses));
    }
    g_object_set_qdata_full(G_OBJECT(source), quark, pin.release(), drop_pin);
}

gboolean checked_http_start(GstBaseSrc* source)
{
    bool const admitted = judged(source, [&](SourceRules const& rules) -> std::expected<void, std::string_view> {
        auto const location = location_of(source);
        if (scheme_of(location) != "http" && scheme_of(location) != "https")
            return std::unexpected(REFUSED_ADDRESS_TEXT);
        auto addresses = rules.network ? rules.network(location) : std::nullopt;
        if (!addresses)
            return std::unexpected(REFUSED_ADDRESS_TEXT);
        pin_source(source, location, std::move(*addresses));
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

// The http client's session, which the framework's sources share through the pipeline. Each
// source of ours keeps one of its own, made and ended with it, so that a source beside the
// pipeline leaves nothing of its own in the pipeline's keeping. (The framework's session object
// leaves 32 bytes of the object system's data behind as its last reference goes; ended with its
// source, that is told as the session's own, in the framework's module, not as the pipeline's.)
constexpr std::string_view HTTP_SESSION_CONTEXT = "gst.soup.session";
gboolean (*g_http_post_message)(GstElement*, GstMessage*) = nullptr;
void (*g_http_set_context)(GstElement*, GstContext*) = nullptr;

bool names_http_session(GstMessage* message)
{
    char const* type = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_NEED_CONTEXT)
        gst_message_parse_context_type(message, &type);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_HAVE_CONTEXT) {
        GstContext* context = nullptr;
        gst_message_parse_have_context(message, &context);
        if (context) {
            bool const session = gst_context_get_context_type(context) == HTTP_SESSION_CONTEXT;
            gst_context_unref(context);
            return session;
        }
    }
    return type && type == HTTP_SESSION_CONTEXT;
}

gboolean checked_http_post_message(GstElement* element, GstMessage* message)
{
    if (names_http_session(message)) {
        gst_message_unref(message);
        return FALSE;
    }
    return g_http_post_message(element, message);
}

void checked_http_set_context(GstElement* element, GstContext* context)
{
    if (gst_context_get_context_type(context) != HTTP_SESSION_CONTEXT)
        g_http_set_context(element, context);
}

void http_class_init(gpointer klass, gpointer)
{
    g_http_start = GST_BASE_SRC_CLASS(g_type_class_peek_parent(klass))->start;
    GST_BASE_SRC_CLASS(klass)->start = checked_http_start;
    auto* parent = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    g_http_post_message = parent->post_message;
    g_http_set_context = parent->set_context;
    GST_ELEMENT_CLASS(klass)->post_message = checked_http_post_message;
    GST_ELEMENT_CLASS(klass)->set_context = checked_http_set_context;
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
        install_pinning_resolver();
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
    GstBus* bus = gst_element_get_bus(pipeline);
    post_refusal(element, bus, REFUSED_ADDRESS_TEXT);
    if (bus)
        gst_object_unref(bus);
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
    GstBus* bus = gst_element_get_bus(pipeline);
    PipelineTie tie(shared, bus);
    if (bus)
        gst_object_unref(bus);
    GstContext* context = gst_context_new(PIPELINE_CONTEXT, TRUE);
    gst_structure_set(gst_context_writable_structure(context), PIPELINE_FIELD, pipeline_tie_type(), &tie, nullptr);
    gst_element_set_context(pipeline, context);
    gst_context_unref(context);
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
