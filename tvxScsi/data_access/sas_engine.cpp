#include "tvxScsi/data_access/sas_engine.h"

#include <pthread.h>

#include "host/clock.h"
#include "host/device.h"
#include "main/logging.h"
#include "tvxScsi/data_access/sas_controllers.h"
#include "tvxScsi/data_access/sas_os_names.h"
#include "tvxScsi/data_access/sas_rules.h"
#include "tvxScsi/data_access/sas_topology.h"

std::vector<SasController> pHbaList;
int NumSasHosts = 0;
int sasInitialized = 0;
time_t TimeToRefreshSAS = 0;

namespace {

int g_force_refresh = 0;
pthread_mutex_t g_sas_mutex;
bool g_mutex_created = false;

void create_engine_mutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    g_mutex_created = pthread_mutex_init(&g_sas_mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
}

// One pass over every controller.
void refresh_controllers()
{
    for (SasController& controller : pHbaList) {
        sas_scan_controller_identity(controller);
        sas_scan_topology(controller);
        controller.OverallCondition = controller_overall_condition(controller);
    }
}

}  // namespace

void sas_engine_startup()
{
    agent_debug_log("sashba: sasInitialized = %d\n", sasInitialized);
    if (sasInitialized == 0) {
        agent_debug_log("sashba: Initializing sas...\n");
        create_engine_mutex();
        NumSasHosts = count_sas_hosts();
        pHbaList = sas_enumerate_controllers(NumSasHosts, kSasControllerMax);
        sasInitialized = 1;
    }
    agent_debug_log("sashba: Found [%d] SAS Controllers from PCI table.  sasInitialized is [%d]\n",
                    NumSasHosts, sasInitialized);
    getSasData();
}

void sas_engine_shutdown()
{
    for (SasController& controller : pHbaList)
        host_device_close(controller.control.fd);
    pHbaList.clear();
    NumSasHosts = 0;
    sasInitialized = 0;
    TimeToRefreshSAS = 0;
    g_force_refresh = 0;
    if (g_mutex_created)
        pthread_mutex_destroy(&g_sas_mutex);
    g_mutex_created = false;
}

void getSasData()
{
    const time_t now = host_now();
    if (g_force_refresh == 0 && now < TimeToRefreshSAS)
        return;
    agent_debug_log("sashba: getSasData():  TimeToRefreshSAS!\n");
    TimeToRefreshSAS = now + kSasRefreshSeconds;
    g_force_refresh = 0;
    refresh_controllers();
    agent_debug_log("sashba: getSasData():  got all HBA and phyDrv data.  pHbaList is [%p].\n",
                    static_cast<void*>(pHbaList.data()));
    if (!pHbaList.empty())
        sas_match_os_names(pHbaList);
}

void request_sas_refresh()
{
    g_force_refresh = 1;
}

int lock_sas_mutex()
{
    if (!g_mutex_created)
        return -1;
    return pthread_mutex_trylock(&g_sas_mutex) == 0 ? 0 : -1;
}

void unlock_sas_mutex()
{
    if (g_mutex_created)
        pthread_mutex_unlock(&g_sas_mutex);
}
