#include "common/scalar_group.h"

int register_scalar_group(const char* name, Netsnmp_Node_Handler* handler, const oid* group_oid,
                          size_t group_oid_length, oid first_object, oid last_object)
{
    netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
        name, handler, group_oid, group_oid_length, HANDLER_CAN_RONLY);
    if (!registration)
        return -1;
    // The library releases the registration itself when this fails.
    return netsnmp_register_scalar_group(registration, first_object, last_object) ==
                   MIB_REGISTERED_OK
               ? 0
               : -1;
}

int serve_scalar_group(const char* message_name, netsnmp_agent_request_info* reqinfo,
                       netsnmp_request_info* requests, ScalarAnswer answer)
{
    if (reqinfo->mode != MODE_GET) {
        snmp_log(LOG_ERR, "unknown mode (%d) in %s\n", reqinfo->mode, message_name);
        return SNMP_ERR_GENERR;
    }
    for (netsnmp_request_info* request = requests; request; request = request->next) {
        netsnmp_variable_list* var = request->requestvb;
        // The object is the sub-identifier just before the instance's 0.
        const oid object = var->name_length >= 2 ? var->name[var->name_length - 2] : 0;
        if (!answer(var, object)) {
            snmp_log(LOG_ERR, "unknown object (%lu) in %s\n", static_cast<unsigned long>(object),
                     message_name);
            netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHOBJECT);
        }
    }
    return SNMP_ERR_NOERROR;
}
