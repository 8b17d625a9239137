/* A vendor library of the SNIA Common HBA API for the virtual host.
 *
 * It answers from the virtual host's adapter file, "/var/run/hbavendor/
 * adapters" under the host root, which it reads afresh at every call, so a
 * change of the live model shows at the next call. The file holds one
 * section per library, named by the host path the library is placed at:
 *
 *     [library /usr/lib/vmware/libqlfc.so]
 *     fail=GetAdapterAttributes2          calls of this library that fail
 *     [adapter qlogic-qle2742-0]          one block per adapter, in order
 *     handle=0x10000                      (default: its position + 1)
 *     manufacturer=QLogic Corporation     ... the adapter attributes
 *     subsystem_id=0x02e71077             subsystem vendor + device << 16
 *     pci=0000:86:00.0                    domain:bus:device.function
 *     ports=2
 *     port.0.wwpn=21000024ff8a1b2c        ... the attributes of each port
 *     port.0.state=2
 *     fail=OpenAdapter                    calls that fail for this adapter
 *     hang=GetAdapterAttributes           calls that never return (for it)
 *     crash=GetAdapterPortAttributes      calls that crash the caller (for it)
 *     reported_ports=930                  NumberOfPorts as answered, when it is
 *                                         not the ports listed (a broken library)
 *
 * The library section takes fail=, hang= and crash= too, for every adapter.
 * A library knows its own section by the path it was loaded from (the host
 * root, ZOG_HOST_ROOT, taken off). Text longer than an attribute field
 * fills the field without a terminator, as the standard's fixed fields
 * allow.
 *
 * Built variants: HBAVENDOR_WITHOUT_EXTENDED_ATTRIBUTES leaves out the
 * maker's TVXFC_GetAdapterAttributes2; HBAVENDOR_WITHOUT_REGISTRATION
 * leaves out HBA_RegisterLibrary (a library that is no HBA API library). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h> /* hbaapi.h uses struct tm */
#include <unistd.h>

#include <hbaapi.h>
#include <vendorhbaapi.h>

#define HBAVENDOR_EXPORT __attribute__((visibility("default")))

#define ADAPTER_FILE "/var/run/hbavendor/adapters"
#define VALUE_MAX 1024

/* The maker's extended attribute record: the standard adapter attributes,
 * then the subsystem ID and the PCI location, at these byte offsets. */
#define EXTENDED_SUBSYSTEM_ID 2192
#define EXTENDED_PCI_BUS 2196
#define EXTENDED_PCI_DEVFN 2197
#define EXTENDED_PCI_DOMAIN 2198

/* A run of "key=value" lines of the adapter file. */
struct block {
    const char *name; /* the section's or adapter's name, up to its "]" */
    size_t name_length;
    const char *start; /* first line after the header */
    const char *end;
};

struct model {
    char *text;
    struct block library;
    struct block *adapters;
    size_t count;
};

/* ---- where this library is and what the file says about it ------------- */

static const char *own_host_path(void)
{
    static char path[4096];
    if (path[0] == '\0') {
        Dl_info info;
        if (dladdr((void *)own_host_path, &info) == 0 || info.dli_fname == NULL)
            return "";
        const char *name = info.dli_fname;
        const char *root = getenv("ZOG_HOST_ROOT");
        size_t root_length = root ? strlen(root) : 0;
        while (root_length > 0 && root[root_length - 1] == '/')
            --root_length;
        if (root_length > 0 && strncmp(name, root, root_length) == 0 && name[root_length] == '/')
            name += root_length;
        snprintf(path, sizeof(path), "%s", name);
    }
    return path;
}

static char *read_adapter_file(void)
{
    const char *root = getenv("ZOG_HOST_ROOT");
    char path[4096];
    snprintf(path, sizeof(path), "%s%s", root ? root : "", ADAPTER_FILE);
    FILE *file = fopen(path, "rb");
    if (file == NULL)
        return NULL;
    size_t size = 0, room = 4096;
    char *text = malloc(room + 1);
    size_t got;
    while (text && (got = fread(text + size, 1, room - size, file)) > 0) {
        size += got;
        if (size == room) {
            char *grown = realloc(text, 2 * room + 1);
            if (grown == NULL) {
                free(text);
                text = NULL;
                break;
            }
            text = grown;
            room *= 2;
        }
    }
    fclose(file);
    if (text)
        text[size] = '\0';
    return text;
}

