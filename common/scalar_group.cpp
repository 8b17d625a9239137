/*
 * Registers groups of read-only SNMP scalars and answers GET requests for them. Both public
 * serving functions run the same private loop, which takes the object number out of each requested
 * OID and asks a callback for the value: one passes on the caller's function, the other a lambda
 * that reads a MibGroup. Registration likewise narrows to one function, which creates the net-snmp
 * registration and hands it to the scalar-group helper.
 */
#include "common/scalar_group.h"

#include "common/enterprise.h"

namespace {

// These numbers are both the range that register_group_scalars registers and the cases that
// serve_group_scalars answers, so a new object has to be added in both places.
enum : oid {
    kRevisionMajorObject = 1,
    kRevisionMinorObject = 2,
    kConditionObject = 3,
};

template <class Answer>
int serve_scalars(ScalarMessageNames names, netsnmp_agent_request_info* reqinfo,
                  netsnmp_request_info* requests, Answer&& answer)
{
    if (reqinfo->mode != MODE_GET) {
        snmp_log(LOG_ERR, "unknown mode (%d) in %s\n", reqinfo->mode, names.mode);
        return SNMP_ERR_GENERR;
    }
    for (netsnmp_request_info* request = requests; request; request = request->next) {
        netsnmp_variable_list* var = request->requestvb;
        // The object is the sub-identifier just before the instance's 0.
        const oid object = var->name_length >= 2 ? var->name[var->name_length - 2] : 0;
        // An OID ending in .3.0 gives object 3. One with fewer than two sub-identifiers gives 0,
        // which serve_group_scalars rejects. A rejected object marks only its own request, and the
        // loop goes on with the rest.
        if (!answer(var, object)) {
            snmp_log(LOG_ERR, "unknown object (%lu) in %s\n", static_cast<unsigned long>(object),
                     names.object);
            netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHOBJECT);
        }
    }
    return SNMP_ERR_NOERROR;
}

}  // namespace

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

int serve_scalar_group(ScalarMessageNames names, netsnmp_agent_request_info* reqinfo,
                       netsnmp_request_info* requests, ScalarAnswer answer)
{
    return serve_scalars(names, reqinfo, requests, answer);
}

int register_group_scalars(const char* name, Netsnmp_Node_Handler* handler,
                           const MibGroup& group)
{
    // With arc 6 the group OID ends in .6.1 and its objects answer at .6.1.1.0 to .6.1.3.0.
    // OID_LENGTH works by sizeof, so this must stay an array and not become a pointer.
    const oid group_oid[] = {TVX_ENTERPRISE_OID, group.arc, 1};
    return register_scalar_group(name, handler, group_oid, OID_LENGTH(group_oid),
                                 kRevisionMajorObject, kConditionObject);
}

int serve_group_scalars(const MibGroup& group, ScalarMessageNames names,
                        netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    return serve_scalars(names, reqinfo, requests, [&](netsnmp_variable_list* var, oid object) {
        long value;
        switch (object) {
        case kRevisionMajorObject:
            value = group.revision_major;
            break;
        case kRevisionMinorObject:
            value = group.revision_minor;
            break;
        case kConditionObject:
            value = mib_group_condition(group);
            break;
        default:
            return false;
        }
        snmp_set_var_typed_integer(var, ASN_INTEGER, value);
        return true;
    });
}
