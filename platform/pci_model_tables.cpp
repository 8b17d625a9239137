// The maker's adapter model tables: the products it sells, kept as data.
//
// Network adapters are matched on all four PCI IDs. Storage controllers
// (Fibre Channel host adapters, converged and FlexFabric adapters, RAID
// controllers) are keyed by subsystem vendor + subsystem device * 65536;
// their model numbers are the enumeration the Fibre Channel controller table
// serves (6..16 and 19..94, each once; 17 is unused and 18 is the generic
// model of an adapter not listed here).
#include "platform/pci_names.h"

namespace {

constexpr uint64_t storage_key(uint16_t subsystem_vendor, uint16_t subsystem_device)
{
    return subsystem_vendor + static_cast<uint64_t>(subsystem_device) * 65536;
}

}  // namespace

// vendor, device, subsystem vendor, subsystem, brand, part number, spare part
// number, controller, ports, form factor, model number, model name
const NicModelEntry kNicModelTable[] = {
    {0x14e4, 0x165f, 0x1e9b, 0x0201, "ZQ", "ZN0201-B21", "ZS0201-001", "BCM5720", "2x1GbE", "LOM", 100, "ZQ Ethernet 1Gb 2-port 120i Adapter"},
    {0x14e4, 0x165f, 0x1e9b, 0x0202, "ZQ", "ZN0202-B21", "ZS0202-001", "BCM5720", "2x1GbE", "OCP3", 101, "ZQ Ethernet 1Gb 2-port 120T OCP3 Adapter"},
    {0x14e4, 0x1657, 0x1e9b, 0x0203, "ZQ", "ZN0203-B21", "ZS0203-001", "BCM5719", "4x1GbE", "PCIe", 102, "ZQ Ethernet 1Gb 4-port 140T Adapter"},
    {0x14e4, 0x1657, 0x1e9b, 0x0204, "ZQ", "ZN0204-B21", "ZS0204-001", "BCM5719", "4x1GbE", "OCP3", 103, "ZQ Ethernet 1Gb 4-port 140T OCP3 Adapter"},
    {0x8086, 0x1521, 0x1e9b, 0x0211, "ZQ", "ZN0211-B21", "ZS0211-001", "I350", "4x1GbE", "PCIe", 104, "ZQ Ethernet 1Gb 4-port 341T Adapter"},
    {0x8086, 0x1521, 0x1e9b, 0x0212, "ZQ", "ZN0212-B21", "ZS0212-001", "I350", "2x1GbE", "PCIe", 105, "ZQ Ethernet 1Gb 2-port 321T Adapter"},
    {0x8086, 0x1521, 0x1e9b, 0x0213, "ZQ", "ZN0213-B21", "ZS0213-001", "I350", "4x1GbE", "OCP3", 106, "ZQ Ethernet 1Gb 4-port 341T OCP3 Adapter"},
    {0x8086, 0x1521, 0x1f2e, 0x0214, "ZQE", "ZN0214-B21", "ZS0214-001", "I350", "4x1GbE", "Mezz", 107, "ZQE Ethernet 1Gb 4-port 341M Mezzanine Adapter"},
    {0x8086, 0x1572, 0x1e9b, 0x0221, "ZQ", "ZN0221-B21", "ZS0221-001", "X710", "4x10GbE", "PCIe", 108, "ZQ Ethernet 10Gb 4-port 741SFP+ Adapter"},
    {0x8086, 0x1572, 0x1e9b, 0x0222, "ZQ", "ZN0222-B21", "ZS0222-001", "X710", "2x10GbE", "PCIe", 109, "ZQ Ethernet 10Gb 2-port 721SFP+ Adapter"},
    {0x8086, 0x15ff, 0x1e9b, 0x0223, "ZQ", "ZN0223-B21", "ZS0223-001", "X710-T", "4x10GbE", "PCIe", 110, "ZQ Ethernet 10Gb 4-port 741T Adapter"},
    {0x8086, 0x15ff, 0x1e9b, 0x0224, "ZQ", "ZN0224-B21", "ZS0224-001", "X710-T", "2x10GbE", "OCP3", 111, "ZQ Ethernet 10Gb 2-port 721T OCP3 Adapter"},
    {0x14e4, 0x16d8, 0x1e9b, 0x0225, "ZQ", "ZN0225-B21", "ZS0225-001", "BCM57416", "2x10GbE", "PCIe", 112, "ZQ Ethernet 10Gb 2-port 522T Adapter"},
    {0x14e4, 0x16d8, 0x1e9b, 0x0226, "ZQ", "ZN0226-B21", "ZS0226-001", "BCM57416", "2x10GbE", "OCP3", 113, "ZQ Ethernet 10Gb 2-port 522T OCP3 Adapter"},
    {0x8086, 0x1572, 0x1f2e, 0x0227, "ZQE", "ZN0227-B21", "ZS0227-001", "X710", "2x10GbE", "Mezz", 114, "ZQE Ethernet 10Gb 2-port 721M Mezzanine Adapter"},
    {0x15b3, 0x1015, 0x1e9b, 0x0241, "ZQ", "ZN0241-B21", "ZS0241-001", "CX4121A", "2x25GbE", "PCIe", 115, "ZQ Ethernet 10/25Gb 2-port 640SFP28 Adapter"},
    {0x15b3, 0x1015, 0x1e9b, 0x0242, "ZQ", "ZN0242-B21", "ZS0242-001", "CX4121A", "2x25GbE", "OCP3", 116, "ZQ Ethernet 10/25Gb 2-port 640SFP28 OCP3 Adapter"},
    {0x15b3, 0x1017, 0x1e9b, 0x0243, "ZQ", "ZN0243-B21", "ZS0243-001", "CX5121A", "2x25GbE", "PCIe", 117, "ZQ Ethernet 10/25Gb 2-port 650SFP28 Adapter"},
    {0x14e4, 0x16d7, 0x1e9b, 0x0244, "ZQ", "ZN0244-B21", "ZS0244-001", "BCM57414", "2x25GbE", "PCIe", 118, "ZQ Ethernet 10/25Gb 2-port 631SFP28 Adapter"},
    {0x14e4, 0x16d7, 0x1e9b, 0x0245, "ZQ", "ZN0245-B21", "ZS0245-001", "BCM57414", "2x25GbE", "OCP3", 119, "ZQ Ethernet 10/25Gb 2-port 631SFP28 OCP3 Adapter"},
    {0x8086, 0x159b, 0x1e9b, 0x0246, "ZQ", "ZN0246-B21", "ZS0246-001", "E810-XXV", "2x25GbE", "PCIe", 120, "ZQ Ethernet 10/25Gb 2-port 681SFP28 Adapter"},
    {0x8086, 0x159b, 0x1e9b, 0x0247, "ZQ", "ZN0247-B21", "ZS0247-001", "E810-XXV", "4x25GbE", "OCP3", 121, "ZQ Ethernet 10/25Gb 4-port 681SFP28 OCP3 Adapter"},
    {0x15b3, 0x1015, 0x1f2e, 0x0248, "ZQE", "ZN0248-B21", "ZS0248-001", "CX4121A", "2x25GbE", "Mezz", 122, "ZQE Ethernet 10/25Gb 2-port 640M Mezzanine Adapter"},
    {0x1077, 0x8070, 0x1f2e, 0x0249, "ZQE", "ZN0249-B21", "ZS0249-001", "QL41000", "2x25GbE", "PCIe", 123, "ZQE FlexFabric 10/25Gb 2-port 641SFP28 Converged Adapter"},
    {0x15b3, 0x101d, 0x1e9b, 0x0261, "ZQ", "ZN0261-B21", "ZS0261-001", "CX6DX", "2x100GbE", "PCIe", 124, "ZQ Ethernet 100Gb 2-port 690QSFP56 Adapter"},
    {0x15b3, 0x101d, 0x1e9b, 0x0262, "ZQ", "ZN0262-B21", "ZS0262-001", "CX6DX", "2x100GbE", "OCP3", 125, "ZQ Ethernet 100Gb 2-port 690QSFP56 OCP3 Adapter"},
    {0x15b3, 0x1017, 0x1e9b, 0x0263, "ZQ", "ZN0263-B21", "ZS0263-001", "CX5", "1x100GbE", "PCIe", 126, "ZQ Ethernet 100Gb 1-port 650QSFP28 Adapter"},
    {0x14e4, 0x1750, 0x1e9b, 0x0264, "ZQ", "ZN0264-B21", "ZS0264-001", "BCM57508", "2x100GbE", "PCIe", 127, "ZQ Ethernet 100Gb 2-port 675QSFP56 Adapter"},
    {0x8086, 0x1592, 0x1e9b, 0x0265, "ZQ", "ZN0265-B21", "ZS0265-001", "E810-C", "2x100GbE", "PCIe", 128, "ZQ Ethernet 100Gb 2-port 682QSFP28 Adapter"},
    {0x8086, 0x1592, 0x1f2e, 0x0266, "ZQE", "ZN0266-B21", "ZS0266-001", "E810-C", "2x100GbE", "Mezz", 129, "ZQE Ethernet 100Gb 2-port 682M Mezzanine Adapter"},
    {0x15b3, 0x101b, 0x1e9b, 0x0267, "ZQ", "ZN0267-B21", "ZS0267-001", "CX6", "1x200GbE", "PCIe", 130, "ZQ InfiniBand HDR 1-port 940QSFP56 Adapter"},
};
const size_t kNicModelTableSize = sizeof(kNicModelTable) / sizeof(kNicModelTable[0]);

