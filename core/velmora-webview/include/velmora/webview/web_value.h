#pragma once

// What web content reports (an address, a title, a name, a text), as it enters from the engine.
// A page sets each of these as long as the engine lets it (an address of megabytes through
// its fragment or pushState, a title attribute of millions of characters), and every copy the
// application makes (the address field, a row, a tooltip, a store, a log line) cost that whole
// size again, in some views many times over as laid-out text. A value is bounded once, where
// it enters; what is kept, what is shown and what is logged are read off it.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::webview {

class WebValue {
public:
    enum class Kind : unsigned char { Address, Title, Name, Text };

    // Bytes kept of each kind. An address is kept as long as a bookmark may be, so that a cut
    // one is known as too long rather than stored as a different address.
    static constexpr std::size_t ADDRESS_KEPT = 32768;
    static constexpr std::size_t TITLE_KEPT = 4096;
    static constexpr std::size_t NAME_KEPT = 1024;
    static constexpr std::size_t TEXT_KEPT = 4096;
    // Bytes a row, a label or a tooltip shows, and bytes a log line names.
    static constexpr std::size_t SHOWN = 1024;
    static constexpr std::size_t LOGGED = 200;

    // The engine's bytes (none reads as empty), cut at a character's end past the kind's bound;
    // what is not UTF-8 becomes U+FFFD. The engine's C string is read no further than one byte
    // past the bound.
    static WebValue from_engine(Kind kind, std::string_view raw);
    static WebValue from_engine(Kind kind, char const* raw);

    Kind kind() const { return m_kind; }
    std::string const& kept() const& { return m_kept; }
    std::string kept() && { return std::move(m_kept); }
    bool empty() const { return m_kept.empty(); }
    // Whether the engine reported more than is kept, and how many bytes it reported (of a C
    // string, counted no further than one past the bound).
    bool cut() const { return m_reported > m_kept.size(); }
    std::size_t reported_size() const { return m_reported; }

    std::string shown() const { return shown(m_kept, cut()); }
    std::string logged() const { return logged(m_kept); }

    // A text that came in as a value and has been kept as a string since: at most SHOWN bytes,
    // ended by "…" when that or the value before it was cut.
    static std::string shown(std::string_view kept, bool cut = false);
    // At most LOGGED bytes, then how many were left out.
    static std::string logged(std::string_view text);

    // An address as the person reads it: without the user name and password, which a page puts
    // before the host to read as another site ("http://bank.example:secure@evil.example/").
    static std::string address_for_person(std::string_view address);
    // That, at most `characters` characters long: the scheme, host and port stay whole however
    // long the rest is, and the rest is cut in its middle, marked by "…". A host that alone does
    // not fit gives up its start: "https://…customer-area.bank.example:8443…".
    static std::string address_for_person(std::string_view address, std::size_t characters);

private:
    WebValue(Kind kind, std::string kept, std::size_t reported)
        : m_kind(kind)
        , m_kept(std::move(kept))
        , m_reported(reported)
    {
    }

    Kind m_kind;
    std::string m_kept;
    std::size_t m_reported;
};

}
