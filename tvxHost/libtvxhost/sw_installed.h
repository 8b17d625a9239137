// The installed-software list: one record per component description (XML
// bulletin file) in ESXi's image database, rebuilt from the files by every
// call, behind one error-checking lock.
#pragma once

#include <cstdint>
#include <string_view>

struct SoftwareComponent {
    char name[128];
    char version[128];
    char releaseDate[128];
    char vendor[256];  // at most 128 characters filled
    char summary[256];
    char description[256];
};

inline constexpr char kBulletinDirectory[] = "/var/db/esximg/bulletins/";

// Creates the lock and builds the list once (start-up); 0 or -1.
int init_sw_installed_table();

// Frees the previous list, then reads every file of the bulletin directory
// in name order. The list (owned here, valid until the next call) and its
// count, or nullptr when the directory is empty or cannot be read.
SoftwareComponent* get_software_installed_table(int* count);

// 0, or the lock's error code (a re-entry by the same thread is one).
int lock_swtbl_mutex();
void unlock_swtbl_mutex();

// Frees the list and destroys the lock (shutdown).
void free_sw_installed_table();

// Applies one line of a bulletin file to its record: every field whose
// markers the line carries is (over)written.
void read_component_line(std::string_view line, SoftwareComponent* component);

// The release date text ("2019-11-05T08:30:15.123456+00:00") as the 8 bytes
// of a DateAndTime: year high, year low, month, day, hour, minute, second, 0.
void release_date_to_date_and_time(std::string_view release_date, unsigned char bytes[8]);

// True for the maker's own components ("ZQE", "Zenquill Enterprise").
bool is_maker_vendor(const char* vendor);
