// The web's basic URL parser: one pass of a state machine over the input. Every delimiter the
// machine looks at is ASCII and every non-ASCII code point ends up percent-encoded byte by
// byte (or, in a host, decoded again as a whole), so the machine runs over UTF-8 bytes and
// never needs to decode code points itself.

#include "url_encode_sets.h"
#include "url_record.h"

#include <velmora/base/text/strings.h>

#include <string>

namespace velmora::script::url {

namespace {

constexpr int END = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// Whether the text starts with a drive letter followed by the end or by / \ ? #.
bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char const third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The path state leaves '%' as it is, so an escaped dot arrives here as typed and has to be
// recognised in that form.
bool is_single_dot(std::string_view s) { return s == "." || base::equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot(std::string_view s)
{
    return s == ".." || base::equals_ignoring_ascii_case(s, ".%2e") || base::equals_ignoring_ascii_case(s, "%2e.") || base::equals_ignoring_ascii_case(s, "%2e%2e");
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// A lone drive letter is the root of a file path and stays: ".." after C: leaves C:. On an empty
// path nothing happens, so surplus ".." segments have no effect.
void shorten_path(UrlRecord& url)
{
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty())
        url.path.pop_back();
}

// Strips leading and trailing C0 controls and spaces (only for a fresh parse) and removes every
// tab and newline; returns the input itself when there is nothing to remove.
std::string_view clean_input(std::string_view input, bool trim, std::string& storage)
{
    if (trim) {
        std::size_t begin = 0;
        std::size_t end = input.size();
        while (begin < end && is_c0_or_space(static_cast<unsigned char>(input[begin])))
            ++begin;
        while (end > begin && is_c0_or_space(static_cast<unsigned char>(input[end - 1])))
            --end;
        input = input.substr(begin, end - begin);
    }
    // The result is a view of `input` or of `storage`, so both must outlive it.
    if (input.find_first_of("\t\n\r") == std::string_view::npos)
        return input;
    storage.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            storage += c;
    }
    return storage;
}

enum class S : unsigned char {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

S machine_state(State state)
{
    switch (state) {
    case State::None:
    case State::SchemeStart:
        return S::SchemeStart;
    case State::Host:
        return S::Host;
    case State::Hostname:
        return S::Hostname;
    case State::Port:
        return S::Port;
    case State::PathStart:
        return S::PathStart;
    case State::Query:
        return S::Query;
    case State::Fragment:
        return S::Fragment;
    }
    return S::SchemeStart;
}

// Done means go on or, at the end of input, success. Returned ends a run with an override early;
// parse_into counts it as success, even where the step left the record unchanged.
enum class Outcome : unsigned char { Done, Failure, Returned };

// Works for one run: it writes into the caller's record as it goes and keeps only a view of the
// input and a pointer to the base, so all three must outlive it. A step that has read one byte too
// many moves the pointer back, and the loop in `run` then shows that byte to the next state.
class Parser {
public:
    Parser(std::string_view input, UrlRecord& url, UrlRecord const* base, State state_override)
        : m_input(input)
        , m_url(url)
        , m_base(base)
        , m_override(state_override)
        , m_state(machine_state(state_override))
    {
    }

    Outcome run();

private:
    int at(std::ptrdiff_t index) const
    {
        return index >= 0 && static_cast<std::size_t>(index) < m_input.size()
            ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(index)])
            : END;
    }
    std::string_view remaining() const
    {
        auto const next = static_cast<std::size_t>(m_pointer + 1);
        return next < m_input.size() ? m_input.substr(next) : std::string_view {};
    }
    std::string_view from_pointer() const
    {
        auto const here = static_cast<std::size_t>(m_pointer);
        return here < m_input.size() ? m_input.substr(here) : std::string_view {};
    }
    bool overridden() const { return m_override != State::None; }
    bool special() const { return m_url.is_special(); }
    // The end of an authority or host: EOF, / ? #, and \ for special URLs.
    bool ends_authority(int c) const { return c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }
    // A ? or # met where it begins the query or the fragment: the part starts out empty.
    void start_query()
    {
        m_url.query = std::string();
        m_state = S::Query;
    }
    void start_fragment()
    {
        m_url.fragment = std::string();
        m_state = S::Fragment;
    }