// key, number, chip family, model number, model name
const StorageModelEntry kStorageModelTable[] = {
    {storage_key(0x0f7d, 0x0101), 0x0f7d01010006, "NF8100", 6, "ZQ NF0810 8Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x0f7d, 0x0102), 0x0f7d01020007, "NF8100", 7, "ZQ NF0820 8Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x0f7d, 0x0103), 0x0f7d01030008, "NF16200", 8, "ZQ NF1610 16Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x0f7d, 0x0104), 0x0f7d01040009, "NF16200", 9, "ZQ NF1620 16Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x0f7d, 0x0105), 0x0f7d0105000a, "NF32300", 10, "ZQ NF3210 32Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x0f7d, 0x0106), 0x0f7d0106000b, "NF32300", 11, "ZQ NF3220 32Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x0f7d, 0x0107), 0x0f7d0107000c, "NF64400", 12, "ZQ NF6410 64Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x0f7d, 0x0108), 0x0f7d0108000d, "NF64400", 13, "ZQ NF6420 64Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x10df, 0x0201), 0x10df0201000e, "LPe16000", 14, "ZQ SN1601E 16Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x10df, 0x0202), 0x10df0202000f, "LPe16000", 15, "ZQ SN1602E 16Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x10df, 0x0203), 0x10df02030010, "LPe31000", 16, "ZQ SN3201E 32Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x10df, 0x0204), 0x10df02040013, "LPe32000", 19, "ZQ SN3202E 32Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x10df, 0x0205), 0x10df02050014, "LPe32000", 20, "ZQ SN3204E 32Gb 4-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x10df, 0x0206), 0x10df02060015, "LPe35000", 21, "ZQ SN6401E 64Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x10df, 0x0207), 0x10df02070016, "LPe35000", 22, "ZQ SN6402E 64Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b01), 0x1e9b7b010017, "QLE2560", 23, "ZQ SN0810Q 8Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b02), 0x1e9b7b020018, "QLE2560", 24, "ZQ SN0820Q 8Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b03), 0x1e9b7b030019, "QLE2670", 25, "ZQ SN1610Q 16Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b04), 0x1e9b7b04001a, "QLE2670", 26, "ZQ SN1620Q 16Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b05), 0x1e9b7b05001b, "QLE2690", 27, "ZQ SN1640Q 16Gb 4-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b06), 0x1e9b7b06001c, "QLE2740", 28, "ZQ SN3210Q 32Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b07), 0x1e9b7b07001d, "QLE2740", 29, "ZQ SN3220Q 32Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b08), 0x1e9b7b08001e, "QLE2770", 30, "ZQ SN3240Q 32Gb 4-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b09), 0x1e9b7b09001f, "QLE2870", 31, "ZQ SN6410Q 64Gb 1-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b0a), 0x1e9b7b0a0020, "QLE2870", 32, "ZQ SN6420Q 64Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b0b), 0x1e9b7b0b0021, "QLE2870", 33, "ZQ SN6440Q 64Gb 4-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b21), 0x1e9b7b210022, "QMH2572", 34, "ZQ SN0820M 8Gb 2-port Mezzanine Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b22), 0x1e9b7b220023, "QMH2672", 35, "ZQ SN1620M 16Gb 2-port Mezzanine Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b23), 0x1e9b7b230024, "QMH2772", 36, "ZQ SN3220M 32Gb 2-port Mezzanine Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b24), 0x1e9b7b240025, "QMH2774", 37, "ZQ SN3240M 32Gb 4-port Mezzanine Fibre Channel Host Bus Adapter"},
    {storage_key(0x1e9b, 0x7b41), 0x1e9b7b410026, "BCM57810", 38, "ZQ StoreFabric CN1100R 10Gb 2-port Converged Network Adapter"},
    {storage_key(0x1e9b, 0x7b42), 0x1e9b7b420027, "QL41162", 39, "ZQ StoreFabric CN1200E 10Gb 2-port Converged Network Adapter"},
    {storage_key(0x1e9b, 0x7b43), 0x1e9b7b430028, "QL41262", 40, "ZQ StoreFabric CN1300R 25Gb 2-port Converged Network Adapter"},
    {storage_key(0x1e9b, 0x7b44), 0x1e9b7b440029, "QL41464", 41, "ZQ StoreFabric CN1400R 25Gb 4-port Converged Network Adapter"},
    {storage_key(0x1e9b, 0x7b45), 0x1e9b7b45002a, "OCe14102", 42, "ZQ StoreFabric CN1500E 10Gb 2-port Converged Network Adapter"},
    {storage_key(0x1e9b, 0x7b46), 0x1e9b7b46002b, "QL45212", 43, "ZQ StoreFabric CN1600R 25Gb 2-port Converged Network Adapter"},
    {storage_key(0x1e9b, 0x7b61), 0x1e9b7b61002c, "BCM57840", 44, "ZQ FlexFabric 10Gb 2-port 534FLB Adapter"},
    {storage_key(0x1e9b, 0x7b62), 0x1e9b7b62002d, "BCM57840", 45, "ZQ FlexFabric 20Gb 2-port 630FLB Adapter"},
    {storage_key(0x1e9b, 0x7b63), 0x1e9b7b63002e, "OCe14102", 46, "ZQ FlexFabric 20Gb 2-port 650FLB Adapter"},
    {storage_key(0x1e9b, 0x7b64), 0x1e9b7b64002f, "QL41162", 47, "ZQ FlexFabric 10Gb 2-port 536FLB Adapter"},
    {storage_key(0x1e9b, 0x7b65), 0x1e9b7b650030, "QL41262", 48, "ZQ FlexFabric 25Gb 2-port 640FLB Adapter"},
    {storage_key(0x1e9b, 0x7b66), 0x1e9b7b660031, "QL41262", 49, "ZQ FlexFabric 20Gb 2-port 650M Adapter"},
    {storage_key(0x1e9b, 0x7b67), 0x1e9b7b670032, "BCM57810", 50, "ZQ FlexFabric 10Gb 2-port 534M Adapter"},
    {storage_key(0x1e9b, 0x7b68), 0x1e9b7b680033, "BCM57840", 51, "ZQ FlexFabric 20Gb 2-port 630M Adapter"},
    {storage_key(0x1e9b, 0x7c01), 0x1e9b7c010034, "SAS3108", 52, "ZQ StorCore RC-408i 8i 12G SAS RAID Controller"},
    {storage_key(0x1e9b, 0x7c02), 0x1e9b7c020035, "SAS3108", 53, "ZQ StorCore RC-408e 8e 12G SAS RAID Controller"},
    {storage_key(0x1e9b, 0x7c03), 0x1e9b7c030036, "SAS3508", 54, "ZQ StorCore RC-508i 8i 12G SAS RAID Controller"},
    {storage_key(0x1e9b, 0x7c04), 0x1e9b7c040037, "SAS3508", 55, "ZQ StorCore RC-508i-p 8i 12G SAS Performance RAID Controller"},
    {storage_key(0x1e9b, 0x7c05), 0x1e9b7c050038, "SAS3516", 56, "ZQ StorCore RC-516i 16i 12G SAS RAID Controller"},
    {storage_key(0x1e9b, 0x7c06), 0x1e9b7c060039, "SAS3516", 57, "ZQ StorCore RC-516e 16e 12G SAS RAID Controller"},
    {storage_key(0x1e9b, 0x7c07), 0x1e9b7c07003a, "SAS3908", 58, "ZQ StorCore RC-608i 8i 24G Tri-Mode RAID Controller"},
    {storage_key(0x1e9b, 0x7c08), 0x1e9b7c08003b, "SAS3916", 59, "ZQ StorCore RC-616i 16i 24G Tri-Mode RAID Controller"},
    {storage_key(0x1e9b, 0x7c09), 0x1e9b7c09003c, "SAS3916", 60, "ZQ StorCore RC-616e 16e 24G Tri-Mode RAID Controller"},
    {storage_key(0x1e9b, 0x7c0a), 0x1e9b7c0a003d, "SAS3808", 61, "ZQ StorCore RC-708i 8i Tri-Mode NVMe RAID Controller"},
    {storage_key(0x1e9b, 0x7c0b), 0x1e9b7c0b003e, "SAS3816", 62, "ZQ StorCore RC-716i 16i Tri-Mode NVMe RAID Controller"},
    {storage_key(0x1e9b, 0x7c0c), 0x1e9b7c0c003f, "SAS3816", 63, "ZQ StorCore RC-732i 32i Tri-Mode NVMe RAID Controller"},
    {storage_key(0x1e9b, 0x7c0d), 0x1e9b7c0d0040, "SAS3108", 64, "ZQ StorCore RC-402a 2-lane Modular RAID Controller"},
    {storage_key(0x1e9b, 0x7c0e), 0x1e9b7c0e0041, "SAS3508", 65, "ZQ StorCore RC-504a 4-lane Modular RAID Controller"},
    {storage_key(0x1e9b, 0x7c0f), 0x1e9b7c0f0042, "SAS3908", 66, "ZQ StorCore RC-604a 4-lane 24G Modular RAID Controller"},
    {storage_key(0x1e9b, 0x7c10), 0x1e9b7c100043, "PM8222", 67, "ZQ StorCore RC-208s 8i SATA Entry RAID Controller"},
    {storage_key(0x1e9b, 0x7c11), 0x1e9b7c110044, "PM8204", 68, "ZQ StorCore RC-416p 16i 12G SAS Performance RAID Controller"},
    {storage_key(0x1e9b, 0x7c12), 0x1e9b7c120045, "PM8204", 69, "ZQ StorCore RC-408p 8i 12G SAS Performance RAID Controller"},
    {storage_key(0x1e9b, 0x7c13), 0x1e9b7c130046, "PM8236", 70, "ZQ StorCore RC-424p 24i 12G SAS Performance RAID Controller"},
    {storage_key(0x1e9b, 0x7c14), 0x1e9b7c140047, "PM8252", 71, "ZQ StorCore RC-432p 32i 12G SAS Performance RAID Controller"},
    {storage_key(0x1e9b, 0x7c15), 0x1e9b7c150048, "SAS3508", 72, "ZQ StorCore RC-508m 8i 12G SAS Mezzanine RAID Controller"},
    {storage_key(0x1e9b, 0x7c16), 0x1e9b7c160049, "SAS3916", 73, "ZQ StorCore RC-616m 16i 24G Tri-Mode Mezzanine RAID Controller"},
    {storage_key(0x1f2e, 0x7b01), 0x1f2e7b01004a, "QLE2690", 74, "ZQE SN1620QX 16Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1f2e, 0x7b02), 0x1f2e7b02004b, "QLE2740", 75, "ZQE SN3220QX 32Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1f2e, 0x7b03), 0x1f2e7b03004c, "QLE2770", 76, "ZQE SN3240QX 32Gb 4-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1f2e, 0x7b04), 0x1f2e7b04004d, "QLE2870", 77, "ZQE SN6420QX 64Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1f2e, 0x7b05), 0x1f2e7b05004e, "LPe31000", 78, "ZQE SN1620EX 16Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1f2e, 0x7b06), 0x1f2e7b06004f, "LPe32000", 79, "ZQE SN3220EX 32Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1f2e, 0x7b07), 0x1f2e7b070050, "LPe35000", 80, "ZQE SN6420EX 64Gb 2-port Fibre Channel Host Bus Adapter"},
    {storage_key(0x1f2e, 0x7b41), 0x1f2e7b410051, "QL41262", 81, "ZQE StoreFabric CN2300 25Gb 2-port Converged Network Adapter"},
    {storage_key(0x1f2e, 0x7b42), 0x1f2e7b420052, "QL41464", 82, "ZQE StoreFabric CN2400 25Gb 4-port Converged Network Adapter"},
    {storage_key(0x1f2e, 0x7b43), 0x1f2e7b430053, "QL45611", 83, "ZQE StoreFabric CN2600 100Gb 2-port Converged Network Adapter"},
    {storage_key(0x1f2e, 0x7b61), 0x1f2e7b610054, "QL41262", 84, "ZQE FlexFabric 25Gb 2-port 660FLB Adapter"},
    {storage_key(0x1f2e, 0x7b62), 0x1f2e7b620055, "QL45212", 85, "ZQE FlexFabric 50Gb 2-port 680FLB Adapter"},
    {storage_key(0x1f2e, 0x7c01), 0x1f2e7c010056, "SAS3508", 86, "ZQE StorCore RC-508i 8i 12G SAS RAID Controller"},
    {storage_key(0x1f2e, 0x7c02), 0x1f2e7c020057, "SAS3516", 87, "ZQE StorCore RC-516i 16i 12G SAS RAID Controller"},
    {storage_key(0x1f2e, 0x7c03), 0x1f2e7c030058, "SAS3908", 88, "ZQE StorCore RC-608i 8i 24G Tri-Mode RAID Controller"},
    {storage_key(0x1f2e, 0x7c04), 0x1f2e7c040059, "SAS3916", 89, "ZQE StorCore RC-616i 16i 24G Tri-Mode RAID Controller"},
    {storage_key(0x1f2e, 0x7c05), 0x1f2e7c05005a, "SAS3916", 90, "ZQE StorCore RC-616e 16e 24G Tri-Mode RAID Controller"},
    {storage_key(0x1f2e, 0x7c06), 0x1f2e7c06005b, "SAS3816", 91, "ZQE StorCore RC-716i 16i Tri-Mode NVMe RAID Controller"},
    {storage_key(0x1f2e, 0x7c07), 0x1f2e7c07005c, "PM8204", 92, "ZQE StorCore RC-416p 16i 12G SAS Performance RAID Controller"},
    {storage_key(0x1f2e, 0x7c08), 0x1f2e7c08005d, "PM8252", 93, "ZQE StorCore RC-432p 32i 12G SAS Performance RAID Controller"},
    {storage_key(0x1f2e, 0x7c09), 0x1f2e7c09005e, "SAS3508", 94, "ZQE StorCore RC-508m 8i 12G SAS Mezzanine RAID Controller"},
};
const size_t kStorageModelTableSize = sizeof(kStorageModelTable) / sizeof(kStorageModelTable[0]);
