#include "tvxHost/tvxHost.h"

#include <cstring>
#include <mutex>

#include "common/enterprise.h"
#include "common/mib_group.h"
#include "host/system_info.h"
#include "tvxHost/hrSWInstalledTable.h"
#include "tvxHost/hrSWRunTable.h"
#include "tvxHost/tvxHoFileSysTable.h"
#include "tvxHost/tvxHoSwRunning.h"
#include "tvxHost/tvxHoSwVer.h"
#include "tvxHost/tvxHostOsMem.h"

DistroId tvxHost_distro;

namespace {

// Selectors of the tvxHostOs variables.
enum : u_char {
    TVXHOMIBREVMAJOR = 1,
    TVXHOMIBREVMINOR = 2,
    TVXHOMIBCONDITION = 3,
    TVXHOOSNAME = 5,
    TVXHOOSVERSION = 6,
    TVXHOOSDESCRIPTION = 7,
    TVXHOOSTYPE = 8,
    TVXHOSCALAR225 = 9,
    TVXHOSCALAR226 = 10,
    TVXHOSCALAR227 = 11,
    TVXHOHOSTNAME = 16,
    TVXHOSCALAR242 = 17,
    TVXHOUNANSWERED262 = 19,
    TVXHOUNANSWERED271 = 20,
    TVXHOAGENTVERSION = 21,
    TVXHOGENERICTRAPDATA = 22,
    TVXHOSTMIBSTATUSARRAY = 25,
    TVXHOSTMIBHEALTHSTATUSARRAY = 26,
    TVXHOUNANSWERED2111 = 31,
    TVXHOSYSDESCR = 38,
};

constexpr long kOsTypeEsx = 24;
constexpr long kOsTypeOther = 25;
constexpr char kGenericTrapData[] = "Generic Trap Data";

const oid tvxHostOs_oid[] = {TVX_ENTERPRISE_OID, tvxHost_group.arc};

// Ascending OID order, relative to tvxEnterprise.11.
struct variable4 tvxHostOs_variables[] = {
    {TVXHOMIBREVMAJOR, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 2, {1, 1}},
    {TVXHOMIBREVMINOR, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 2, {1, 2}},
    {TVXHOMIBCONDITION, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 2, {1, 3}},
    {TVXHOOSNAME, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 2, 1}},
    {TVXHOOSVERSION, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 2, 2}},
    {TVXHOOSDESCRIPTION, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 2, 3}},
    {TVXHOOSTYPE, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 2, 4}},
    {TVXHOSCALAR225, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 2, 5}},
    {TVXHOSCALAR226, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 2, 6}},
    {TVXHOSCALAR227, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 2, 7}},
    {TVXHOHOSTNAME, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 2, 12}},
    {TVXHOSYSDESCR, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 2, 13}},
    {TVXHOSCALAR242, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 4, 2}},
    {TVXHOUNANSWERED262, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 6, 2}},
    {TVXHOUNANSWERED271, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 7, 1}},
    {TVXHOAGENTVERSION, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 7, 3}},
    {TVXHOGENERICTRAPDATA, ASN_OCTET_STR, NETSNMP_OLDAPI_RWRITE, handle_tvxHostOs, 3, {2, 8, 1}},
    {TVXHOSTMIBSTATUSARRAY, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 10, 1}},
    {TVXHOSTMIBHEALTHSTATUSARRAY, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3,
     {2, 10, 7}},
    {TVXHOUNANSWERED2111, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, handle_tvxHostOs, 3, {2, 11, 1}},
};

// Created by the group's start and destroyed at shutdown; no request path
// takes it.
std::mutex* g_tvxHost_lock = nullptr;

// Answers stay valid until the next request.
char g_string_answer[2560];
long g_integer_answer;

u_char* answer_integer(long value, size_t* var_len)
{
    g_integer_answer = value;
    *var_len = sizeof(g_integer_answer);
    return reinterpret_cast<u_char*>(&g_integer_answer);
}

u_char* answer_bytes(const void* bytes, size_t length, size_t* var_len)
{
    if (length > sizeof(g_string_answer))
        length = sizeof(g_string_answer);
    memcpy(g_string_answer, bytes, length);
    *var_len = length;
    return reinterpret_cast<u_char*>(g_string_answer);
}

u_char* answer_text(const char* text, size_t* var_len)
{
    return answer_bytes(text, strnlen(text, sizeof(g_string_answer)), var_len);
}

// The agent version up to (not including) its first "-" after the first
// character: "11.6.0-1" answers "11.6.0".
size_t agent_version_prefix_length(const char* version)
{
    const char* dash = version[0] ? strchr(version + 1, '-') : nullptr;
    return dash ? static_cast<size_t>(dash - version) : strlen(version);
}

}  // namespace

