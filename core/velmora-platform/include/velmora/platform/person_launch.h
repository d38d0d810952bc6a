#pragma once

// Programs brevon starts for the person (the application for a link or a file, a share
// target) are the person's: they make files with the umask the person's session gave brevon,
// not with brevon's own. Brevon makes everything of its own owner-only from the moment it
// exists (its stores, a download's part file, its engine's caches), by a process umask its
// engine's processes inherit; a program started with that umask would leave every file the
// person saves with it unreadable to the person's other accounts and groups.
//
//     own_files_owner_only();                       // first thing in main()
//     launch_uri_for_person("https://example.org/", &error);

#include <glib.h>

typedef struct _GAppInfo GAppInfo;

namespace velmora::platform {

// Makes what this process creates owner-only, keeping the person's umask for the programs
// started below. Call once, before any thread starts.
void own_files_owner_only();

// Opens `uri` with the person's application for it. False with `error` set when there is none
// or it could not start.
bool launch_uri_for_person(char const* uri, GError** error);

// Starts `app` with `uris` (a list of address texts, or none).
bool launch_app_for_person(GAppInfo* app, GList* uris, GError** error);

// Starts the program `argv` names (looked up on PATH), without waiting for it.
bool spawn_for_person(char** argv, GError** error);

}
