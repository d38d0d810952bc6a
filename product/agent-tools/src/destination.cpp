#include "destination.h"

#include "shown.h"

#include <brevon/agent_tools/browser.h>
#include <brevon/agent_tools/tools.h>

#include <velmora/script/text/url.h>

#include <fmt/format.h>
#include <unicode/uidna.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <memory>

namespace brevon::agent_tools::destination {

namespace {

// Whether a label of a host, in Unicode, is written in more than one script, where a letter of
// one passes for a letter of another ("аpple" with a Cyrillic a). The scripts a language writes
// together (Japanese kana and Han, Korean Hangul and Han) count as one, as the identifier rules
// of Unicode have them.
bool mixes_scripts(std::string_view label)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker(uspoof_open(&status), uspoof_close);
    if (U_FAILURE(status))
        return true;
    uspoof_setChecks(checker.get(), USPOOF_RESTRICTION_LEVEL, &status);
    uspoof_setRestrictionLevel(checker.get(), USPOOF_HIGHLY_RESTRICTIVE);
    auto const found = uspoof_checkUTF8(checker.get(), label.data(), static_cast<int32_t>(label.size()), nullptr, &status);
    return U_FAILURE(status) || found != 0;
}

// The host as a person reads it: in Unicode, unless a label of it mixes scripts or it does not
// convert, when it stays in the ASCII form the browser resolves.
std::string shown_host(std::string const& ascii, bool& mixed)
{
    mixed = false;
    if (ascii.find("xn--") == std::string::npos)
        return ascii;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_UNICODE, &status), uidna_close);
    if (U_FAILURE(status))
        return ascii;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::string unicode(ascii.size() * 4 + 16, '\0');
    auto const length = uidna_nameToUnicodeUTF8(idna.get(), ascii.data(), static_cast<int32_t>(ascii.size()), unicode.data(),
        static_cast<int32_t>(unicode.size()), &info, &status);
    if (U_FAILURE(status) || info.errors != 0 || length < 0)
        return ascii;
    unicode.resize(static_cast<std::size_t>(length));
    for (std::size_t start = 0; start <= unicode.size();) {
        auto const end = std::min(unicode.find('.', start), unicode.size());
        if (mixes_scripts(std::string_view(unicode).substr(start, end - start))) {
            mixed = true;
            return ascii;
        }
        start = end + 1;
    }
    return unicode;
}

}

std::optional<Site> of(std::string_view url)
{
    auto const parts = velmora::script::parse_url(url);
    // A file's page shows the file, and what reads the tab then reads it: the question says so.
    if (parts && parts->protocol == "file:")
        return Site { "to a file of this computer, which lets automation read files of this computer", "file://" };
    if (!parts || parts->origin == "null" || parts->hostname.empty())
        return std::nullopt;
    bool mixed = false;
    auto const host = shown_host(parts->hostname, mixed);
    Site site;
    site.origin = parts->protocol + "//" + host + (parts->port.empty() ? "" : ":" + parts->port);
    site.words = "to the site " + shown::text(site.origin, SHOWN_VALUE_CHARS);
    if (mixed)
        site.words += ", whose name mixes scripts";
    if (!parts->username.empty())
        site.words += " with the user name " + shown::quoted(parts->username, SHOWN_VALUE_CHARS);
    if (!parts->password.empty())
        site.words += fmt::format(" {} the password {}", parts->username.empty() ? "with" : "and", browser::masked(parts->password));
    return site;
}

}