static int header(const char *line, const char *end, const char *kind, struct block *block)
{
    size_t kind_length = strlen(kind);
    if (end - line < (long)kind_length + 3 || line[0] != '[' ||
        strncmp(line + 1, kind, kind_length) != 0 || line[1 + kind_length] != ' ' ||
        end[-1] != ']')
        return 0;
    block->name = line + 2 + kind_length;
    block->name_length = (size_t)(end - 1 - block->name);
    return 1;
}

static int name_is(const struct block *block, const char *name)
{
    return strlen(name) == block->name_length &&
           strncmp(block->name, name, block->name_length) == 0;
}

static void free_model(struct model *model)
{
    free(model->adapters);
    free(model->text);
}

/* This library's section and its adapter blocks; 0 when the file or the
 * section is missing. */
static int load_model(struct model *model)
{
    memset(model, 0, sizeof(*model));
    model->text = read_adapter_file();
    if (model->text == NULL)
        return 0;
    const char *self = own_host_path();
    int inside = 0, found = 0;
    struct block *current = NULL;
    for (const char *line = model->text; *line;) {
        const char *end = strchr(line, '\n');
        const char *next = end ? end + 1 : line + strlen(line);
        if (end == NULL)
            end = next;
        struct block seen;
        if (header(line, end, "library", &seen)) {
            if (current)
                current->end = line;
            current = NULL;
            inside = name_is(&seen, self);
            if (inside && !found) {
                found = 1;
                model->library = seen;
                model->library.start = next;
                current = &model->library;
            } else {
                inside = 0;
            }
        } else if (inside && header(line, end, "adapter", &seen)) {
            if (current)
                current->end = line;
            struct block *grown = realloc(model->adapters, (model->count + 1) * sizeof(*grown));
            if (grown == NULL) {
                free_model(model);
                return 0;
            }
            model->adapters = grown;
            current = &model->adapters[model->count++];
            *current = seen;
            current->start = next;
        }
        line = next;
    }
    if (current)
        current->end = model->text + strlen(model->text);
    if (!found) {
        free_model(model);
        return 0;
    }
    return 1;
}

/* The value of `key` in the block into `value` (cut to its size); 0 when absent. */
static int value_of(const struct block *block, const char *key, char *value, size_t size)
{
    size_t key_length = strlen(key);
    for (const char *line = block->start; line && line < block->end;) {
        const char *end = memchr(line, '\n', (size_t)(block->end - line));
        if (end == NULL)
            end = block->end;
        if ((size_t)(end - line) > key_length && strncmp(line, key, key_length) == 0 &&
            line[key_length] == '=') {
            size_t length = (size_t)(end - line) - key_length - 1;
            if (length >= size)
                length = size - 1;
            memcpy(value, line + key_length + 1, length);
            value[length] = '\0';
            return 1;
        }
        line = end + 1;
    }
    value[0] = '\0';
    return 0;
}

static unsigned long number_of(const struct block *block, const char *key, unsigned long absent)
{
    char value[VALUE_MAX];
    return value_of(block, key, value, sizeof(value)) ? strtoul(value, NULL, 0) : absent;
}

/* True when `call` is in the block's comma-separated list `key` ("fail",
 * "hang", "crash"). */
static int listed(const struct block *block, const char *key, const char *call)
{
    char list[VALUE_MAX];
    value_of(block, key, list, sizeof(list));
    size_t length = strlen(call);
    for (const char *item = list; *item;) {
        const char *comma = strchr(item, ',');
        size_t item_length = comma ? (size_t)(comma - item) : strlen(item);
        if (item_length == length && strncmp(item, call, length) == 0)
            return 1;
        item += item_length + (comma ? 1 : 0);
    }
    return 0;
}

static HBA_HANDLE handle_of(const struct model *model, size_t position)
{
    return (HBA_HANDLE)number_of(&model->adapters[position], "handle", position + 1);
}

