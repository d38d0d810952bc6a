// The reading of page script answers and of the console entries a page hands over: a success
// object never keeps the envelope's own keys, a failure always has a kind other than "script"
// and an object of details, and whatever the entries hold, the tab console keeps at most 500 of
// them, numbered upward, each text at most 4000 characters and an ellipsis.

#include "fuzz_support.h"

#include <velmora/browser/page.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

using namespace velmora;
namespace page = velmora::browser::page;

namespace {

std::size_t scalar_count(std::string const& text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto parsed = json::parse(text);
    if (!parsed)
        return 0;
    auto answer = page::decode_answer(*parsed);
    if (answer) {
        for (auto key : { "ok", "refs_issued", "console", "console_url", "console_dropped" })
            FUZZ_CHECK(!answer->contains(key), std::string("a success object kept ") + key);
    } else {
        auto const& error = answer.error();
        FUZZ_CHECK(error.kind() == browser::BrowserAutomationError::Kind::Action, "a page answer failed with another kind");
        FUZZ_CHECK(!error.action_kind().empty() && error.action_kind() != "script", "a failure kept the kind " + error.action_kind());
        FUZZ_CHECK(error.action_details().is_object(), "a failure's details are not an object");
    }

    std::string const key = "fuzz-tab";
    page::console::remove(key);
    auto const* entries = parsed->is_object() && parsed->contains("console") ? &(*parsed)["console"] : &*parsed;
    page::console::update(key, "g", 0, *entries, std::nullopt);
    page::console::update(key, "g", 3, *entries, "http://127.0.0.1/");
    auto list = page::console::copy(key, std::nullopt, {});
    FUZZ_CHECK(list.entries.size() <= page::console::MAX_ENTRIES, "the console ring grew past its bound");
    std::uint64_t last = 0;
    for (auto const& entry : list.entries) {
        FUZZ_CHECK(entry.seq > last, "console entries are not numbered upward");
        last = entry.seq;
        FUZZ_CHECK(scalar_count(entry.text) <= page::console::MAX_TEXT + 1, "a console text passed its bound");
    }
    FUZZ_CHECK(list.next_seq == last || list.entries.empty(), "the sequence counter is not the last number");
    page::console::remove(key);
    return 0;
}
