// Where every failure of an FC vendor library's call is reported, so that an
// operator sees it without debug logging: a call that starts failing is
// logged at the default level with the library's path, the call and what it
// was asked about; while it goes on failing nothing more is logged, and the
// first time it works again that is logged too. Calls are told apart by
// library path, call and subject (an adapter's name, "port N of" it), so
// each adapter's and port's state is its own.
//
// The vendor libraries are called in the HBA child (fc_inventory_child.h),
// not in the agent: there the reports are recorded, with a note before
// every vendor call, and handed to the agent with the inventory; the agent
// reports them here, and reports an inventory that a call ended (it hung
// or crashed the child) as that call's failure.
#pragma once

#include <string_view>

// `detail` says how it failed ("status 1", the loader's message).
void fc_call_failed(std::string_view library_path, std::string_view call,
                    std::string_view subject, std::string_view detail);
void fc_call_worked(std::string_view library_path, std::string_view call,
                    std::string_view subject);

// Forgets every failure (the libraries are unloaded); while recording,
// nothing (what is failing is the agent's to know).
void forget_fc_call_failures();

// Made just before each vendor call: the call the child was in when it
// hung or ended. Nothing unless a recorder takes it.
void fc_call_starts(std::string_view library_path, std::string_view call,
                    std::string_view subject);

// Where the child's reports go instead of the log (nullptr: the log).
struct FcCallRecorder {
    void (*starts)(std::string_view library_path, std::string_view call,
                   std::string_view subject);
    void (*failed)(std::string_view library_path, std::string_view call,
                   std::string_view subject, std::string_view detail);
};
void fc_call_log_record_to(const FcCallRecorder* recorder);

// An inventory that did not come whole: the call it ended in (an empty
// library path when no vendor call was under way) and how ("did not return
// within 20 s: the FC inventory was stopped", "crashed the FC inventory:
// signal 11 (SIGSEGV)"). Logged once while the same call ends it the same
// way; the first inventory that comes whole again is logged too.
void fc_inventory_failed(std::string_view library_path, std::string_view call,
                         std::string_view subject, std::string_view how);
void fc_inventory_completed();
