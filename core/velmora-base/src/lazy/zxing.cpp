// The code reader, opened on the first picture scanned for codes. Its interface is C++: the two
// functions the scanner calls are defined here under their own names and forward to the
// library's, found by their mangled names (a member function takes its object first).

#include <ReadBarcode.h>
#include <Result.h>

#include <velmora/base/files/lazy_library.h>

namespace {
constexpr velmora::base::lazy::Library LIBZXING { "libZXing.so.2" };
}

namespace ZXing {

Results ReadBarcodes(ImageView const& image, DecodeHints const& hints)
{
    using Function = Results (*)(ImageView const&, DecodeHints const&);
    static auto const real = reinterpret_cast<Function>(
        velmora::base::lazy::symbol(LIBZXING, "_ZN5ZXing12ReadBarcodesERKNS_9ImageViewERKNS_11DecodeHintsE"));
    return real(image, hints);
}

std::string Result::utf8() const
{
    using Function = std::string (*)(Result const*);
    static auto const real
        = reinterpret_cast<Function>(velmora::base::lazy::symbol(LIBZXING, "_ZNK5ZXing6Result4utf8B5cxx11Ev"));
    return real(this);
}

}
