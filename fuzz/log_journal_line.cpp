// One line of the log journal as it is read back after a restart or a crash.
//
// Input: the line.
//
// Checked: reading answers or refuses without crashing; a line that reads as a record writes
// back to a line that reads as the same record.

#include "fuzz_support.h"

#include <velmora/cloud/log_journal.h>

using namespace velmora::cloud::logs;

int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const line(reinterpret_cast<char const*>(data), size);
    auto entry = parse_stored(line);
    if (!entry)
        return 0;
    auto written = serialize_stored(*entry);
    FUZZ_CHECK(written.has_value(), "a record that was read cannot be written");
    auto again = parse_stored(*written);
    FUZZ_CHECK(again.has_value(), "a written record does not read back: " + velmora::fuzz::printable(*written));
    FUZZ_CHECK(again->id == entry->id && again->log == entry->log, "the record changed on the way: " + velmora::fuzz::printable(*written));
    return 0;
}
