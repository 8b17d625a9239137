// A host with FC adapters: the virtual host's vendor libraries copied under
// a temporary host root, their adapter file, the library list and ESXi's
// adapter listing, all written from a small model the test changes.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/tvxHost/host_fixture.h"

struct FcPort {
    std::string vmhba;
    std::string wwpn;
    int state;                   // HBA_PORTSTATE_*
    std::string link = "";       // the listing's link state; "" follows the state
};

struct FcAdapter {
    std::string name;
    std::map<std::string, std::string> values;  // attribute keys of the adapter file
    std::vector<FcPort> ports;
    std::string fails;  // comma-separated calls that fail for it
};

struct FcLibrary {
    std::string name;       // the list's name field
    std::string host_path;  // where it is placed and listed
    std::string build;      // the sim-libs file, "" for none placed
    std::vector<FcAdapter> adapters;
    std::string fails;
};

// A QLogic-like two-port adapter (driver qlnativefc) and an Emulex-like one
// (lpfc), each in a library of its own.
FcAdapter qlogic_adapter();
FcAdapter emulex_adapter();

class FcHost {
public:
    // Inventories are taken in the test's own process from now on.
    FcHost();
    // Writes the library list, the adapter file and the listing from
    // `libraries`, placing each library's build at its path.
    void write() const;
    // The library list as it stands (write() writes it from `libraries`).
    std::string library_list() const;
    void write_library_list(const std::string& text) const;
    // ESXi's adapter listing for the model's ports.
    std::string adapter_listing() const;

    mutable FixtureHost host;  // write() sets its listing
    std::vector<FcLibrary> libraries;
};

// The host's syslog, read on a thread of its own so that a burst of debug
// lines never fills the socket's queue.
class DrainedSyslog {
public:
    explicit DrainedSyslog(const TemporaryHostRoot& root);
    ~DrainedSyslog();
    std::vector<std::string> messages();
    // Messages containing `text`.
    int count(const std::string& text);

private:
    int fd_ = -1;
    bool stop_ = false;
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread reader_;
};

// Debug logging on for one test, with every topic selected.
struct DebugLogging {
    explicit DebugLogging(const TemporaryHostRoot& root);
    ~DebugLogging();
};