    // One function per state of the machine, in the order of `S`; each consumes the byte at
    // the pointer (or END) and may move the pointer back or on and change the state.
    Outcome step(int c);
    Outcome scheme_start(int c);
    Outcome scheme(int c);
    Outcome no_scheme(int c);
    Outcome special_relative_or_authority(int c);
    Outcome path_or_authority(int c);
    Outcome relative(int c);
    Outcome relative_slash(int c);
    Outcome special_authority_slashes(int c);
    Outcome special_authority_ignore_slashes(int c);
    Outcome authority(int c);
    Outcome host(int c);
    Outcome port(int c);
    Outcome file(int c);
    Outcome file_slash(int c);
    Outcome file_host(int c);
    Outcome path_start(int c);
    Outcome path(int c);
    Outcome opaque_path(int c);
    Outcome query(int c);
    Outcome fragment(int c);

    std::string_view m_input;
    UrlRecord& m_url;
    UrlRecord const* m_base;
    State m_override;
    S m_state;
    // Signed, because a step may set it to -1 to have the loop's increment land on 0.
    std::ptrdiff_t m_pointer = 0;
    // Shared by the states: it holds the lower-cased scheme, raw authority, host, port or query
    // bytes, or a path segment that is already encoded. A state that leaves it filled hands its
    // content to the next, as file_host does with a drive letter.
    std::string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    // Set at the first ':' of the credentials; from then on everything goes to the password, later
    // colons included.
    bool m_password_token_seen = false;
};

Outcome Parser::run()
{
    for (;; ++m_pointer) {
        int const c = at(m_pointer);
        auto const outcome = step(c);
        if (outcome != Outcome::Done)
            return outcome;
        // Tested after the step, so END itself is handled too. A state that steps back from END
        // brings the pointer below the size, and the next state then gets END in turn; this is how
        // a URL that stops after its host still passes through the path states.
        if (m_pointer >= static_cast<std::ptrdiff_t>(m_input.size()))
            return Outcome::Done;
    }
}

// Every state is a function of its own; this only picks the one for the current state.
Outcome Parser::step(int c)
{
    switch (m_state) {
    case S::SchemeStart:
        return scheme_start(c);
    case S::Scheme:
        return scheme(c);
    case S::NoScheme:
        return no_scheme(c);
    case S::SpecialRelativeOrAuthority:
        return special_relative_or_authority(c);
    case S::PathOrAuthority:
        return path_or_authority(c);
    case S::Relative:
        return relative(c);
    case S::RelativeSlash:
        return relative_slash(c);
    case S::SpecialAuthoritySlashes:
        return special_authority_slashes(c);
    case S::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes(c);
    case S::Authority:
        return authority(c);
    case S::Host:
    case S::Hostname:
        return host(c);
    case S::Port:
        return port(c);
    case S::File:
        return file(c);
    case S::FileSlash:
        return file_slash(c);
    case S::FileHost:
        return file_host(c);
    case S::PathStart:
        return path_start(c);
    case S::Path:
        return path(c);
    case S::OpaquePath:
        return opaque_path(c);
    case S::Query:
        return query(c);
    case S::Fragment:
        return fragment(c);
    }
    return Outcome::Done;
}

Outcome Parser::scheme_start(int c)
{
    if (is_ascii_alpha(c)) {
        m_buffer += base::to_ascii_lower(static_cast<char>(c));
        m_state = S::Scheme;
    } else if (!overridden()) {
        m_state = S::NoScheme;
        --m_pointer;
    } else {
        return Outcome::Failure;
    }
    return Outcome::Done;
}

Outcome Parser::no_scheme(int c)
{
    // Nothing can be resolved against an opaque path, so with such a base only a fragment, like
    // "#f", is accepted.
    if (!m_base || (m_base->opaque_path && c != '#'))
        return Outcome::Failure;
    if (m_base->opaque_path && c == '#') {
        m_url.scheme = m_base->scheme;
        m_url.path = m_base->path;
        m_url.opaque_path = true;
        m_url.query = m_base->query;
        start_fragment();
    } else {
        m_state = m_base->scheme != "file" ? S::Relative : S::File;
        --m_pointer;
    }
    return Outcome::Done;
}

Outcome Parser::special_relative_or_authority(int c)
{
    if (c == '/' && remaining().starts_with('/')) {
        m_state = S::SpecialAuthorityIgnoreSlashes;
        ++m_pointer;
    } else {
        m_state = S::Relative;
        --m_pointer;
    }
    return Outcome::Done;
}

Outcome Parser::path_or_authority(int c)
{
    if (c == '/') {
        m_state = S::Authority;
    } else {
        m_state = S::Path;
        --m_pointer;
    }
    return Outcome::Done;
}

Outcome Parser::relative(int c)
{
    // Must come first, because special() reads the scheme of the record being built. `m_base` is
    // set here: no_scheme and scheme check it before choosing a state that leads to this one.
    m_url.scheme = m_base->scheme;
    if (c == '/' || (special() && c == '\\')) {
        m_state = S::RelativeSlash;
        return Outcome::Done;
    }
    // The base's parts are the starting point. Empty input keeps its path and query, '?' and '#'
    // keep the path, and anything else replaces the last segment: "d" against the path a/b gives
    // a/d. The base's fragment is not carried over.
    m_url.username = m_base->username;
    m_url.password = m_base->password;
    m_url.host = m_base->host;
    m_url.port = m_base->port;
    m_url.path = m_base->path;
    m_url.query = m_base->query;
    if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    } else if (c != END) {
        m_url.query.reset();
        shorten_path(m_url);
        m_state = S::Path;
        --m_pointer;
    }
    return Outcome::Done;
}

