#pragma once

// The host fingerprint: a version-5 UUID (DNS namespace) over the velmora id and an
// installation id that is made once per user and kept in the data folder as
// "fingerprint_uuid". The same machine and user always give the same fingerprint for an id.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::cloud::fingerprint {

// Lower-case hyphenated version-5 UUID of `name` in the DNS namespace.
std::string uuid_v5_dns(std::string_view name);
// The fingerprint of a velmora id (trimmed) and an installation id.
std::string fingerprint_of(std::string_view velmora_id, std::string_view installation_id);
// The UUID in lower-case hyphenated form; accepts capitals, braces and a line end.
std::optional<std::string> parse_uuid(std::string_view text);

// Reads the installation id of `data_dir`, or creates it (exclusive temporary file, then a hard
// link, so two processes that race agree on one). None, with a warning, when it cannot be had.
std::optional<std::string> installation_id(std::filesystem::path const& data_dir);

// The fingerprint of `velmora_id` with the installation id of `data_dir`; the installation id
// is read once per process and the fingerprint memoised per velmora id.
std::optional<std::string> compute_host_fingerprint(std::string_view velmora_id, std::filesystem::path const& data_dir);

}
