#include <velmora/base/random.h>

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace velmora::base {

bool random_bytes(std::span<unsigned char> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto const got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0 && errno != EINTR)
            return false;
        if (got > 0)
            filled += static_cast<std::size_t>(got);
    }
    return true;
}

}