Outcome Parser::relative_slash(int c)
{
    if (special() && (c == '/' || c == '\\')) {
        m_state = S::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
        m_state = S::Authority;
    } else {
        // The input began with a single slash: the base gives credentials, host and port, but its
        // path is left out, as the input brings a full one.
        m_url.username = m_base->username;
        m_url.password = m_base->password;
        m_url.host = m_base->host;
        m_url.port = m_base->port;
        m_state = S::Path;
        --m_pointer;
    }
    return Outcome::Done;
}

Outcome Parser::special_authority_slashes(int c)
{
    // The slashes after a special scheme are optional here: two are skipped if present, otherwise
    // the byte is read again and the next state drops whatever slashes there are. So "http:a"
    // still gets the host a.
    m_state = S::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && remaining().starts_with('/'))
        ++m_pointer;
    else
        --m_pointer;
    return Outcome::Done;
}

Outcome Parser::special_authority_ignore_slashes(int c)
{
    if (c != '/' && c != '\\') {
        m_state = S::Authority;
        --m_pointer;
    }
    return Outcome::Done;
}

Outcome Parser::scheme(int c)
{
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        m_buffer += base::to_ascii_lower(static_cast<char>(c));
        return Outcome::Done;
    }
    if (c == ':') {
        if (overridden()) {
            // With an override, a change between special and non-special schemes, to "file" with
            // credentials or a port, or away from "file" with an empty host, ends the run with the
            // record unchanged and no failure.
            bool const buffer_special = is_special_scheme(m_buffer);
            if (special() != buffer_special)
                return Outcome::Returned;
            if ((m_url.includes_credentials() || m_url.port) && m_buffer == "file")
                return Outcome::Returned;
            if (m_url.scheme == "file" && m_url.host && m_url.host->empty())
                return Outcome::Returned;
        }
        m_url.scheme = std::move(m_buffer);
        m_buffer.clear();
        if (overridden()) {
            if (m_url.port && m_url.port == default_port(m_url.scheme))
                m_url.port.reset();
            return Outcome::Returned;
        }
        if (m_url.scheme == "file") {
            m_state = S::File;
        } else if (special() && m_base && m_base->scheme == m_url.scheme) {
            m_state = S::SpecialRelativeOrAuthority;
        } else if (special()) {
            m_state = S::SpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
            m_state = S::PathOrAuthority;
            ++m_pointer;
        } else {
            // An opaque path is one string in path[0]; opaque_path appends to it and needs the
            // element to exist.
            m_url.path.assign(1, std::string());
            m_url.opaque_path = true;
            m_state = S::OpaquePath;
        }
        return Outcome::Done;
    }
    if (!overridden()) {
        // What looked like a scheme had no ':', as in "foo/bar", so the whole input is read again
        // from byte 0. With an override the missing ':' is a failure instead.
        m_buffer.clear();
        m_state = S::NoScheme;
        m_pointer = -1;
        return Outcome::Done;
    }
    return Outcome::Failure;
}