/* The adapter with this handle, or NULL. */
static const struct block *adapter_by_handle(const struct model *model, HBA_HANDLE handle)
{
    for (size_t i = 0; i < model->count; ++i)
        if (handle_of(model, i) == handle)
            return &model->adapters[i];
    return NULL;
}

static int listed_for(const struct model *model, const struct block *adapter, const char *key,
                      const char *call)
{
    return listed(&model->library, key, call) || (adapter && listed(adapter, key, call));
}

/* A call set to hang never returns (only a signal ends its caller); one set
 * to crash faults as a stray pointer would. Otherwise: whether it fails. */
static int call_fails(const struct model *model, const struct block *adapter, const char *call)
{
    if (listed_for(model, adapter, "crash", call)) {
        int *volatile nowhere = NULL;
        *nowhere = 1;
    }
    if (listed_for(model, adapter, "hang", call))
        for (;;)
            pause();
    return listed_for(model, adapter, "fail", call);
}

/* ---- filling the standard's records --------------------------------------- */

static void put_text(char *field, size_t size, const struct block *block, const char *key)
{
    char value[VALUE_MAX];
    value_of(block, key, value, sizeof(value));
    size_t length = strlen(value);
    memcpy(field, value, length < size ? length : size);
}

static void put_wwn(HBA_WWN *wwn, const struct block *block, const char *key)
{
    char value[VALUE_MAX];
    value_of(block, key, value, sizeof(value));
    for (size_t i = 0; i < sizeof(wwn->wwn) && value[2 * i] && value[2 * i + 1]; ++i) {
        char pair[3] = {value[2 * i], value[2 * i + 1], '\0'};
        wwn->wwn[i] = (HBA_UINT8)strtoul(pair, NULL, 16);
    }
}

static void fill_adapter_attributes(const struct block *adapter, HBA_ADAPTERATTRIBUTES *attributes)
{
    memset(attributes, 0, sizeof(*attributes));
    put_text(attributes->Manufacturer, sizeof(attributes->Manufacturer), adapter, "manufacturer");
    put_text(attributes->SerialNumber, sizeof(attributes->SerialNumber), adapter, "serial");
    put_text(attributes->Model, sizeof(attributes->Model), adapter, "model");
    put_text(attributes->ModelDescription, sizeof(attributes->ModelDescription), adapter,
             "model_description");
    put_wwn(&attributes->NodeWWN, adapter, "node_wwn");
    put_text(attributes->NodeSymbolicName, sizeof(attributes->NodeSymbolicName), adapter,
             "node_symbolic_name");
    put_text(attributes->HardwareVersion, sizeof(attributes->HardwareVersion), adapter,
             "hardware_version");
    put_text(attributes->DriverVersion, sizeof(attributes->DriverVersion), adapter,
             "driver_version");
    put_text(attributes->OptionROMVersion, sizeof(attributes->OptionROMVersion), adapter,
             "option_rom_version");
    put_text(attributes->FirmwareVersion, sizeof(attributes->FirmwareVersion), adapter,
             "firmware_version");
    attributes->VendorSpecificID = (HBA_UINT32)number_of(adapter, "vendor_specific_id", 0);
    attributes->NumberOfPorts =
        (HBA_UINT32)number_of(adapter, "reported_ports", number_of(adapter, "ports", 0));
    put_text(attributes->DriverName, sizeof(attributes->DriverName), adapter, "driver_name");
}

