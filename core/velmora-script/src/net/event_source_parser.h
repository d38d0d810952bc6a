#pragma once

// The parser of the text/event-stream format: bytes in, in any chunking, and out come the
// events to dispatch and the reconnection times to adopt, in stream order.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::script {

class EventStreamParser {
public:
    // A blank line ended an event. Its id becomes the source's last event id whether or not
    // the event fires; it fires only when it carried data. Texts are the stream's UTF-8 bytes.
    struct Dispatch {
        std::string type;
        std::string data;
        std::string last_event_id;
        bool fire = false;
    };
    struct Retry {
        std::uint64_t milliseconds = 0;
    };
    using Item = std::variant<Dispatch, Retry>;

    // A parser for a new connection starts from the source's last event id, so that events
    // without an id on the new stream still carry it.
    explicit EventStreamParser(std::string last_event_id = {})
        : m_last_event_id(std::move(last_event_id))
    {
    }

    std::vector<Item> feed(std::string_view bytes);

private:
    void take_line(std::string_view line, std::vector<Item>& out);

    std::string m_line;
    std::string m_bom; // the first bytes, while they may still be a byte order mark
    bool m_started = false;
    bool m_after_cr = false;
    std::string m_data;
    std::string m_type;
    std::string m_last_event_id;
};

}