Outcome Parser::authority(int c)
{
    if (c == '@') {
        // An earlier '@' turns out to belong to the credentials. In "a@b@c" the first '@' gives
        // the username a; at the second the buffer b becomes %40b and the username a%40b, leaving
        // c as the host. The Userinfo set lacks '%', so the inserted escape is not encoded again.
        if (m_at_sign_seen)
            m_buffer.insert(0, "%40");
        m_at_sign_seen = true;
        for (char byte : m_buffer) {
            if (byte == ':' && !m_password_token_seen) {
                m_password_token_seen = true;
                continue;
            }
            percent_encode_byte(m_password_token_seen ? m_url.password : m_url.username,
                static_cast<unsigned char>(byte), EncodeSet::Userinfo);
        }
        m_buffer.clear();
    } else if (ends_authority(c)) {
        if (m_at_sign_seen && m_buffer.empty())
            return Outcome::Failure;
        // Goes back to the first byte after the last '@' or the slashes. With one buffered byte
        // and the delimiter at index 8 the pointer becomes 6, and the loop's increment gives 7,
        // the host's first byte. This relies on the buffer holding raw bytes, one for one with the
        // input.
        m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
        m_buffer.clear();
        m_state = S::Host;
    } else {
        m_buffer += static_cast<char>(c);
    }
    return Outcome::Done;
}

Outcome Parser::host(int c)
{
    // File hosts have rules of their own, such as the empty result for localhost, so a run with an
    // override moves to file_host, which reads the byte again.
    if (overridden() && m_url.scheme == "file") {
        --m_pointer;
        m_state = S::FileHost;
        return Outcome::Done;
    }
    if (c == ':' && !m_inside_brackets) {
        if (m_buffer.empty())
            return Outcome::Failure;
        // A Hostname run may not set a port, while a Host run goes on to the port state, so "h:81"
        // sets both.
        if (m_override == State::Hostname)
            return Outcome::Failure;
        auto parsed = parse_host(m_buffer, !special());
        if (!parsed)
            return Outcome::Failure;
        m_url.host = std::move(*parsed);
        m_buffer.clear();
        m_state = S::Port;
        return Outcome::Done;
    }
    if (ends_authority(c)) {
        --m_pointer;
        // A special URL needs a host. Others may have an empty one, though not while credentials
        // or a port depend on it.
        if (special() && m_buffer.empty())
            return Outcome::Failure;
        if (overridden() && m_buffer.empty() && (m_url.includes_credentials() || m_url.port))
            return Outcome::Failure;
        auto parsed = parse_host(m_buffer, !special());
        if (!parsed)
            return Outcome::Failure;
        m_url.host = std::move(*parsed);
        m_buffer.clear();
        m_state = S::PathStart;
        return overridden() ? Outcome::Returned : Outcome::Done;
    }
    if (c == '[')
        m_inside_brackets = true;
    else if (c == ']')
        m_inside_brackets = false;
    m_buffer += static_cast<char>(c);
    return Outcome::Done;
}

