/*
 * Hands out the process-wide observer set, built on first use.
 */
#include <velmora/surface/surface_observers.h>

namespace velmora::surface {

SurfaceObservers& SURFACE_OBSERVERS()
{
    static SurfaceObservers observers;
    return observers;
}

}
