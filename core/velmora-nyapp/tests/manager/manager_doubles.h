#pragma once

// The lifecycle manager doubles live with the shared test helpers.
#include <velmora/testing/nyapp_manager_doubles.h>