static void fill_port_attributes(const struct block *adapter, HBA_UINT32 port,
                                 HBA_PORTATTRIBUTES *attributes)
{
    char key[64];
    memset(attributes, 0, sizeof(*attributes));
    put_wwn(&attributes->NodeWWN, adapter, "node_wwn");
#define PORT_KEY(name) (snprintf(key, sizeof(key), "port.%u.%s", (unsigned)port, name), key)
    put_wwn(&attributes->PortWWN, adapter, PORT_KEY("wwpn"));
    attributes->PortFcId = (HBA_UINT32)number_of(adapter, PORT_KEY("fcid"), 0);
    attributes->PortType = (HBA_PORTTYPE)number_of(adapter, PORT_KEY("type"), HBA_PORTTYPE_NPORT);
    attributes->PortState =
        (HBA_PORTSTATE)number_of(adapter, PORT_KEY("state"), HBA_PORTSTATE_UNKNOWN);
    put_text(attributes->PortSymbolicName, sizeof(attributes->PortSymbolicName), adapter,
             PORT_KEY("symbolic_name"));
    put_text(attributes->OSDeviceName, sizeof(attributes->OSDeviceName), adapter,
             PORT_KEY("os_device_name"));
    attributes->PortSupportedSpeed =
        (HBA_PORTSPEED)number_of(adapter, PORT_KEY("supported_speed"), 0);
    attributes->PortSpeed = (HBA_PORTSPEED)number_of(adapter, PORT_KEY("speed"), 0);
    attributes->PortMaxFrameSize = (HBA_UINT32)number_of(adapter, PORT_KEY("max_frame_size"), 2048);
    put_wwn(&attributes->FabricName, adapter, PORT_KEY("fabric_name"));
#undef PORT_KEY
}

/* ---- the entry points ------------------------------------------------------ */

static HBA_UINT32 vendor_GetVersion(void)
{
    struct model model;
    if (!load_model(&model))
        return HBA_LIBVERSION;
    HBA_UINT32 version = call_fails(&model, NULL, "GetVersion") ? 0 : HBA_LIBVERSION;
    free_model(&model);
    return version;
}

static HBA_STATUS library_call(const char *call)
{
    struct model model;
    if (!load_model(&model))
        return HBA_STATUS_OK;
    HBA_STATUS status = call_fails(&model, NULL, call) ? HBA_STATUS_ERROR : HBA_STATUS_OK;
    free_model(&model);
    return status;
}

static HBA_STATUS vendor_LoadLibrary(void)
{
    return library_call("LoadLibrary");
}

static HBA_STATUS vendor_FreeLibrary(void)
{
    return library_call("FreeLibrary");
}

static HBA_UINT32 vendor_GetNumberOfAdapters(void)
{
    struct model model;
    if (!load_model(&model))
        return 0;
    HBA_UINT32 count = call_fails(&model, NULL, "GetNumberOfAdapters") ? 0 : (HBA_UINT32)model.count;
    free_model(&model);
    return count;
}

/* The standard gives the caller's buffer no size (its names have at most
 * 256 bytes); the name is written as the file has it. */
static HBA_STATUS vendor_GetAdapterName(HBA_UINT32 index, char *name)
{
    struct model model;
    if (!load_model(&model))
        return HBA_STATUS_ERROR;
    HBA_STATUS status = HBA_STATUS_OK;
    if (index >= model.count) {
        status = HBA_STATUS_ERROR_ILLEGAL_INDEX;
    } else if (call_fails(&model, &model.adapters[index], "GetAdapterName")) {
        status = HBA_STATUS_ERROR;
    } else {
        memcpy(name, model.adapters[index].name, model.adapters[index].name_length);
        name[model.adapters[index].name_length] = '\0';
    }
    free_model(&model);
    return status;
}

static HBA_HANDLE vendor_OpenAdapter(char *name)
{
    struct model model;
    if (!load_model(&model))
        return HBA_HANDLE_INVALID;
    HBA_HANDLE handle = HBA_HANDLE_INVALID;
    for (size_t i = 0; i < model.count; ++i) {
        if (name_is(&model.adapters[i], name)) {
            if (!call_fails(&model, &model.adapters[i], "OpenAdapter"))
                handle = handle_of(&model, i);
            break;
        }
    }
    free_model(&model);
    return handle;
}

static void vendor_CloseAdapter(HBA_HANDLE handle)
{
    struct model model;
    if (!load_model(&model))
        return;
    call_fails(&model, adapter_by_handle(&model, handle), "CloseAdapter");
    free_model(&model);
}

