/*
 * Renders an update error as text, putting a prefix for its kind before the message.
 */
#include <velmora/update/error.h>

#include <fmt/format.h>

namespace velmora::update {

std::string UpdateError::to_string() const
{
    switch (m_kind) {
    case Kind::InvalidParameter:
        return fmt::format("invalid parameter: {}", m_message);
    case Kind::UnsupportedOperation:
        return fmt::format("unsupported operation: {}", m_message);
    // No prefix here: the message is already a full sentence that tells the user what to update.
    case Kind::RuntimeUpgradeRequired:
        return m_message;
    case Kind::ResourceNotFound:
        return fmt::format("resource not found: {}", m_message);
    case Kind::Io:
        return fmt::format("I/O error: {}", m_message);
    case Kind::Runtime:
        return fmt::format("runtime error: {}", m_message);
    }
    // Reached only by a kind without a case above.
    return m_message;
}

}
