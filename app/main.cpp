// Process entry of the Brevon application.
#include <velmora/log/plain.h>
#include <velmora/logging.h>

#include <cstdio>

int main()
{
    velmora::logging::init();
    VELMORA_LOG_INFO("brevon", "Brevon {} starting", BREVON_VERSION);
    std::printf("Brevon %s\n", BREVON_VERSION);
    return 0;
}