Outcome Parser::port(int c)
{
    if (is_ascii_digit(c)) {
        m_buffer += static_cast<char>(c);
        return Outcome::Done;
    }
    // With an override any non-digit ends the number, so "81x" sets 81; in a fresh parse the same
    // byte fails the URL.
    if (ends_authority(c) || overridden()) {
        if (!m_buffer.empty()) {
            std::uint32_t value = 0;
            for (char digit : m_buffer) {
                value = value * 10 + static_cast<std::uint32_t>(digit - '0');
                if (value > 65535)
                    return Outcome::Failure;
            }
            auto const port = static_cast<std::uint16_t>(value);
            if (port == default_port(m_url.scheme))
                m_url.port.reset();
            else
                m_url.port = port;
            m_buffer.clear();
            if (overridden())
                return Outcome::Returned;
        }
        if (overridden())
            return Outcome::Failure;
        m_state = S::PathStart;
        --m_pointer;
        return Outcome::Done;
    }
    return Outcome::Failure;
}

Outcome Parser::file(int c)
{
    m_url.scheme = "file";
    m_url.host = std::string();
    if (c == '/' || c == '\\') {
        m_state = S::FileSlash;
    } else if (m_base && m_base->scheme == "file") {
        m_url.host = m_base->host;
        m_url.path = m_base->path;
        m_url.query = m_base->query;
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != END) {
            m_url.query.reset();
            if (!starts_with_windows_drive_letter(from_pointer()))
                shorten_path(m_url);
            else
                m_url.path.clear();
            m_state = S::Path;
            --m_pointer;
        }
    } else {
        m_state = S::Path;
        --m_pointer;
    }
    return Outcome::Done;
}

Outcome Parser::file_slash(int c)
{
    if (c == '/' || c == '\\') {
        m_state = S::FileHost;
        return Outcome::Done;
    }
    if (m_base && m_base->scheme == "file") {
        m_url.host = m_base->host;
        // A path from the root stays on the base's drive: "/x" against the path C:/a gives C:/x.
        // If the input names a drive itself, that one is used.
        if (!starts_with_windows_drive_letter(from_pointer()) && !m_base->path.empty()
            && is_normalized_windows_drive_letter(m_base->path[0]))
            m_url.path.push_back(m_base->path[0]);
    }
    m_state = S::Path;
    --m_pointer;
    return Outcome::Done;
}

Outcome Parser::file_host(int c)
{
    if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
        --m_pointer;
        if (!overridden() && is_windows_drive_letter(m_buffer)) {
            // The buffer is not reset: the path state takes it as the drive letter.
            m_state = S::Path;
        } else if (m_buffer.empty()) {
            m_url.host = std::string();
            if (overridden())
                return Outcome::Returned;
            m_state = S::PathStart;
        } else {
            auto parsed = parse_host(m_buffer, !special());
            if (!parsed)
                return Outcome::Failure;
            if (*parsed == "localhost")
                parsed->clear();
            m_url.host = std::move(*parsed);
            if (overridden())
                return Outcome::Returned;
            m_buffer.clear();
            m_state = S::PathStart;
        }
        return Outcome::Done;
    }
    m_buffer += static_cast<char>(c);
    return Outcome::Done;
}

Outcome Parser::path_start(int c)
{
    // A special URL gets a path whatever follows: at END the pointer steps back, and the path
    // state then adds one empty segment, the path "/". A non-special URL may end here with no
    // path. With an override, '?' and '#' do not end the path but are encoded into it.
    if (special()) {
        m_state = S::Path;
        if (c != '/' && c != '\\')
            --m_pointer;
    } else if (!overridden() && c == '?') {
        start_query();
    } else if (!overridden() && c == '#') {
        start_fragment();
    } else if (c != END) {
        m_state = S::Path;
        if (c != '/')
            --m_pointer;
    } else if (overridden() && !m_url.host) {
        m_url.path.emplace_back();
    }
    return Outcome::Done;
}

