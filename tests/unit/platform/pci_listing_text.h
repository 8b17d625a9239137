// "localcli hardware pci list" text for tests, one block per function in
// the host's layout.
#pragma once

#include <cstdio>
#include <string>

struct ListedFunction {
    const char* address = "0000:00:00.0";
    unsigned bus = 0, slot = 0, function = 0;
    const char* vmkernel_name = "";
    const char* vendor_name = "Intel Corporation";
    const char* device_name = "Device";
    unsigned vendor_id = 0x8086, device_id = 0x0001, subvendor_id = 0x1e9b, subdevice_id = 0x0001;
    unsigned device_class = 0x0880;
    unsigned prog_if = 0, revision = 0;
    int irq = 255;
    const char* module_name = "None";
    long long physical_slot = 4294967295LL;
    const char* slot_description = "";
};

inline std::string listing_block(const ListedFunction& f)
{
    char text[4096];
    snprintf(text, sizeof(text),
             "%s\n"
             "   Address: %s\n"
             "   Segment: 0x0000\n"
             "   Bus: 0x%02x\n"
             "   Slot: 0x%02x\n"
             "   Function: 0x%x\n"
             "   VMkernel Name: %s\n"
             "   Vendor Name: %s\n"
             "   Device Name: %s\n"
             "   Configured Owner: VMkernel\n"
             "   Current Owner: VMkernel\n"
             "   Vendor ID: 0x%04x\n"
             "   Device ID: 0x%04x\n"
             "   SubVendor ID: 0x%04x\n"
             "   SubDevice ID: 0x%04x\n"
             "   Device Class: 0x%04x\n"
             "   Device Class Name: class\n"
             "   Programming Interface: 0x%02x\n"
             "   Revision ID: 0x%02x\n"
             "   Interrupt Line: 0x0b\n"
             "   IRQ: %d\n"
             "   Interrupt Vector: 0x21\n"
             "   PCI Pin: 0x00\n"
             "   Spawned Bus: 0x00\n"
             "   Flags: 0x3219\n"
             "   Module ID: 4100\n"
             "   Module Name: %s\n"
             "   Chassis: 0\n"
             "   Physical Slot: %lld\n"
             "   Slot Description: %s\n"
             "   Device Layer Bus Address: s00000000.b%08x.d%08x.f%08x\n"
             "   Passthru Capable: true\n"
             "   Parent Device: PCI 0:0:0:0\n"
             "   Dependent Device: PCI 0:%u:%u:%u\n"
             "   Reset Method: Function reset\n"
             "   FPT Sharable: true\n"
             "   NUMA Node: 0\n"
             "   Extended Device ID: 65535\n"
             "   Extended Device Name: \n"
             "\n",
             f.address, f.address, f.bus, f.slot, f.function, f.vmkernel_name, f.vendor_name, f.device_name,
             f.vendor_id, f.device_id, f.subvendor_id, f.subdevice_id, f.device_class, f.prog_if, f.revision,
             f.irq, f.module_name, f.physical_slot, f.slot_description, f.bus, f.slot, f.function, f.bus, f.slot,
             f.function);
    return text;
}
