// The kernel-module management calls of ESXi's user-world library
// (libvmkmgmt): a user-world process opens a management interface that a
// driver registered, by the interface's signature, and invokes the
// interface's callbacks with parameter buffers of the sizes the signature
// declares.
//
// Only what the agent relies on is declared. On Linux the stand-in in this
// folder answers the NVMe driver's interface from the virtual host's records.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t VMK_MGMT_SIGNATURE_VERSION = 0x01000000;
inline constexpr size_t VMK_MGMT_NAME_SIZE = 32;
inline constexpr uint32_t VMK_MGMT_MAX_CALLBACK_PARAMS = 4;

// One callback of an interface: its number and the size of each parameter
// buffer the caller hands it.
struct vmk_MgmtCallbackInfo {
    uint64_t callbackId;
    uint32_t numParams;
    uint32_t paramSizes[VMK_MGMT_MAX_CALLBACK_PARAMS];
};

// What identifies an interface: version, name, vendor, and its callbacks.
struct vmk_MgmtApiSignature {
    uint32_t version;               // VMK_MGMT_SIGNATURE_VERSION
    char name[VMK_MGMT_NAME_SIZE];  // zero-padded
    char vendor[VMK_MGMT_NAME_SIZE];
    uint32_t numCallbacks;
    vmk_MgmtCallbackInfo* callbacks;
};

// An open interface.
struct vmk_MgmtUserSession;
using vmk_MgmtUserHandle = vmk_MgmtUserSession*;

// C functions of the library, so a build for a real host links libvmkmgmt.
// Each returns 0 or an error number.
extern "C" {
// Opens the interface `signature` names; `cookie` is handed to the driver.
int vmk_MgmtUserInit(vmk_MgmtApiSignature* signature, uint64_t cookie, vmk_MgmtUserHandle* handle);
// Invokes callback `callbackId` of instance `instanceId`; the variable
// arguments are one pointer per parameter of the callback, in order, each
// to a buffer of the size the signature gives it.
int vmk_MgmtUserCallbackInvokeInt(vmk_MgmtUserHandle handle, uint64_t instanceId,
                                  uint64_t callbackId, ...);
int vmk_MgmtUserDestroy(vmk_MgmtUserHandle handle);
}
