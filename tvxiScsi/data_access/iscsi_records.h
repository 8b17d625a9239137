// The records of the iSCSI store: one per adapter, target portal, session
// and connection, as the "localcli iscsi" listings give them. Text fields
// of N bytes hold up to N - 1 characters and are always zero-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kIscsiNameSize = 64;       // adapter names (vmhbaN)
inline constexpr size_t kIscsiTextSize = 128;      // descriptions, vendors, drivers
inline constexpr size_t kIscsiLongTextSize = 256;  // targets, ISIDs, addresses

// ESXi's truth values ("true"), as the tables serve them.
inline constexpr int32_t kIscsiTrue = 1;
inline constexpr int32_t kIscsiFalse = 2;
// Address kinds: a text with a dot is IPv4, any other IPv6.
inline constexpr int32_t kIscsiAddressIpv4 = 1;
inline constexpr int32_t kIscsiAddressIpv6 = 2;
// Digest methods: none, or a digest (CRC32C).
inline constexpr int32_t kIscsiDigestNone = 1;
inline constexpr int32_t kIscsiDigestCrc32c = 4;
// Connection states: logged in (full feature phase), or anything else.
inline constexpr int32_t kIscsiLoggedIn = 2;
inline constexpr int32_t kIscsiNotLoggedIn = 0;

// One line of the adapter list, kept for the life of the process; the
// vendor and driver version come from the adapter's details.
struct IscsiHbaRecord {
    int32_t hbaIndex;  // 1-based position in the adapter list; 0 until first filled
    uint8_t linkOnline;
    char name[kIscsiNameSize];
    char description[kIscsiTextSize];
    char vendor[kIscsiTextSize];
    char driver[kIscsiTextSize];
    char driverVersion[kIscsiTextSize];
};

// One line of the target portal list.
struct IscsiPortalRecord {
    int32_t hbaIndex;     // of the adapter named on the line; 0 for none
    int32_t portalIndex;  // 1-based position among the portal lines read
    int32_t addressType;
    int32_t port;
    int32_t tpgt;  // target portal group tag
    char hbaName[kIscsiNameSize];
    char target[kIscsiLongTextSize];
    char address[kIscsiLongTextSize];
};

// One block of the session list, its values read by key.
struct IscsiSessionRecord {
    int32_t hbaIndex;
    int32_t nodeIndex;     // always 1: each adapter is one node
    int32_t sessionIndex;  // 1-based position among the session blocks
    char hbaName[kIscsiNameSize];     // Adapter
    char target[kIscsiLongTextSize];  // Target
    char isid[kIscsiLongTextSize];    // ISID
    int32_t dataPduInOrder;           // DataPduInOrder, truth value
    int32_t dataSequenceInOrder;      // DataSequenceInOrder, truth value
    int32_t errorRecoveryLevel;       // ErrorRecoveryLevel
    int32_t immediateData;            // ImmediateData, truth value
    int32_t initialR2T;               // InitialR2T, truth value
    int32_t maxBurstLength;           // MaxBurstLength
    int32_t maxOutstandingR2T;        // MaxOutstandingR2T
    int32_t tsih;                     // TSIH
};

// One block of the session connection list, its values read by key.
struct IscsiConnectionRecord {
    int32_t hbaIndex;
    int32_t nodeIndex;        // always 1
    int32_t connectionIndex;  // 1-based position among the connection blocks
    char hbaName[kIscsiNameSize];        // Adapter
    char target[kIscsiLongTextSize];     // Target
    char isid[kIscsiLongTextSize];       // ISID
    int32_t cid;                         // CID
    int32_t dataDigest;                  // DataDigest
    int32_t headerDigest;                // HeaderDigest
    int32_t ifMarker;                    // IFMarker, truth value
    int32_t maxRecvDataSegmentLength;    // MaxRecvDataSegmentLength
    int32_t maxTransmitDataSegmentLength;  // MaxTransmitDataSegmentLength
    int32_t ofMarker;                    // OFMarker, truth value
    char remoteAddress[kIscsiLongTextSize];  // RemoteAddress
    int32_t remoteAddressType;
    char localAddress[kIscsiLongTextSize];  // LocalAddress
    int32_t localAddressType;
    int32_t state;  // State
};