int header_generic(struct variable* vp, oid* name, size_t* length, int exact, size_t* var_len,
                   WriteMethod** write_method)
{
    oid instance[MAX_OID_LEN];
    if (vp->namelen + 1 > MAX_OID_LEN)
        return MATCH_FAILED;
    memcpy(instance, vp->name, vp->namelen * sizeof(oid));
    instance[vp->namelen] = 0;
    const size_t instance_length = vp->namelen + 1;

    DEBUGMSGTL(("util_funcs", "header_generic: "));
    DEBUGMSGOID(("util_funcs", name, *length));
    DEBUGMSG(("util_funcs", " exact=%d\n", exact));
    const int result = snmp_oid_compare(name, *length, instance, instance_length);
    DEBUGMSGTL(("util_funcs", "  result: %d\n", result));
    if ((exact && result != 0) || (!exact && result >= 0))
        return MATCH_FAILED;

    memcpy(name, instance, instance_length * sizeof(oid));
    *length = instance_length;
    *write_method = nullptr;
    *var_len = sizeof(long);
    return MATCH_SUCCEEDED;
}

u_char* handle_tvxHostOs(struct variable* vp, oid* name, size_t* length, int exact,
                         size_t* var_len, WriteMethod** write_method)
{
    if (header_generic(vp, name, length, exact, var_len, write_method) == MATCH_FAILED)
        return nullptr;

    switch (vp->magic) {
    case TVXHOMIBREVMAJOR:
        return answer_integer(tvxHost_group.revision_major, var_len);
    case TVXHOMIBREVMINOR:
        return answer_integer(tvxHost_group.revision_minor, var_len);
    case TVXHOMIBCONDITION:
        return answer_integer(mib_group_condition(tvxHost_group), var_len);
    case TVXHOOSNAME:
        return answer_text(tvxHost_distro.productName, var_len);
    case TVXHOOSVERSION:
        return answer_text(tvxHost_distro.versionText, var_len);
    case TVXHOOSDESCRIPTION:
        return answer_text(tvxHost_distro.description, var_len);
    case TVXHOOSTYPE:
        return answer_integer(host_is_esx ? kOsTypeEsx : kOsTypeOther, var_len);
    case TVXHOSCALAR225:
        return answer_integer(3, var_len);
    case TVXHOSCALAR226:
    case TVXHOSCALAR227:
        return answer_text(tvxHost_distro.serverText, var_len);
    case TVXHOHOSTNAME: {
        char host_name[256] = {};
        if (host_gethostname(host_name, sizeof(host_name) - 1) != 0)
            host_name[0] = '\0';
        return answer_text(host_name, var_len);
    }
    case TVXHOSYSDESCR:
        return answer_text(tvxHost_distro.sysDescr, var_len);
    case TVXHOSCALAR242:
        return answer_integer(2, var_len);
    case TVXHOAGENTVERSION:
        return answer_bytes(ZOG_AGENT_VERSION, agent_version_prefix_length(ZOG_AGENT_VERSION),
                            var_len);
    case TVXHOGENERICTRAPDATA:
        return answer_bytes(kGenericTrapData, sizeof(kGenericTrapData), var_len);
    case TVXHOSTMIBSTATUSARRAY:
        return answer_bytes(tvxHostMibStatusArray, sizeof(tvxHostMibStatusArray), var_len);
    case TVXHOSTMIBHEALTHSTATUSARRAY:
        return answer_bytes(tvxHostMibHealthStatusArray, sizeof(tvxHostMibHealthStatusArray),
                            var_len);
    default:
        // Registered so that the subtree is ours, but never answered: a GET
        // finds no instance and a GETNEXT passes on to the next object.
        return nullptr;
    }
}

void init_tvxHost()
{
    initialize_table_tvxHoFileSysTable();
    initialize_table_tvxHoSwVer();
    initialize_table_hrSWInstalledTable();
    initialize_table_tvxSwRunningTable();
    initialize_table_hrSWRunTable();
    init_tvxHostOsMem();

    if (register_mib("tvxHostOs", reinterpret_cast<struct variable*>(tvxHostOs_variables),
                     sizeof(struct variable4),
                     sizeof(tvxHostOs_variables) / sizeof(tvxHostOs_variables[0]),
                     tvxHostOs_oid, OID_LENGTH(tvxHostOs_oid)) != MIB_REGISTERED_OK) {
        DEBUGMSGTL(("register_mib", "%s registration failed\n", "tvxHostOs"));
    }

    g_tvxHost_lock = new std::mutex;
}

void shutdown_tvxHost()
{
    delete g_tvxHost_lock;
    g_tvxHost_lock = nullptr;
}
