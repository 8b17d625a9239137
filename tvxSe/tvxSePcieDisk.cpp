/*
 * Serves a scalar group with a single readable object, the overall condition of the disks. The
 * initialize function registers the handler for that object number alone, and the handler lets
 * serve_scalar_group call answer_overall_condition, which asks for the condition anew at each
 * call.
 */
#include "tvxSe/tvxSePcieDisk.h"

#include "common/enterprise.h"
#include "common/scalar_group.h"
#include "tvxSe/data_access/nvme_disks.h"

namespace {

const oid tvxSePcieDisk_oid[] = {TVX_ENTERPRISE_OID, 1, 2, 23, 2};
constexpr oid kOverallConditionObject = 2;

bool answer_overall_condition(netsnmp_variable_list* var, oid object)
{
    // False tells the caller that the object was not answered; var is left untouched.
    if (object != kOverallConditionObject)
        return false;
    snmp_set_var_typed_integer(var, ASN_INTEGER, pcie_disk_overall_condition());
    return true;
}

}  // namespace

void initialize_scalar_tvxSePcieDisk()
{
    register_scalar_group("tvxSePcieDisk", tvxSePcieDisk_handler, tvxSePcieDisk_oid,
                          OID_LENGTH(tvxSePcieDisk_oid), kOverallConditionObject,
                          kOverallConditionObject);
}

int tvxSePcieDisk_handler(netsnmp_mib_handler* /*handler*/,
                          netsnmp_handler_registration* /*reginfo*/,
                          netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    return serve_scalar_group({"tvxSePciDisk_handler", "tvxSePcieDisk_handler"}, reqinfo,
                              requests, answer_overall_condition);
}
