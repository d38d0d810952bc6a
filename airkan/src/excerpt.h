#pragma once

#include <velmora/base/text/strings.h>

#include <string>
#include <string_view>

namespace airkan::detail {

// What an error or the log quotes of a television's answer (and of the JSON reader's account of
// it, which may repeat the answer): a short prefix, so a reply of megabytes that does not read
// makes an error of a few hundred bytes.
inline std::string excerpt(std::string_view answer)
{
    return velmora::base::excerpt(answer, 256);
}

}
