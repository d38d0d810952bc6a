/*
 * Holds a compile-time table with one row per member: its full name, its number of arguments, how
 * it answers, who may call it and its reference text.
 */
#pragma once

// The members of `ny.brevon` the product installs for its Control app, as the installers define
// them and the API reference lists them.

#include <velmora/logic/ny/ny_members.h>

namespace brevon::native {

// Rows are looked up by their full name: BrevonExtension::init asks for "ny.brevon.setApps" when
// it defines that function, so a name changed here must change there too. The second field goes
// with the signature in the text: 1 where an argument is shown, as in `(appId)`, and 0 for
// installedApps and listApps, which take none.
inline constexpr velmora::logic::NyExtensionMember BREVON_MEMBERS[] = {
    { "ny.brevon.setApps", 1, velmora::logic::NyMemberFact::Answer::Promise, "Control app only",
        "`([appId])`: the app ids of the signed-in identity's directory, which `brevon --cli apps` and the sidebar "
        "list; an array of strings, else a `TypeError` is thrown" },
    { "ny.brevon.installedApps", 0, velmora::logic::NyMemberFact::Answer::Promise, "Control app only",
        "resolves with the installed apps but the Control app, `[{ appId, name, description, icon }]` (`name` as the "
        "sidebar shows it)" },
    { "ny.brevon.listApps", 0, velmora::logic::NyMemberFact::Answer::Promise, "Control app only",
        "resolves with the directory `setApps` stored, `[{ appId, name, description }]`" },
    { "ny.brevon.packageDownload", 1, velmora::logic::NyMemberFact::Answer::Promise, "Control app only",
        "`(appId)`: resolves with the running package download of that app's install or update, `{ received, silentMs }` "
        "(the bytes received, the milliseconds since the last one came), or `null` when none runs" },
    { "ny.brevon.cancelPackageDownload", 1, velmora::logic::NyMemberFact::Answer::Promise, "Control app only",
        "`(appId)`: cancels the running package download of that app's install or update, which then fails as cancelled "
        "with nothing installed; resolves with whether one ran" },
};

}
