#pragma once

// The running-app test bed lives with the shared test helpers.
#include <velmora/testing/nyapp_app_bed.h>
