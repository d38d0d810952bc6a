#pragma once

// What a media pipeline may open. A pipeline opens more than the address it is given: a
// playlist's items, segments, keys and the playlists it names are opened by sources that the
// pipeline's demuxers make for themselves, on streaming threads. Each of those sources is judged
// by the rules of the pipeline's top address before it can start: a file only when it is a
// regular file beneath the top file's folder (read through a descriptor opened here, so that no
// open or read can wait on a FIFO, a terminal or a device), an http(s) address only when the
// network rules admit it, anything else never. A refused source never starts, and the pipeline
// fails with one error, the same whether what it named is there or not.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _GstElement;
using GstElement = struct _GstElement;
struct _GstDiscoverer;
using GstDiscoverer = struct _GstDiscoverer;

namespace velmora::media {

// The words of a refused file or address.
inline constexpr std::string_view REFUSED_SOURCE_TEXT = "the media source is not a file this mini-app may read";
inline constexpr std::string_view REFUSED_ADDRESS_TEXT = "the media address is not one this mini-app may reach";

// Whether an http(s) address may be fetched: the addresses its host may be reached at, as the
// rule looked it up (empty: wherever the client's own lookup leads), or none when it may not.
// Called on streaming threads; it may look the host up, and it must answer. A source it admits
// connects only to the addresses it answered, whatever the host's name turns to meanwhile.
using NetworkRule = std::function<std::optional<std::vector<std::string>>(std::string const& url)>;

struct SourceRules {
    // The paths of the descriptors opened for the pipeline's top file (/proc/self/fd/N): read as
    // they are.
    std::vector<std::string> own_locations;
    // The folder of the top file. A file the pipeline names for itself is read only beneath it;
    // empty: none is.
    std::filesystem::path file_root;
    // The rule for http(s) addresses; none: no address is fetched.
    NetworkRule network;
};

// The rules for a pipeline whose top file is `path`, read by the pipeline at `own_location`.
SourceRules rules_for_file(std::filesystem::path const& path, std::string own_location, NetworkRule network = {});

// The rules of one pipeline, which its owner may replace for each new item it loads.
class PipelineSources {
public:
    PipelineSources();
    ~PipelineSources();
    PipelineSources(PipelineSources const&) = delete;
    PipelineSources& operator=(PipelineSources const&) = delete;

    // Judges every element added to `pipeline` (a bin), at any depth, from now on. Call before
    // the pipeline starts; the pipeline keeps what it needs and may outlive this object.
    void watch(GstElement* pipeline);
    // Judges every element of each pipeline the discoverer makes, from its top source on.
    void watch(GstDiscoverer* discoverer);
    // The rules for sources started from now on. Before the first call nothing is opened.
    void set_rules(SourceRules rules);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}