Outcome Parser::path(int c)
{
    bool const slash = c == '/' || (special() && c == '\\');
    if (c == END || slash || (!overridden() && (c == '?' || c == '#'))) {
        // The slash decides whether an empty segment is added. In "/a/b/.." the ".." removes b
        // and, being last, adds an empty segment, giving /a/; in "/a/../b" the next segment
        // follows anyway. A "." is dropped the same way.
        if (is_double_dot(m_buffer)) {
            shorten_path(m_url);
            if (!slash)
                m_url.path.emplace_back();
        } else if (is_single_dot(m_buffer) && !slash) {
            m_url.path.emplace_back();
        } else if (!is_single_dot(m_buffer)) {
            // The first segment of a file path may spell the drive as C|, which is stored as C:,
            // the form shorten_path recognises.
            if (m_url.scheme == "file" && m_url.path.empty() && is_windows_drive_letter(m_buffer))
                m_buffer[1] = ':';
            m_url.path.push_back(std::move(m_buffer));
        }
        m_buffer.clear();
        if (c == '?')
            start_query();
        else if (c == '#')
            start_fragment();
        return Outcome::Done;
    }
    percent_encode_byte(m_buffer, static_cast<unsigned char>(c), EncodeSet::Path);
    return Outcome::Done;
}

Outcome Parser::opaque_path(int c)
{
    if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    } else if (c == ' ') {
        // A space right before the query or fragment would be lost to trimming when the
        // serialization is parsed again, so it is kept encoded.
        auto const rest = remaining();
        m_url.path[0] += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
    } else if (c != END) {
        percent_encode_byte(m_url.path[0], static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
    return Outcome::Done;
}

Outcome Parser::query(int c)
{
    if ((!overridden() && c == '#') || c == END) {
        // The bytes are collected raw and encoded at the end of the query. Special URLs also
        // encode the apostrophe: a'b becomes a%27b there and stays a'b otherwise. `query` must
        // hold a string by now; start_query sets it in a fresh parse, and for a run that starts in
        // this state the caller must.
        auto const set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
        for (char byte : m_buffer)
            percent_encode_byte(*m_url.query, static_cast<unsigned char>(byte), set);
        m_buffer.clear();
        if (c == '#')
            start_fragment();
        return Outcome::Done;
    }
    m_buffer += static_cast<char>(c);
    return Outcome::Done;
}

Outcome Parser::fragment(int c)
{
    // `fragment` must hold a string beforehand, set by start_fragment or by the caller of a run
    // that starts here. A further '#' is kept, as the Fragment set lacks it.
    if (c != END)
        percent_encode_byte(*m_url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
    return Outcome::Done;
}

}

bool UrlRecord::is_special() const { return is_special_scheme(scheme); }

// Gives nullopt for "file" and non-special schemes; that compares unequal to any number, so an
// explicit port there is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::optional<UrlRecord> parse(std::string_view input, UrlRecord const* base)
{
    // These own the bytes behind the parser's view when the input has to be rewritten, so they
    // must stay in scope until run() ends.
    std::string valid;
    std::string cleaned;
    if (!base::is_valid_utf8(input)) {
        valid = base::utf8_lossy(input);
        input = valid;
    }
    UrlRecord url;
    Parser parser(clean_input(input, true, cleaned), url, base, State::None);
    if (parser.run() == Outcome::Failure)
        return std::nullopt;
    return url;
}

// Applies one part to an existing record, with no base and no trimming. Steps write straight into
// `url`: a Host run on "h:x" stores h, then returns false from the port step. A PathStart run adds
// to the path that is there, so a caller that wants to replace it clears it first.
bool parse_into(std::string_view input, UrlRecord& url, State state_override)
{
    std::string valid;
    std::string cleaned;
    if (!base::is_valid_utf8(input)) {
        valid = base::utf8_lossy(input);
        input = valid;
    }
    Parser parser(clean_input(input, false, cleaned), url, nullptr, state_override);
    return parser.run() != Outcome::Failure;
}

}
