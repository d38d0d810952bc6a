/*
 * A compile-time table pairs the dotted name of each script call with its argument count, the kind
 * of answer, the apps it is for and a Markdown description, so one row feeds both the binding and
 * the reference text.
 */
#pragma once

// The members the cloud client adds to every mini-app's logic: `install_cloud_api` defines them
// from this table and the API reference lists them from it.

#include <velmora/logic/ny/ny_members.h>

namespace velmora::cloud {

using MemberAnswer = logic::NyMemberFact::Answer;

// The number counts arguments, options object included: `ny.cloud.invoke` has 3 for name, payload
// and options, while `ny.auth.add` has 1 although its text shows `()`, because an options argument
// is accepted there only to be refused. Adjacent literals join into one description without a
// separator, so a piece that ends mid-sentence needs its trailing space. `inline` lets every
// source file that includes the header share one array.
inline constexpr logic::NyExtensionMember SCRIPT_MEMBERS[] = {
    { "ny.auth.login", 1, MemberAnswer::Promise, "every app",
        "`({ onAuthStatus, signal })`: signs the person in with the cloud server; `onAuthStatus({ phase, attempt })` hears "
        "each step, `signal` (an `AbortSignal`) ends the wait. Resolves with the identity: `{ tenant: { id, name, "
        "shortName, logoUrl }, active, user: { id, name, avatar }, extra }`" },
    { "ny.auth.add", 1, MemberAnswer::Promise, "Control app",
        "`()`: signs in one more identity beside the ones kept (options are refused); resolves with it as `login` does" },
    { "ny.auth.list", 0, MemberAnswer::Promise, "Control app",
        "resolves with every kept identity, each as `login` answers it with `activate()` (resolves with it, now the "
        "active one) and `logout()`" },
    { "ny.cloud.invoke", 3, MemberAnswer::Promise, "every app",
        "`(name, payload, { deadlineMs, signal })`: calls the cloud function `name` for the active identity with the "
        "JSON-serialisable `payload`; `deadlineMs` is 1 to 300000. Resolves with the function's JSON answer" },
    { "ny.cloud.upload", 3, MemberAnswer::Promise, "every app",
        "`(filePath, payload, { deadlineMs, signal, onProgress })`: sends a file of the app's own folders "
        "(`ny://userdata/...` or a path under them) with `payload`; `onProgress({ uploadedBytes, totalBytes })` is "
        "called in order. Resolves with the function's JSON answer" },
    { "ny.device.getFingerprint", 0, MemberAnswer::Value, "every app", "this installation's device fingerprint, a string" },
};

}
