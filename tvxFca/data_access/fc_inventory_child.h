// The HBA child: the FC vendor libraries are loaded and called only in a
// process of their own, the agent's program run again in its helper mode
// "fc-inventory" (host/helper_program.h), one for each inventory. It takes
// the inventory (fc_inventory.h) and hands it back on its standard output,
// within kFcInventoryDeadlineSeconds. A call that hangs costs the child,
// killed with its process group at the deadline; a library that crashes
// takes only the child down. Either way the inventory holds what came
// before, names the call the child was in, and says how it ended.
//
// Nothing here is shared between children: an inventory may be taken from
// any thread, and several at once.
#pragma once

#include "host/child_process.h"
#include "tvxFca/data_access/fc_inventory.h"

inline constexpr char kFcInventoryHelperMode[] = "fc-inventory";
inline constexpr int kFcInventoryDeadlineSeconds = 20;
// More than 64 adapters with every port would take.
inline constexpr size_t kFcInventoryOutputMax = 4u << 20;

class FcInventoryChild {
public:
    // Starts the child; its deadline runs from now.
    void start();
    bool running() const { return started_ && !child_.over(); }
    // The descriptor its records arrive on while it runs (-1 otherwise).
    int output_fd() const { return child_.output_fd(); }
    // Takes what has arrived; kills the child at its deadline. True once
    // it is over (or was never started).
    bool advance();
    // advance() until it is over; a stop request ends it at once.
    void wait();
    void abandon() { child_.abandon(); }
    // Once over: what the child handed back, with how it failed when it
    // is not complete.
    FcInventory take();

private:
    bool started_ = false;
    bool in_process_ = false;
    std::string in_process_records_;
    ChildProcess child_;
};

// Starts a child and waits for its inventory.
FcInventory take_fc_inventory_now();

// The child's whole life (the helper mode's entry): the inventory written
// to what was its standard output. 0 once the records are out.
int fc_inventory_helper_main();

// Unit tests take inventories in their own process, over the same records
// (take_fc_inventory() into the writer's bytes).
void fc_inventory_in_process_for_tests(bool in_process);
