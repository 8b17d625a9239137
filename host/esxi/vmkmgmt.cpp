// Linux stand-in for libvmkmgmt, serving the NVMe driver's management
// interface. The virtual host publishes the driver's adapters and what
// their controllers answer in "/var/run/vmkmgmt/nvmeMgmt" (see the virtual
// host contract), rewritten whenever its model changes; the file is read
// once and again after it changed, so a change of the live model shows at
// the next call. The controllers' data structures are rendered by
// the virtual host; this library only picks the one a command asks for and
// completes the command as a controller would.
#include "host/esxi/vmkmgmt.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nvme/types.h>

#include "host/command.h"
#include "host/esxi/nvme_mgmt.h"
#include "host/esxi/record_blocks.h"

namespace {

constexpr char kRecordFile[] = "/var/run/vmkmgmt/nvmeMgmt";
constexpr char kGlobalBlock[] = "nvmeMgmt";
// Room for the hex text of a 4096-byte structure and its key.
constexpr size_t kRecordLineMax = 2 * NVME_IDENTIFY_DATA_SIZE + 256;

// NVMe status values, (status code type << 8) | status code.
constexpr uint32_t kInvalidOpcode = NVME_SC_INVALID_OPCODE;
constexpr uint32_t kInvalidField = NVME_SC_INVALID_FIELD;
constexpr uint32_t kInternalError = NVME_SC_INTERNAL;
constexpr uint32_t kInvalidNamespace = NVME_SC_INVALID_NS;
// The other values have status code type 0, so the code stands alone. This one is command specific
// (type 1), which makes it 0x109.
constexpr uint32_t kInvalidLogPage = (NVME_SCT_CMD_SPECIFIC << NVME_SCT_SHIFT) | NVME_SC_INVALID_LOG_PAGE;

using Block = RecordBlock;

// A snapshot of the record file for one call. Pointers to its blocks, as the lookups below return
// them, are valid only while it lives unchanged.
struct DriverRecords {
    bool present = false;  // the file exists: the driver is loaded
    Block global;
    std::vector<std::pair<std::string, Block>> adapters;  // in the file's order
};

DriverRecords driver_records_of(RecordBlocks file)
{
    DriverRecords records;
    records.present = file.present;
    for (auto& [name, block] : file.blocks) {
        if (name == kGlobalBlock)
            records.global.merge(block);
        else
            records.adapters.emplace_back(std::move(name), std::move(block));
    }
    return records;
}

const DriverRecords& driver_records()
{
    static CachedRecordFile<DriverRecords> records(kRecordFile, kRecordLineMax, driver_records_of);
    return records.current();
}

std::string_view value_of(const Block& block, std::string_view key)
{
    return record_value(block, key);
}

// Base 0 lets the file write "16", "0x10" or "020" for the same number. A missing key or a text
// without digits gives 0.
uint64_t number_of(const Block& block, std::string_view key)
{
    return strtoull(std::string(value_of(block, key)).c_str(), nullptr, 0);
}

// An adapter without a "status" line reads as 0 and so counts as offline.
bool is_online(const Block& adapter)
{
    return number_of(adapter, "status") == kNvmeAdapterOnline;
}

const Block* adapter_block(const DriverRecords& records, std::string_view name)
{
    for (const auto& [adapter, block] : records.adapters)
        if (adapter == name)
            return &block;
    return nullptr;
}

// A text may fill its field without a terminating zero, so the length is bounded by the field
// size.
std::string_view field_text(const char* field, size_t size)
{
    return {field, strnlen(field, size)};
}

// A text as long as the field or longer is cut and leaves no terminating zero, so readers must
// bound the length by the field size, as field_text() does. Clearing first keeps old bytes out of
// the rest.
void copy_field(char* field, size_t size, std::string_view text)
{
    memset(field, 0, size);
    memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// A structure the virtual host wrote as hex digits (its trailing zero bytes
// left out), padded with zeros to `size`; false when the text is not hex.
bool structure_bytes(std::string_view hex, size_t size, std::vector<uint8_t>* bytes)
{
    // The zeros set here stand for the omitted tail: "0a1f" with size 4 gives 0a 1f 00 00. An
    // empty text is valid and gives all zeros.
    bytes->assign(size, 0);
    if (hex.size() % 2 != 0 || hex.size() / 2 > size)
        return false;
    for (size_t i = 0; i < hex.size() / 2; ++i) {
        // The copy gives strtoul() a terminated text of two digits; without it the parse would run
        // on into the following digits.
        const std::string pair(hex.substr(2 * i, 2));
        char* end = nullptr;
        const unsigned long value = strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2)
            return false;
        (*bytes)[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// ---- sessions ----------------------------------------------------------------

}  // namespace

// What a handle points to. It holds the adapter's name and not its block, because the records are
// read again at each call and the adapter may have changed or gone by then.
struct vmk_MgmtUserSession {
    bool global;
    std::string adapter;  // the adapter interface's adapter
    std::vector<vmk_MgmtCallbackInfo> callbacks;
};

namespace {

// Finds what the caller registered under this id at init; an id that was not registered cannot be
// invoked, even if the interface knows it.
const vmk_MgmtCallbackInfo* find_callback(const vmk_MgmtUserSession& session, uint64_t id)
{
    for (const vmk_MgmtCallbackInfo& callback : session.callbacks)
        if (callback.callbackId == id)
            return &callback;
    return nullptr;
}

// The adapter whose interface the signature names; nullptr when none.
const std::pair<std::string, Block>* adapter_by_signature(const DriverRecords& records,
                                                          std::string_view signature)
{
    for (const auto& adapter : records.adapters)
        if (value_of(adapter.second, "signature") == signature)
            return &adapter;
    return nullptr;
}

// ---- the global interface ---------------------------------------------------

int list_adapters(const DriverRecords& records, const vmk_MgmtCallbackInfo& callback,
                  void* count_param, void* entries_param)
{
    // The sizes are those the caller declared at init, and they are the only bound known for the
    // buffers behind the two pointers.
    if (callback.numParams != 2 || callback.paramSizes[0] < sizeof(uint32_t) || !count_param ||
        !entries_param)
        return EINVAL;
    if (value_of(records.global, "adapter_list") == "fail")
        return EIO;
    // A parameter of 5120 bytes has room for 64 entries of 80 bytes; a partial entry at the end is
    // not used.
    const size_t room = callback.paramSizes[1] / sizeof(NvmeAdapterEntry);
    auto* entries = static_cast<NvmeAdapterEntry*>(entries_param);
    size_t filled = 0;
    for (const auto& [name, block] : records.adapters) {
        if (filled == room)
            break;
        NvmeAdapterEntry entry{};
        copy_field(entry.name, sizeof(entry.name), name);
        copy_field(entry.signature, sizeof(entry.signature), value_of(block, "signature"));
        entry.status = number_of(block, "status");
        memcpy(&entries[filled++], &entry, sizeof(entry));
    }
    // Counts all adapters, also those that found no room: with 70 adapters and room for 64, the
    // caller reads 70 and must not walk past its 64 entries.
    const auto count = static_cast<uint32_t>(records.adapters.size());
    memcpy(count_param, &count, sizeof(count));
    return 0;
}

// ---- an adapter's controller ------------------------------------------------

struct Command {
    // Both members are references into pass_through()'s records and the caller's record, so a
    // Command must not outlive that call.
    const Block& adapter;
    NvmePassthruRecord& record;
};

// Sends the structure under `key` as the command's data, or completes the
// command with `missing` when the controller has no such structure.
uint32_t send_structure(const Command& command, std::string_view key, size_t size,
                        size_t transfer, uint32_t missing)
{
    // A "fail.<key>" line takes precedence over the structure itself: "fail.smart_log=0x6"
    // completes the command with status 6 and copies no data.
    if (command.adapter.count("fail." + std::string(key)))
        return static_cast<uint32_t>(number_of(command.adapter, "fail." + std::string(key)));
    if (!command.adapter.count(std::string(key)))
        return missing;
    std::vector<uint8_t> bytes;
    if (!structure_bytes(value_of(command.adapter, key), size, &bytes))
        return kInternalError;
    // A transfer longer than the structure is padded with zeros, so the copy below stays inside
    // `bytes`. The vector does not shrink below `size` for a shorter transfer.
    bytes.resize(transfer > size ? transfer : size, 0);
    // Copies the smaller of the requested transfer and the caller's buffer length. pass_through()
    // has already refused a null address with a nonzero length.
    memcpy(reinterpret_cast<void*>(command.record.dataAddress), bytes.data(),
           transfer < command.record.dataLength ? transfer : command.record.dataLength);
    return 0;
}

uint32_t identify(const Command& command)
{
    const NvmeSubmissionEntry& sqe = command.record.submission;
    const uint32_t cns = sqe.cdw10 & 0xFF;
    if (cns == NVME_IDENTIFY_CNS_CTRL)
        return send_structure(command, "identify_controller", NVME_IDENTIFY_DATA_SIZE,
                              NVME_IDENTIFY_DATA_SIZE, kInternalError);
    if (cns != NVME_IDENTIFY_CNS_NS)
        return kInvalidField;
    // Neither 0 nor the broadcast id names a single namespace, so they are refused before a key is
    // built from the id.
    if (sqe.namespaceId == 0 || sqe.namespaceId == NVME_NSID_ALL)
        return kInvalidNamespace;
    return send_structure(command, "identify_namespace." + std::to_string(sqe.namespaceId),
                          NVME_IDENTIFY_DATA_SIZE, NVME_IDENTIFY_DATA_SIZE, kInvalidNamespace);
}

uint32_t get_log_page(const Command& command)
{
    const NvmeSubmissionEntry& sqe = command.record.submission;
    if ((sqe.cdw10 & 0xFF) != NVME_LOG_LID_SMART)
        return kInvalidLogPage;
    // Dwords, less one: the lower half in dword 10, the upper in dword 11.
    const size_t dwords = ((sqe.cdw10 >> 16) | ((sqe.cdw11 & 0xFFFF) << 16)) + size_t{1};
    // For example, dword 10 = 0x007F0002 with dword 11 = 0 asks for log page 2 and 0x7F + 1 = 128
    // dwords, so the transfer is 512 bytes.
    return send_structure(command, "smart_log", sizeof(nvme_smart_log), dwords * 4,
                          kInternalError);
}

uint32_t get_features(const Command& command)
{
    const NvmeSubmissionEntry& sqe = command.record.submission;
    if ((sqe.cdw10 & 0xFF) != NVME_FEAT_FID_TEMP_THRESH)
        return kInvalidField;
    // This command returns its result in the completion and sends no data, so it does not go
    // through send_structure() and checks its own "fail." key.
    if (command.adapter.count("fail.temperature_threshold"))
        return static_cast<uint32_t>(number_of(command.adapter, "fail.temperature_threshold"));
    const uint32_t kelvin = static_cast<uint32_t>(number_of(command.adapter, "temperature_threshold"));
    // The threshold, with the sensor and threshold selection asked for.
    const uint32_t selection = sqe.cdw11 & ~static_cast<uint32_t>(NVME_FEAT_TT_TMPTH_MASK);
    // With a threshold of 343 (0x157) and dword 11 = 0x00100000, dword 0 becomes 0x00100157.
    command.record.completion.dw0 = (kelvin & NVME_FEAT_TT_TMPTH_MASK) | selection;
    return 0;
}

// Two levels of result: the return value tells whether the command reached a controller, and the
// record's status tells how the controller ended it. A command that fails with an NVMe status
// therefore still returns 0.
int pass_through(const DriverRecords& records, const vmk_MgmtUserSession& session,
                 const vmk_MgmtCallbackInfo& callback, void* code_param, void* record_param)
{
    if (callback.numParams != 2 || callback.paramSizes[0] < sizeof(uint32_t) ||
        callback.paramSizes[1] < sizeof(NvmePassthruRecord) || !code_param || !record_param)
        return EINVAL;
    uint32_t code;
    memcpy(&code, code_param, sizeof(code));
    if (code != kNvmeMgmtAdminCommand)
        return EINVAL;
    const Block* adapter = adapter_block(records, session.adapter);
    // Checked at each call and not just at init, since an adapter can go offline while a session
    // is open.
    if (!adapter || !is_online(*adapter))
        return ENODEV;
    auto& record = *static_cast<NvmePassthruRecord*>(record_param);
    if (record.dataLength > 0 && record.dataAddress == 0)
        return EFAULT;
    // Clears what an earlier command left in a reused record, before get_features() may set dword
    // 0.
    record.completion = NvmeCompletionEntry{};
    const Command command{*adapter, record};
    // Stays in place for an opcode the switch does not handle.
    uint32_t status = kInvalidOpcode;
    switch (record.submission.opcode) {
    case nvme_admin_identify:
        status = identify(command);
        break;
    case nvme_admin_get_log_page:
        status = get_log_page(command);
        break;
    case nvme_admin_get_features:
        status = get_features(command);
        break;
    default:
        break;
    }
    // The shift leaves bit 0, the phase tag, at zero: status 0x109 is stored here as 0x212, while
    // record.status keeps 0x109.
    record.completion.status = static_cast<uint16_t>(status << 1);
    record.status = status;
    return 0;
}

}  // namespace

int vmk_MgmtUserInit(vmk_MgmtApiSignature* signature, uint64_t /*cookie*/,
                     vmk_MgmtUserHandle* handle)
{
    if (!signature || !handle || signature->version != VMK_MGMT_SIGNATURE_VERSION ||
        field_text(signature->vendor, sizeof(signature->vendor)) != kNvmeMgmtVendor ||
        (signature->numCallbacks > 0 && !signature->callbacks))
        return EINVAL;
    *handle = nullptr;
    const DriverRecords& records = driver_records();
    if (!records.present)
        return ENOENT;
    auto session = std::make_unique<vmk_MgmtUserSession>();
    const std::string_view name = field_text(signature->name, sizeof(signature->name));
    if (name == kNvmeMgmtGlobalSignature) {
        session->global = true;
    } else {
        const auto* adapter = adapter_by_signature(records, name);
        if (!adapter)
            return ENOENT;
        if (!is_online(adapter->second) || value_of(adapter->second, "open") == "fail")
            return ENODEV;
        session->global = false;
        session->adapter = adapter->first;
    }
    for (uint32_t i = 0; i < signature->numCallbacks; ++i) {
        if (signature->callbacks[i].numParams > VMK_MGMT_MAX_CALLBACK_PARAMS)
            return EINVAL;
        session->callbacks.push_back(signature->callbacks[i]);
    }
    *handle = session.release();
    return 0;
}

int vmk_MgmtUserCallbackInvokeInt(vmk_MgmtUserHandle handle, uint64_t /*instanceId*/,
                                  uint64_t callbackId, ...)
{
    if (!handle)
        return EINVAL;
    const vmk_MgmtCallbackInfo* callback = find_callback(*handle, callbackId);
    if (!callback)
        return EINVAL;
    void* params[VMK_MGMT_MAX_CALLBACK_PARAMS] = {};
    va_list args;
    va_start(args, callbackId);
    for (uint32_t i = 0; i < callback->numParams; ++i)
        params[i] = va_arg(args, void*);
    va_end(args);

    const DriverRecords& records = driver_records();
    if (!records.present)
        return ENODEV;
    if (handle->global)
        return callbackId == kNvmeMgmtListAdapters
                   ? list_adapters(records, *callback, params[0], params[1])
                   : EINVAL;
    return callbackId == kNvmeMgmtPassthru
               ? pass_through(records, *handle, *callback, params[0], params[1])
               : EINVAL;
}

// Frees the session with its callback copies. The handle must not be used or destroyed again
// afterwards.
int vmk_MgmtUserDestroy(vmk_MgmtUserHandle handle)
{
    if (!handle)
        return EINVAL;
    delete handle;
    return 0;
}