/* Runs `fill` for the adapter with this handle unless `call` fails. */
static HBA_STATUS adapter_call(HBA_HANDLE handle, const char *call,
                               void (*fill)(const struct block *, void *, HBA_UINT32),
                               void *record, HBA_UINT32 port)
{
    struct model model;
    if (!load_model(&model))
        return HBA_STATUS_ERROR_UNAVAILABLE;
    HBA_STATUS status = HBA_STATUS_OK;
    const struct block *adapter = adapter_by_handle(&model, handle);
    if (adapter == NULL)
        status = HBA_STATUS_ERROR_INVALID_HANDLE;
    else if (call_fails(&model, adapter, call))
        status = HBA_STATUS_ERROR;
    else if (port != (HBA_UINT32)-1 && port >= number_of(adapter, "ports", 0))
        status = HBA_STATUS_ERROR_ILLEGAL_INDEX;
    else
        fill(adapter, record, port);
    free_model(&model);
    return status;
}

static void fill_adapter(const struct block *adapter, void *record, HBA_UINT32 port)
{
    (void)port;
    fill_adapter_attributes(adapter, record);
}

static void fill_port(const struct block *adapter, void *record, HBA_UINT32 port)
{
    fill_port_attributes(adapter, port, record);
}

static HBA_STATUS vendor_GetAdapterAttributes(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES *attributes)
{
    return adapter_call(handle, "GetAdapterAttributes", fill_adapter, attributes, (HBA_UINT32)-1);
}

static HBA_STATUS vendor_GetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 port,
                                                  HBA_PORTATTRIBUTES *attributes)
{
    return adapter_call(handle, "GetAdapterPortAttributes", fill_port, attributes, port);
}

#ifndef HBAVENDOR_WITHOUT_EXTENDED_ATTRIBUTES
static void fill_extended(const struct block *adapter, void *record, HBA_UINT32 port)
{
    (void)port;
    unsigned char *bytes = record;
    fill_adapter_attributes(adapter, record);
    HBA_UINT32 subsystem = (HBA_UINT32)number_of(adapter, "subsystem_id", 0);
    memcpy(bytes + EXTENDED_SUBSYSTEM_ID, &subsystem, sizeof(subsystem));
    char pci[VALUE_MAX];
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    if (value_of(adapter, "pci", pci, sizeof(pci)))
        sscanf(pci, "%x:%x:%x.%x", &domain, &bus, &device, &function);
    bytes[EXTENDED_PCI_BUS] = (unsigned char)bus;
    bytes[EXTENDED_PCI_DEVFN] = (unsigned char)((device & 0x1f) << 3 | (function & 7));
    bytes[EXTENDED_PCI_DOMAIN] = (unsigned char)domain;
}

/* The maker's call: the adapter attributes followed by its subsystem ID and
 * PCI location. */
HBAVENDOR_EXPORT HBA_STATUS TVXFC_GetAdapterAttributes2(HBA_HANDLE handle, void *attributes)
{
    return adapter_call(handle, "GetAdapterAttributes2", fill_extended, attributes, (HBA_UINT32)-1);
}
#endif

/* The variant without registration exports its table under another name,
 * as a library of some other interface would. */
#ifndef HBAVENDOR_WITHOUT_REGISTRATION
#define HBAVENDOR_REGISTRATION HBA_RegisterLibrary
#else
#define HBAVENDOR_REGISTRATION hbavendor_entry_points
#endif

HBAVENDOR_EXPORT HBA_STATUS HBAVENDOR_REGISTRATION(HBA_ENTRYPOINTS *table)
{
    if (library_call("RegisterLibrary") != HBA_STATUS_OK)
        return HBA_STATUS_ERROR;
    memset(table, 0, sizeof(*table));
    table->GetVersionHandler = vendor_GetVersion;
    table->LoadLibraryHandler = vendor_LoadLibrary;
    table->FreeLibraryHandler = vendor_FreeLibrary;
    table->GetNumberOfAdaptersHandler = vendor_GetNumberOfAdapters;
    table->GetAdapterNameHandler = vendor_GetAdapterName;
    table->OpenAdapterHandler = vendor_OpenAdapter;
    table->CloseAdapterHandler = vendor_CloseAdapter;
    table->GetAdapterAttributesHandler = vendor_GetAdapterAttributes;
    table->GetAdapterPortAttributesHandler = vendor_GetAdapterPortAttributes;
    return HBA_STATUS_OK;
}
