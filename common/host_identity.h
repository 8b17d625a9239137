// Who the host is: the kind of kernel it runs and its operating system's
// identity, built once from "uname -a" and the platform version call, and
// shared by the host OS group and the Entity MIB.
#pragma once

#include <cstddef>
#include <cstdint>

struct DistroId {
    char productName[128];
    char description[128];      // long identity text cut to 127, then trimmed
    char longDescription[256];  // long identity text, trimmed
    char serverText[128];       // "Server"
    char versionText[128];      // short identity text
    char sysDescr[256];         // first line of "uname -a" without its newline
    int64_t build;
};

// 1 when the kernel's release string contains "ESX"; set by detect_host_kind.
extern int host_is_esx;

void detect_host_kind();

extern DistroId g_distro_id;

// Fills `record`; the first call builds the process-wide record.
void getDistro(DistroId* record);

// The identity texts of a platform version; update and patch are decimal
// texts, absent when not a number >= 1.
void format_identity_texts(const char* product, const char* version, int build,
                           const char* release_update, const char* release_patch,
                           char* long_text, size_t long_size, char* short_text,
                           size_t short_size);

// Cuts trailing junk: everything after the last character in 0x21..0x7D
// (the first character always stays).
void trim_identity_text(char* text);

// Forgets the process-wide record (tests).
void reset_distro_for_tests();
