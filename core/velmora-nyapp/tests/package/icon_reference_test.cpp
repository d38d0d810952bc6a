/*
 * Checks which icon strings count as files declared inside the package, by running one table of
 * texts and expected answers through a single function.
 */
#include <velmora/nyapp/package/icon_reference.h>

#include <gtest/gtest.h>

using velmora::nyapp::is_declared_icon_reference;

TEST(IconReference, PackageFilesAreDeclaredAndOutsideAddressesAreNot)
{
    struct Case { std::string_view text; bool declared; };
    for (auto const& c : {
             Case { "  ny://icons/a.png\t", true },
             Case { "icons/a.png", true },
             Case { "./icons/a.png", true },
             Case { "icons//a.png", true },
             Case { "1x:icon.png", true },    // a scheme cannot start with a digit
             Case { "res+asset:icons/a.png", false },
             Case { "data:image/png,x", false },
             Case { "https://example.com/a.png", false },
             Case { "C:icons/a.png", false }, // a one-letter scheme
             Case { "/icons/a.png", false },
             Case { " /icons/a.png", false },
             Case { "icons/../a.png", false },
             Case { "..", false },
             Case { "icons/..", false },
             Case { "", false },
             Case { "   ", false },
         }) {
        // The trace names the failing row, since EXPECT_EQ lets the loop go on to the next.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_declared_icon_reference(c.text), c.declared);
    }
}
